// The per-user key that protects the secrets of the settings file. It lives in the desktop's
// credential store (Secret Service) when one answers, otherwise in a key file that only the
// user can read: $XDG_CONFIG_HOME/vorlane/secret.key (or ~/.config/vorlane/secret.key).
#pragma once

#include <array>
#include <string>
#include <vector>

using SecretKeyBytes = std::array<unsigned char, 32>;

// The key that seals: the user's key, or a new one made and stored when there is none in the
// credential store nor in the key file. false when no key can be found or stored.
bool loadSecretKey(SecretKeyBytes& key);

// Every key of the user that opens sealed values, the sealing one first; never makes a key.
// false when there is none.
bool findSecretKeys(std::vector<SecretKeyBytes>& keys);

// Where the key file is (or would be) kept for the current user.
std::string secretKeyFilePath();
