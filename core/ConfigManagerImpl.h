// The accounts store over one settings file.
#pragma once

#include <string>

#include "ConfigManager.h"

// Keeps only the path and the last failure; loadAccounts and saveAccounts each read the file
// afresh, so changes made by other writers are picked up.
class ConfigManagerImpl : public ConfigManager {
public:
    explicit ConfigManagerImpl(const std::string& path) : path(path) {}

    bool saveAccounts(const std::vector<SipAccountConfig>& accounts,
                      const std::string& defaultAccountId) override;
    bool loadAccounts(std::vector<SipAccountConfig>& accounts, std::string& defaultAccountId) override;
    void clear() override;
    SaveError lastSaveError() const override { return saveError; }

private:
    bool fail(SaveError error);

    std::string path;
    // Set by fail and not reset by a successful save.
    SaveError saveError = SaveError::None;
};
