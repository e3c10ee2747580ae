#include "SettingsDocument.h"

#include <cstddef>
#include <cstring>
#include <optional>

#include "SettingsFile.h"

using nlohmann::json;

namespace {

// A byte scanner over the structure of a JSON text: it finds where values begin and end
// without judging their content, which the parser does afterwards piece by piece.
class Scanner {
public:
    explicit Scanner(const std::string& text) : s(text) {}

    void skipSpace() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    bool at(char c) const { return i < s.size() && s[i] == c; }
    bool done() const { return i >= s.size(); }
    std::size_t pos() const { return i; }
    void step() { ++i; }

    bool skipString() {
        if (!at('"')) return false;
        for (++i; i < s.size(); ++i) {
            if (s[i] == '\\')
                ++i;
            else if (s[i] == '"') {
                ++i;
                return true;
            }
        }
        return false;
    }

    // One value: a string, a bracketed object or array (strings inside respected), or a bare
    // token up to the next delimiter.
    bool skipValue() {
        if (at('"')) return skipString();
        if (at('{') || at('[')) {
            int depth = 0;
            while (i < s.size()) {
                const char c = s[i];
                if (c == '"') {
                    if (!skipString()) return false;
                    continue;
                }
                if (c == '{' || c == '[') ++depth;
                if (c == '}' || c == ']') --depth;
                ++i;
                if (depth == 0) return true;
            }
            return false;
        }
        // A bare token holds no bracket, quote or separator, so that its bytes written back as
        // they are can never change the structure around them.
        const std::size_t start = i;
        while (i < s.size() && !std::strchr(",:{}[]\" \t\n\r", s[i])) ++i;
        return i > start;
    }

private:
    const std::string& s;
    std::size_t i = 0;
};

struct Range {
    std::size_t begin = 0, end = 0;
};

// Where the value of the last top-level "accounts" member lies and, when it is an array, its
// elements; nothing when the text is not an object of the expected shape.
struct AccountsPlace {
    Range value;
    bool isArray = false;
    std::vector<Range> elements;
};

std::optional<AccountsPlace> findAccounts(const std::string& text) {
    Scanner sc(text);
    sc.skipSpace();
    if (!sc.at('{')) return std::nullopt;
    sc.step();
    std::optional<AccountsPlace> place;
    bool found = false;
    sc.skipSpace();
    if (sc.at('}')) {
        sc.step();
    } else {
        for (;;) {
            sc.skipSpace();
            const std::size_t keyStart = sc.pos();
            if (!sc.skipString()) return std::nullopt;
            std::string key;
            try {
                key = json::parse(text.substr(keyStart, sc.pos() - keyStart)).get<std::string>();
            } catch (const json::exception&) {
                return std::nullopt;
            }
            sc.skipSpace();
            if (!sc.at(':')) return std::nullopt;
            sc.step();
            sc.skipSpace();
            const std::size_t valueStart = sc.pos();
            if (!sc.skipValue()) return std::nullopt;
            if (key == "accounts") {
                found = true;
                place = AccountsPlace{};
                place->value = {valueStart, sc.pos()};
                place->isArray = text[valueStart] == '[';
            }
            sc.skipSpace();
            if (sc.at(',')) {
                sc.step();
                continue;
            }
            if (!sc.at('}')) return std::nullopt;
            sc.step();
            break;
        }
    }
    sc.skipSpace();
    if (!sc.done()) return std::nullopt;
    if (!found) return AccountsPlace{};
    if (!place->isArray) return place;

    // The elements of the array, between its brackets.
    const std::string inner = text.substr(place->value.begin, place->value.end - place->value.begin);
    Scanner el(inner);
    el.step();  // '['
    el.skipSpace();
    if (el.at(']')) return place;
    for (;;) {
        el.skipSpace();
        const std::size_t start = el.pos();
        if (!el.skipValue()) return std::nullopt;
        place->elements.push_back({place->value.begin + start, place->value.begin + el.pos()});
        el.skipSpace();
        if (el.at(',')) {
            el.step();
            continue;
        }
        // The array's own closing bracket, not one of a broken element inside it.
        if (!el.at(']') || el.pos() + 1 != inner.size()) return std::nullopt;
        return place;
    }
}

std::string indented(const std::string& text, const char* prefix) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '\n') out += prefix;
    }
    return out;
}

std::string dumped(const json& value) {
    return value.dump(2, ' ', false, json::error_handler_t::strict);
}

}  // namespace

SettingsDocument parseSettingsDocument(const std::string& text) {
    SettingsDocument document;
    const std::optional<AccountsPlace> place = findAccounts(text);
    if (place && place->isArray) {
        // The rest of the document, with the array emptied, must parse as a whole.
        const std::string rest = text.substr(0, place->value.begin) + "[]" + text.substr(place->value.end);
        document.object = parseSettings(rest);
        if (document.object.is_object() && document.object.contains("accounts") &&
            document.object["accounts"].is_array() && document.object["accounts"].empty()) {
            document.hasRecords = true;
            for (const Range& r : place->elements) {
                SettingsRecord record;
                record.text = text.substr(r.begin, r.end - r.begin);
                try {
                    record.value = parseSettings(record.text);
                    record.parsed = true;
                } catch (const json::exception&) {
                }
                document.records.push_back(std::move(record));
            }
            return document;
        }
    }
    // No array of records to split out (or a text the scanner did not follow): the whole
    // text is one document, and an "accounts" array in it gives parsed records.
    document.object = parseSettings(text);
    if (document.object.is_object()) {
        const auto accounts = document.object.find("accounts");
        if (accounts != document.object.end() && accounts->is_array()) {
            for (json& element : *accounts) {
                SettingsRecord record;
                record.parsed = true;
                record.value = std::move(element);
                document.records.push_back(std::move(record));
            }
            *accounts = json::array();
            document.hasRecords = true;
        }
    }
    return document;
}

std::string serializeSettingsDocument(const SettingsDocument& document) {
    if (!document.hasRecords || !document.object.is_object()) return serializeSettings(document.object);
    // The layout of nlohmann's indented dump, built member by member so that the records can
    // go in as they are: members in key order, two spaces a level.
    std::string out = "{";
    bool first = true;
    for (const auto& member : document.object.items()) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        out += json(member.key()).dump(-1, ' ', false, json::error_handler_t::strict);
        out += ": ";
        if (member.key() != "accounts") {
            out += indented(dumped(member.value()), "  ");
            continue;
        }
        if (document.records.empty()) {
            out += "[]";
            continue;
        }
        out += "[";
        bool firstRecord = true;
        for (const SettingsRecord& record : document.records) {
            out += firstRecord ? "\n    " : ",\n    ";
            firstRecord = false;
            out += record.parsed ? indented(dumped(record.value), "    ") : record.text;
        }
        out += "\n  ]";
    }
    out += first ? "}" : "\n}";
    return out + "\n";
}
