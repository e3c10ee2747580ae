// The STUN server list of an account's "stunServer" text.
#pragma once

#include <string>
#include <vector>

// Splits at every ",", strips spaces and tabs from both ends of each piece, drops empty pieces.
std::vector<std::string> splitStunList(const std::string& text);
