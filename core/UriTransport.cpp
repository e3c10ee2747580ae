#include "UriTransport.h"

#include <cctype>

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether the parameters text (";a=b;c") holds a "transport" parameter.
bool namesTransport(const std::string& params) {
    const std::string p = lower(params);
    for (size_t at = p.find(';'); at != std::string::npos; at = p.find(';', at + 1)) {
        const size_t nameEnd = p.find_first_of(";=", at + 1);
        const std::string name = p.substr(at + 1, nameEnd == std::string::npos ? std::string::npos : nameEnd - at - 1);
        if (name == "transport") return true;
    }
    return false;
}

}  // namespace

std::string transportParam(const std::string& accountTransport) {
    if (accountTransport == "TCP") return ";transport=tcp";
    if (accountTransport == "TLS") return ";transport=tls";
    return {};
}

std::string withAccountTransport(const std::string& uri, const std::string& accountTransport) {
    const std::string param = transportParam(accountTransport);
    if (param.empty()) return uri;

    size_t begin = 0;
    size_t end = uri.size();
    const size_t lt = uri.find('<');
    if (lt != std::string::npos) {
        const size_t gt = uri.find('>', lt);
        if (gt == std::string::npos) return uri;
        begin = lt + 1;
        end = gt;
    }
    while (begin < end && uri[begin] == ' ') ++begin;
    while (end > begin && uri[end - 1] == ' ') --end;
    if (end - begin < 4 || lower(uri.substr(begin, 4)) != "sip:") return uri;

    // The host follows the user part's "@" (the user part may hold ';' and '?' of its own).
    const size_t at = uri.find('@', begin);
    const size_t host = at != std::string::npos && at < end ? at + 1 : begin + 4;
    size_t headers = uri.find('?', host);
    if (headers == std::string::npos || headers > end) headers = end;
    const size_t params = uri.find(';', host);
    if (params != std::string::npos && params < headers && namesTransport(uri.substr(params, headers - params)))
        return uri;
    return uri.substr(0, headers) + param + uri.substr(headers);
}
