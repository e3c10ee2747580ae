/*
 * Reads and rewrites the accounts of one settings file, treating the file as the only store: no
 * account is held in memory between calls. Loading parses the text, converts the old
 * single-account layout if it finds it, and otherwise turns each record into an account, skipping
 * unreadable ones. Saving parses the file again, so that other keys, unreadable records and stored
 * secrets carry over, then replaces the records and writes the whole text back. Both directions
 * use the same test for a readable record. A failed save leaves its reason in saveError through
 * fail.
 */
#include "ConfigManagerImpl.h"

#include <cerrno>
#include <map>

#include <nlohmann/json.hpp>

#include "AccountJson.h"
#include "SettingsDocument.h"
#include "SettingsFile.h"

using nlohmann::json;

namespace {

// The record as an account, or false when it cannot be read as one.
bool readableAccount(const SettingsRecord& record, SipAccountConfig& account, bool openSecrets) {
    if (!record.parsed) return false;
    try {
        account = accountFromJson(record.value, openSecrets);
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// The account objects of the file as it is, by account id; the legacy layout's account is the
// top level itself. Records that cannot be read are skipped: this only serves to keep stored
// secrets.
std::map<std::string, json> storedAccounts(const SettingsDocument& document) {
    std::map<std::string, json> byId;
    if (!document.object.is_object()) return byId;
    if (!document.object.contains("accounts")) {
        // The whole top level is copied, so the old account's stored secrets stay available after
        // saveAccounts erases them from the document.
        if (document.object.contains("server")) byId[kLegacyAccountId] = document.object;
        return byId;
    }
    for (const SettingsRecord& record : document.records) {
        SipAccountConfig ignored;
        // Secrets stay sealed here because only the id and the raw record are needed. With
        // duplicate ids emplace keeps the first record: two records "a" leave the first one's
        // value in the map.
        if (readableAccount(record, ignored, false)) byId.emplace(ignored.accountId, record.value);
    }
    return byId;
}

// What the log may say of a record: its place and, when it can be read, its id; never content.
std::string recordName(const SettingsRecord& record, std::size_t index) {
    // Counted from 1 for the reader of the log, so index 0 gives "account record 1".
    std::string name = "account record " + std::to_string(index + 1);
    if (record.parsed && record.value.is_object()) {
        const auto id = record.value.find("accountId");
        if (id != record.value.end() && id->is_string()) name += " (\"" + id->get<std::string>() + "\")";
    }
    return name;
}

}  // namespace

ConfigManager* createConfigManager(const std::string& path) {
    return new ConfigManagerImpl(path);
}

bool ConfigManagerImpl::loadAccounts(std::vector<SipAccountConfig>& accounts,
                                     std::string& defaultAccountId) {
    // Both results are emptied first, so a load that fails early leaves nothing of the caller's
    // earlier data in them.
    accounts.clear();
    defaultAccountId.clear();
    try {
        const std::string text = readFileToString(path);
        if (text.empty()) return false;
        const SettingsDocument document = parseSettingsDocument(text);
        if (!document.object.is_object()) {
            settingsLog(2, "settings file " + path + " holds no JSON object; no account is loaded from it");
            return false;
        }
        // Old layout: "server" at the top level and no "accounts". Once "accounts" exists this
        // branch is never taken, even if "server" is still there.
        if (!document.object.contains("accounts") && document.object.contains("server")) {
            accounts.push_back(legacyAccountFromDocument(document.object));
            defaultAccountId = kLegacyAccountId;
            // Stores the converted account in the current layout. The result is not checked: the
            // account is already loaded, and a file still in the old layout is converted again by
            // the next load.
            saveAccounts(accounts, defaultAccountId);
            return true;
        }
        const auto storedDefault = document.object.find("defaultAccountId");
        // A default id of another type only leaves defaultAccountId empty; the accounts are still
        // loaded.
        if (storedDefault != document.object.end() && storedDefault->is_string())
            defaultAccountId = storedDefault->get<std::string>();
        else if (storedDefault != document.object.end())
            settingsLog(2, "\"defaultAccountId\" of " + path + " is not a text; it is not used");
        for (std::size_t i = 0; i < document.records.size(); ++i) {
            const SettingsRecord& record = document.records[i];
            SipAccountConfig account;
            if (readableAccount(record, account, true)) {
                accounts.push_back(std::move(account));
                continue;
            }
            settingsLog(2, recordName(record, i) + " of " + path +
                               (record.parsed ? " has a value of the wrong type" : " is not valid JSON") +
                               "; it is not loaded and stays in the file as it is");
        }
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
        settingsLog(2, "settings file " + path + " has a value of the wrong type (error " +
                           std::to_string(e.id) + "); no account is loaded from it");
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// Records the reason and returns false, so that a failing path in saveAccounts can do both in one
// return statement.
bool ConfigManagerImpl::fail(SaveError error) {
    saveError = error;
    return false;
}

bool ConfigManagerImpl::saveAccounts(const std::vector<SipAccountConfig>& accounts,
                                     const std::string& defaultAccountId) {
    try {
        SettingsDocument document;
        const std::string text = readFileToString(path);
        if (!text.empty()) {
            // Stays true for text that does not parse and also for valid JSON that is no object,
            // such as [1]. Both are about to be replaced, so a copy must be kept first; if that
            // fails, the save stops before the file is touched.
            bool keepCopy = true;
            try {
                SettingsDocument parsed = parseSettingsDocument(text);
                if (parsed.object.is_object()) {
                    keepCopy = false;
                    document = std::move(parsed);
                }
            } catch (const json::parse_error&) {
            }
            if (keepCopy && !keepUnreadableCopy(path, text)) return fail(saveErrorFor(path, errno));
            if (keepCopy) document = SettingsDocument();
        }
        // Must be taken before the records are moved out and the top-level secrets erased below,
        // since accountToJson needs the earlier values.
        const std::map<std::string, json> stored = storedAccounts(document);
        // Records that cannot be read go back as they are, after the accounts.
        std::vector<SettingsRecord> kept;
        // Splits the old records: unreadable ones move to kept, while readable ones are dropped
        // because the caller's list replaces them. An account missing from that list is thereby
        // deleted from the file.
        for (SettingsRecord& record : document.records) {
            SipAccountConfig ignored;
            if (!readableAccount(record, ignored, false)) kept.push_back(std::move(record));
        }
        document.records.clear();
        json& top = document.object;
        top["defaultAccountId"] = defaultAccountId;
        // In the old layout these secrets stand at the top level. They now belong in the account's
        // record and must not remain beside it.
        top.erase("password");
        top.erase("turnCredential");
        for (const SipAccountConfig& account : accounts) {
            const auto previous = stored.find(account.accountId);
            SettingsRecord record;
            record.parsed = true;
            // The earlier record with the same id is passed along so that stored secrets can be
            // kept; a new id gets a null pointer. A failure here returns before anything is
            // written, so accounts are saved all together or not at all.
            if (!accountToJson(account, record.value, previous == stored.end() ? nullptr : &previous->second)) {
                settingsLog(1, "accounts could not be saved to " + path +
                                   ": no key to protect the secrets; the file is left unchanged");
                return fail(SaveError::NoKey);
            }
            document.records.push_back(std::move(record));
        }
        for (SettingsRecord& record : kept) document.records.push_back(std::move(record));
        top["accounts"] = json::array();
        document.hasRecords = true;
        if (writeStringToFile(path, serializeSettingsDocument(document))) return true;
        // Taken before logging, because building and writing the message may change errno.
        const int error = errno;
        settingsLog(1, "accounts could not be saved to " + path + " (" + systemErrorText() +
                           "); the file is left unchanged");
        return fail(saveErrorFor(path, error));
    } catch (const json::exception& e) {
        // Text that is not UTF-8 cannot be stored; the file stays as it was.
        settingsLog(1, "accounts could not be saved to " + path + " (error " + std::to_string(e.id) +
                           "); the file is left unchanged");
        return fail(SaveError::Other);
    } catch (const std::exception& e) {
        const int error = errno;
        settingsLog(1, "accounts could not be saved to " + path + " (" + e.what() +
                           "); the file is left unchanged");
        return fail(saveErrorFor(path, error));
    }
}

// Empties everything, including keys other than the accounts. Afterwards loadAccounts returns
// false, and the next saveAccounts starts from an empty document.
void ConfigManagerImpl::clear() {
    writeStringToFile(path, std::string());
}
