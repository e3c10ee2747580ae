// One account record in the settings file's JSON form, and the accounts part of the document.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SipService.h"

// Reads an account object with the file's defaults. Throws nlohmann::json::exception for a
// key of the wrong type. With openSecrets false the two secrets are left as stored.
SipAccountConfig accountFromJson(const nlohmann::json& object, bool openSecrets = true);

// The account object to store; false when a secret could not be sealed. `stored`, the
// account's object in the file as it is, lets an unchanged secret keep its sealed text.
bool accountToJson(const SipAccountConfig& account, nlohmann::json& object,
                   const nlohmann::json* stored = nullptr);

// Reads "defaultAccountId" and "accounts" of a document that is an object. Throws
// nlohmann::json::exception for a wrong type or an element that is not an object.
void accountsFromDocument(const nlohmann::json& document, std::vector<SipAccountConfig>& accounts,
                          std::string& defaultAccountId, bool openSecrets = true);

// The account of the older one-account layout, read from the top level.
SipAccountConfig legacyAccountFromDocument(const nlohmann::json& document);

// The id given to the account taken over from the older layout.
extern const char* const kLegacyAccountId;
