// The settings file as a document whose account records are held one by one, so that a record
// the parser cannot take (a byte that is not UTF-8, broken syntax) spoils only itself: it is
// kept as its bytes and written back unchanged, and the rest of the file reads as usual.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One element of the top-level "accounts" array.
struct SettingsRecord {
    std::string text;       // the element's bytes as the file holds them
    bool parsed = false;    // whether `value` holds the element
    nlohmann::json value;
};

struct SettingsDocument {
    // The document. When `hasRecords` is set it is an object whose "accounts" member is an empty
    // array standing for `records`.
    nlohmann::json object = nlohmann::json::object();
    bool hasRecords = false;
    std::vector<SettingsRecord> records;
};

// Splits the file's text. Throws nlohmann::json::parse_error when the text outside the account
// records is not one JSON value (or is nested too deeply, see parseSettings). A document that
// is not an object comes back as it is, without records.
SettingsDocument parseSettingsDocument(const std::string& text);

// The serialised form of serializeSettings, with every unparsed record's bytes as they came
// and every parsed record as its value. Throws nlohmann::json::type_error for text of a parsed
// value that is not valid UTF-8.
std::string serializeSettingsDocument(const SettingsDocument& document);
