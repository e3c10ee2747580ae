#include "ConfigManagerImpl.h"

#include <iostream>
#include <map>

#include <nlohmann/json.hpp>

#include "AccountJson.h"
#include "SettingsFile.h"

using nlohmann::json;

namespace {

// Whether the accounts part of an object document can be read; a save that replaces an
// accounts part that cannot be read first keeps a copy of the file.
bool accountsPartReadable(const json& document) {
    try {
        std::vector<SipAccountConfig> accounts;
        std::string defaultAccountId;
        accountsFromDocument(document, accounts, defaultAccountId, false);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

ConfigManager* createConfigManager(const std::string& path) {
    return new ConfigManagerImpl(path);
}

bool ConfigManagerImpl::loadAccounts(std::vector<SipAccountConfig>& accounts,
                                     std::string& defaultAccountId) {
    accounts.clear();
    defaultAccountId.clear();
    const std::string text = readFileToString(path);
    if (text.empty()) return false;
    try {
        const json document = json::parse(text, nullptr, true, false);
        if (!document.is_object()) {
            std::cerr << "[ConfigManager] settings file " << path << " holds no JSON object" << std::endl;
            return false;
        }
        if (!document.contains("accounts") && document.contains("server")) {
            accounts.push_back(legacyAccountFromDocument(document));
            defaultAccountId = kLegacyAccountId;
            saveAccounts(accounts, defaultAccountId);
            return true;
        }
        accountsFromDocument(document, accounts, defaultAccountId);
        return true;
    } catch (const json::parse_error& e) {
        // The parser's message quotes file content, which may hold a secret: give the offset only.
        std::cerr << "[ConfigManager] settings file " << path << " is not valid JSON (byte " << e.byte
                  << "); no account is loaded from it" << std::endl;
        return false;
    } catch (const json::exception& e) {
        std::cerr << "[ConfigManager] accounts of " << path << " have a value of the wrong type (error "
                  << e.id << "); no account is loaded from it" << std::endl;
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool ConfigManagerImpl::saveAccounts(const std::vector<SipAccountConfig>& accounts,
                                     const std::string& defaultAccountId) {
    try {
        json document = json::object();
        const std::string text = readFileToString(path);
        if (!text.empty()) {
            bool keepCopy = true;
            try {
                json parsed = json::parse(text, nullptr, true, false);
                if (parsed.is_object()) {
                    keepCopy = !accountsPartReadable(parsed);
                    document = std::move(parsed);
                }
            } catch (const json::parse_error&) {
            }
            if (keepCopy && !keepUnreadableCopy(path, text)) return false;
        }
        document["defaultAccountId"] = defaultAccountId;
        document.erase("password");
        document.erase("turnCredential");
        // The stored objects by id: an unchanged secret keeps its sealed text, so saving the
        // same accounts again writes the same bytes (and the write is skipped).
        std::map<std::string, json> stored;
        const auto old = document.find("accounts");
        if (old != document.end() && old->is_array())
            for (const json& o : *old)
                if (o.is_object() && o.contains("accountId") && o["accountId"].is_string())
                    stored.emplace(o["accountId"].get<std::string>(), o);
        json list = json::array();
        for (const SipAccountConfig& account : accounts) {
            json object;
            const auto previous = stored.find(account.accountId);
            if (!accountToJson(account, object, previous == stored.end() ? nullptr : &previous->second))
                return false;
            list.push_back(std::move(object));
        }
        document["accounts"] = std::move(list);
        return writeStringToFile(path, serializeSettings(document));
    } catch (const json::exception& e) {
        // Text that is not UTF-8 cannot be stored; the file stays as it was.
        std::cerr << "[ConfigManager] accounts could not be saved to " << path << " (error " << e.id
                  << ")" << std::endl;
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

void ConfigManagerImpl::clear() {
    writeStringToFile(path, std::string());
}
