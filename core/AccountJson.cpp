#include "AccountJson.h"

#include "SecretBox.h"
#include "SettingsFile.h"

using nlohmann::json;

const char* const kLegacyAccountId = "00000000-0000-0000-0000-000000000001";

namespace {

std::string readString(const json& o, const char* key, const std::string& fallback = {}) {
    const auto it = o.find(key);
    // The fallback serves a missing key only. A key that is present with null or a number throws.
    return it == o.end() ? fallback : it->get<std::string>();
}

bool readBool(const json& o, const char* key, bool fallback) {
    const auto it = o.find(key);
    return it == o.end() ? fallback : it->get<bool>();
}

// A sealed value that cannot be opened loads as empty (the file keeps it, see storedSecret);
// the line names the account, never any part of the value.
std::string readSecret(const json& o, const char* key, const std::string& accountId, bool open) {
    const std::string stored = readString(o, key);
    if (!open) return stored;
    std::string clear;
    if (!openSecret(stored, clear))
        settingsLog(2, std::string("the protected \"") + key + "\" of account \"" + accountId +
                           "\" could not be opened with this user's key; it loads empty and stays "
                           "stored as it is until a new one is entered");
    return clear;
}

// The text to store for a secret. An empty clear value over a sealed value that cannot be opened
// (the key is lost or belongs to another user) keeps that sealed value unchanged, so that it
// opens again once the key is back; only a value the user enters replaces it.
bool storedSecret(const std::string& clear, const json* previous, const char* key, std::string& stored) {
    if (clear.empty() && previous && previous->is_object()) {
        const auto it = previous->find(key);
        std::string ignored;
        if (it != previous->end() && it->is_string() && isSealedSecret(it->get_ref<const std::string&>()) &&
            !openSecret(it->get_ref<const std::string&>(), ignored)) {
            stored = it->get<std::string>();
            return true;
        }
    }
    // An unchanged secret keeps its sealed text, so saving the same accounts writes the same bytes.
    std::string held;
    if (previous && previous->is_object()) {
        const auto it = previous->find(key);
        if (it != previous->end() && it->is_string()) held = it->get<std::string>();
    }
    return resealSecret(clear, held, stored);
}

// Needs a.accountId set beforehand, because readSecret names the account in its message.
void readCommon(const json& o, SipAccountConfig& a, bool openSecrets) {
    a.server = readString(o, "server");
    a.username = readString(o, "username");
    a.password = readSecret(o, "password", a.accountId, openSecrets);
    a.displayName = readString(o, "displayName");
    a.realm = readString(o, "realm");
    a.transport = readString(o, "transport", "UDP");
    a.stunServer = readString(o, "stunServer");
    a.turnServer = readString(o, "turnServer");
    a.turnCredential = readSecret(o, "turnCredential", a.accountId, openSecrets);
    a.ice = readBool(o, "ice", false);
    if (o.contains("proxyServer")) a.proxyServer = readString(o, "proxyServer");
}

}  // namespace

SipAccountConfig accountFromJson(const json& object, bool openSecrets) {
    if (!object.is_object()) throw json::type_error::create(302, "account is not an object", &object);
    SipAccountConfig a;
    a.accountId = readString(object, "accountId");
    a.autoRegister = readBool(object, "autoRegister", false);
    readCommon(object, a, openSecrets);
    return a;
}

bool accountToJson(const SipAccountConfig& a, json& o, const json* previous) {
    std::string password, turnCredential;
    if (!storedSecret(a.password, previous, "password", password) ||
        !storedSecret(a.turnCredential, previous, "turnCredential", turnCredential))
        return false;
    o = json::object();
    o["accountId"] = a.accountId;
    o["autoRegister"] = a.autoRegister;
    o["server"] = a.server;
    o["username"] = a.username;
    o["password"] = password;
    o["displayName"] = a.displayName;
    o["realm"] = a.realm;
    o["transport"] = a.transport;
    o["stunServer"] = a.stunServer;
    o["turnServer"] = a.turnServer;
    o["turnCredential"] = turnCredential;
    o["ice"] = a.ice;
    if (!a.proxyServer.empty()) o["proxyServer"] = a.proxyServer;
    return true;
}

void accountsFromDocument(const json& document, std::vector<SipAccountConfig>& accounts,
                          std::string& defaultAccountId, bool openSecrets) {
    defaultAccountId = readString(document, "defaultAccountId");
    const auto it = document.find("accounts");
    if (it == document.end() || !it->is_array()) return;
    // Appends to what the caller passed in. If an element throws, the ones before it are already
    // in the list.
    for (const json& element : *it) accounts.push_back(accountFromJson(element, openSecrets));
}

SipAccountConfig legacyAccountFromDocument(const json& document) {
    SipAccountConfig a;
    // A fixed id, so the account keeps the same identity however often the old layout is read.
    a.accountId = kLegacyAccountId;
    a.autoRegister = true;
    readCommon(document, a, true);
    return a;
}
