// The per-user key that protects the secrets of the settings file. It lives in the desktop's
// credential store (Secret Service) when one answers, otherwise in a key file that only the
// user can read: $XDG_CONFIG_HOME/vorlane/secret.key (or ~/.config/vorlane/secret.key).
#pragma once

#include <array>
#include <string>

using SecretKeyBytes = std::array<unsigned char, 32>;

// Finds the user's key, making and storing a new one when there is none. false when no key can
// be found or stored.
bool loadSecretKey(SecretKeyBytes& key);

// Where the key file is (or would be) kept for the current user.
std::string secretKeyFilePath();
