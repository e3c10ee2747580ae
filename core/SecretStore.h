// The desktop's credential store (Secret Service over D-Bus) for the settings key. Every call
// gives up after a short time, so a missing or hanging service only costs that time once.
#pragma once

#include "SecretKey.h"

// true when the store answered with a key.
bool secretStoreLookup(SecretKeyBytes& key);
// true when the store kept the key.
bool secretStoreSave(const SecretKeyBytes& key);
