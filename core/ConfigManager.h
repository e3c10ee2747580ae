// The accounts store of the settings file: the accounts, the default account id and, beside
// them, whatever other keys the file holds (the audio writer's "audio", later additions).
#pragma once

#include <string>
#include <vector>

#include "SaveError.h"
#include "SipService.h"

class ConfigManager {
public:
    virtual ~ConfigManager() = default;
    // Rewrites "accounts" and "defaultAccountId", keeping every other top-level key; false when
    // the file could not be written (the old file then stays as it was).
    virtual bool saveAccounts(const std::vector<SipAccountConfig>& accounts,
                              const std::string& defaultAccountId) = 0;
    // Why the last saveAccounts that returned false failed.
    virtual SaveError lastSaveError() const = 0;
    // false for a missing, empty or unreadable file; the out-parameters are then not to be used.
    // An account record that cannot be read (not JSON, a value of the wrong type) is left out
    // and logged; saveAccounts keeps it in the file as it is.
    virtual bool loadAccounts(std::vector<SipAccountConfig>& accounts,
                              std::string& defaultAccountId) = 0;
    // Empties the file.
    virtual void clear() = 0;
};

// The caller owns the result.
ConfigManager* createConfigManager(const std::string& path);
