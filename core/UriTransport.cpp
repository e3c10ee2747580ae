/*
 * Maps transport words to stack kinds and writes a kind's parameter into SIP URIs, all from one
 * table. withAccountTransport narrows the text to the URI proper, finds where its headers begin
 * and inserts the parameter there, unless namesTransport finds one already present.
 */
#include "UriTransport.h"

#include <cctype>

namespace {

std::string lower(std::string s) {
    // std::tolower is undefined for negative values, which a plain char above 127 can be; hence
    // the cast.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether the parameters text (";a=b;c") holds a "transport" parameter.
bool namesTransport(const std::string& params) {
    const std::string p = lower(params);
    for (size_t at = p.find(';'); at != std::string::npos; at = p.find(';', at + 1)) {
        // Ending the name at ";" or "=" compares whole names: in ";lr;Transport=UDP" the names are
        // "lr" and "transport", while "xtransport" would not match.
        const size_t nameEnd = p.find_first_of(";=", at + 1);
        const std::string name = p.substr(at + 1, nameEnd == std::string::npos ? std::string::npos : nameEnd - at - 1);
        if (name == "transport") return true;
    }
    return false;
}

struct Transport {
    const char* word;
    pj::pjsip_transport_type_e kind;
    const char* param;  // in the URIs the core builds
};

// The order here is the order of accountTransportWords. An empty param means that URIs stay as
// they are.
const Transport kTransports[] = {
    {"UDP", pj::PJSIP_TRANSPORT_UDP, ""},
    {"TCP", pj::PJSIP_TRANSPORT_TCP, ";transport=tcp"},
    {"TLS", pj::PJSIP_TRANSPORT_TLS, ";transport=tls"},
};

}  // namespace

const std::vector<std::string>& accountTransportWords() {
    // Built once on first use, so the returned reference stays valid.
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w;
        for (const Transport& t : kTransports) w.emplace_back(t.word);
        return w;
    }();
    return words;
}

pj::pjsip_transport_type_e accountTransport(const std::string& word) {
    for (const Transport& t : kTransports)
        if (word == t.word) return t.kind;
    return pj::PJSIP_TRANSPORT_UDP;
}

std::string withAccountTransport(const std::string& uri, pj::pjsip_transport_type_e kind) {
    std::string param;
    for (const Transport& t : kTransports)
        if (t.kind == kind) param = t.param;
    // Also taken for a kind that is not in the table.
    if (param.empty()) return uri;

    size_t begin = 0;
    size_t end = uri.size();
    const size_t lt = uri.find('<');
    if (lt != std::string::npos) {
        const size_t gt = uri.find('>', lt);
        // A "<" that is never closed leaves the text untouched.
        if (gt == std::string::npos) return uri;
        begin = lt + 1;
        end = gt;
    }
    while (begin < end && uri[begin] == ' ') ++begin;
    while (end > begin && uri[end - 1] == ' ') --end;
    // The length test comes first, so a short text such as "100" is returned as it is. The scheme
    // matches in any letter case.
    if (end - begin < 4 || lower(uri.substr(begin, 4)) != "sip:") return uri;

    // The host follows the user part's "@" (the user part may hold ';' and '?' of its own).
    const size_t at = uri.find('@', begin);
    const size_t host = at != std::string::npos && at < end ? at + 1 : begin + 4;
    size_t headers = uri.find('?', host);
    // A "?" past the URI's end, such as one after ">", does not count.
    if (headers == std::string::npos || headers > end) headers = end;
    const size_t params = uri.find(';', host);
    if (params != std::string::npos && params < headers && namesTransport(uri.substr(params, headers - params)))
        return uri;
    // With TLS, "<sip:bob@host;lr?X=1>" has host = 9, params = 13 and headers = 16, and becomes
    // "<sip:bob@host;lr;transport=tls?X=1>".
    return uri.substr(0, headers) + param + uri.substr(headers);
}
