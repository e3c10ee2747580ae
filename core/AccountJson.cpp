#include "AccountJson.h"

#include <iostream>

#include "SecretBox.h"

using nlohmann::json;

const char* const kLegacyAccountId = "00000000-0000-0000-0000-000000000001";

namespace {

std::string readString(const json& o, const char* key, const std::string& fallback = {}) {
    const auto it = o.find(key);
    return it == o.end() ? fallback : it->get<std::string>();
}

bool readBool(const json& o, const char* key, bool fallback) {
    const auto it = o.find(key);
    return it == o.end() ? fallback : it->get<bool>();
}

// A sealed value that cannot be opened loads as empty; the line names the account, never
// any part of the value.
std::string readSecret(const json& o, const char* key, const std::string& accountId, bool open) {
    const std::string stored = readString(o, key);
    if (!open) return stored;
    std::string clear;
    if (!openSecret(stored, clear))
        std::cerr << "[ConfigManager] the protected \"" << key << "\" of account \"" << accountId
                  << "\" could not be opened with this user's key; it is left empty" << std::endl;
    return clear;
}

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

bool accountToJson(const SipAccountConfig& a, json& o, const json* stored) {
    const auto storedText = [stored](const char* key) -> std::string {
        if (!stored || !stored->is_object()) return {};
        const auto it = stored->find(key);
        return it != stored->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string password, turnCredential;
    if (!resealSecret(a.password, storedText("password"), password) ||
        !resealSecret(a.turnCredential, storedText("turnCredential"), turnCredential))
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
    for (const json& element : *it) accounts.push_back(accountFromJson(element, openSecrets));
}

SipAccountConfig legacyAccountFromDocument(const json& document) {
    SipAccountConfig a;
    a.accountId = kLegacyAccountId;
    a.autoRegister = true;
    readCommon(document, a, true);
    return a;
}
