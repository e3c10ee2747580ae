#include "ConfigManagerImpl.h"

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

// The account objects of the file as it is, by account id; the legacy layout's account is the
// top level itself. Anything malformed is skipped: this only serves to keep stored secrets.
std::map<std::string, json> storedAccounts(const json& document) {
    std::map<std::string, json> byId;
    if (!document.is_object()) return byId;
    const auto list = document.find("accounts");
    if (list == document.end()) {
        if (document.contains("server")) byId[kLegacyAccountId] = document;
        return byId;
    }
    if (!list->is_array()) return byId;
    for (const json& element : *list) {
        if (!element.is_object()) continue;
        const auto id = element.find("accountId");
        if (id != element.end() && id->is_string()) byId.emplace(id->get<std::string>(), element);
    }
    return byId;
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
        const json document = parseSettings(text);
        if (!document.is_object()) {
            settingsLog(2, "settings file " + path + " holds no JSON object; no account is loaded from it");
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
        // The parser's message quotes file content, which may hold a secret: give the offset only
        // (parseSettings gives a document nested too deeply as byte 0).
        settingsLog(2, "settings file " + path +
                           (e.byte == 0 ? " is nested too deeply"
                                        : " is not valid JSON (byte " + std::to_string(e.byte) + ")") +
                           "; no account is loaded from it");
        return false;
    } catch (const json::exception& e) {
        settingsLog(2, "accounts of " + path + " have a value of the wrong type (error " +
                           std::to_string(e.id) + "); no account is loaded from it");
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
                json parsed = parseSettings(text);
                if (parsed.is_object()) {
                    keepCopy = !accountsPartReadable(parsed);
                    document = std::move(parsed);
                }
            } catch (const json::parse_error&) {
            }
            if (keepCopy && !keepUnreadableCopy(path, text)) return false;
        }
        const std::map<std::string, json> stored = storedAccounts(document);
        document["defaultAccountId"] = defaultAccountId;
        document.erase("password");
        document.erase("turnCredential");
        json list = json::array();
        for (const SipAccountConfig& account : accounts) {
            const auto previous = stored.find(account.accountId);
            json object;
            if (!accountToJson(account, object, previous == stored.end() ? nullptr : &previous->second)) {
                settingsLog(1, "accounts could not be saved to " + path +
                                   ": no key to protect the secrets; the file is left unchanged");
                return false;
            }
            list.push_back(std::move(object));
        }
        document["accounts"] = std::move(list);
        if (writeStringToFile(path, serializeSettings(document))) return true;
        settingsLog(1, "accounts could not be saved to " + path + " (" + systemErrorText() +
                           "); the file is left unchanged");
        return false;
    } catch (const json::exception& e) {
        // Text that is not UTF-8 cannot be stored; the file stays as it was.
        settingsLog(1, "accounts could not be saved to " + path + " (error " + std::to_string(e.id) +
                           "); the file is left unchanged");
        return false;
    } catch (const std::exception& e) {
        settingsLog(1, "accounts could not be saved to " + path + " (" + e.what() +
                           "); the file is left unchanged");
        return false;
    }
}

void ConfigManagerImpl::clear() {
    writeStringToFile(path, std::string());
}
