#include "SipUri.h"

#include <cctype>

#include "Re.h"

namespace sipstack {
namespace {

bool badChar(unsigned char c) { return c < 0x21 || c == 0x7f; }

// RFC 3261 characters allowed unescaped in a SIP URI (user, host, params, headers).
bool uriChar(unsigned char c) {
    // The unsigned parameter matters: isalnum is undefined for the negative values a plain char
    // can have.
    if (std::isalnum(c)) return true;
    switch (c) {
        case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')':
        case '%': case '&': case '=': case '+': case '$': case ',': case ';': case '?': case '/':
        case ':': case '@': case '[': case ']':
            return true;
        default:
            return false;
    }
}

}  // namespace

bool parseSipUri(const std::string& text, ParsedUri& out, std::string& why) {
    out = ParsedUri{};
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) { why = "control character in URI"; return false; }
    std::string s = text;
    size_t b = s.find_first_not_of(' ');
    size_t e = s.find_last_not_of(' ');
    if (b == std::string::npos) { why = "empty URI"; return false; }
    s = s.substr(b, e - b + 1);

    size_t lt = s.find('<');
    size_t gt = s.find('>');
    std::string addr;
    if (lt != std::string::npos || gt != std::string::npos) {
        if (lt == std::string::npos || gt == std::string::npos || gt < lt || s.find('<', lt + 1) != std::string::npos ||
            s.find('>', gt + 1) != std::string::npos || gt != s.size() - 1) {
            why = "unbalanced angle brackets";
            return false;
        }
        std::string name = s.substr(0, lt);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (!name.empty() && name.front() == '"') {
            if (name.size() < 2 || name.back() != '"' || name.find('"', 1) != name.size() - 1) {
                why = "bad display name quoting";
                return false;
            }
            name = name.substr(1, name.size() - 2);
        } else if (name.find('"') != std::string::npos) {
            why = "bad display name quoting";
            return false;
        }
        out.displayName = name;
        addr = s.substr(lt + 1, gt - lt - 1);
    } else {
        addr = s;
    }
    for (unsigned char c : addr)
        if (badChar(c) || !uriChar(c)) { why = "character not allowed in a SIP URI"; return false; }
    size_t at = addr.find('@');
    if (at != std::string::npos && addr.find('@', at + 1) != std::string::npos) {
        why = "more than one '@'";
        return false;
    }
    if (addr.find('?') != std::string::npos) { why = "header fields in URI"; return false; }
    struct pl pl;
    pl_set_str(&pl, addr.c_str());
    struct uri u;
    if (uri_decode(&u, &pl)) { why = "not a SIP URI"; return false; }
    std::string scheme(u.scheme.p, u.scheme.l);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "sip" && scheme != "sips") { why = "scheme is not sip or sips"; return false; }
    if (!pl_isset(&u.host)) { why = "no host"; return false; }
    out.uri = addr;
    out.scheme = scheme;
    out.user.assign(u.user.p ? u.user.p : "", u.user.l);
    out.host.assign(u.host.p, u.host.l);
    out.port = u.port;
    struct pl tp;
    if (!msg_param_decode(&u.params, "transport", &tp) && tp.p) {
        out.transportAt = static_cast<size_t>(tp.p - pl.p);
        out.transportLen = tp.l;
        if (!pl_strcasecmp(&tp, "tls")) out.transport = pj::PJSIP_TRANSPORT_TLS;
        else if (!pl_strcasecmp(&tp, "tcp")) out.transport = pj::PJSIP_TRANSPORT_TCP;
        else if (!pl_strcasecmp(&tp, "udp")) out.transport = pj::PJSIP_TRANSPORT_UDP;
    }
    if (scheme == "sips") out.transport = pj::PJSIP_TRANSPORT_TLS;
    return true;
}

const char* transportWord(pj::pjsip_transport_type_e t) {
    switch (t) {
        case pj::PJSIP_TRANSPORT_UDP: return "udp";
        case pj::PJSIP_TRANSPORT_TCP: return "tcp";
        case pj::PJSIP_TRANSPORT_TLS: return "tls";
        default: return "";
    }
}

std::string uriWithTransport(const ParsedUri& p, pj::pjsip_transport_type_e t) {
    if (p.transport == t || (t == pj::PJSIP_TRANSPORT_TCP && p.secure())) return p.uri;
    if (p.transportLen) return p.uri.substr(0, p.transportAt) + transportWord(t) + p.uri.substr(p.transportAt + p.transportLen);
    return p.uri + ";transport=" + transportWord(t);
}

}  // namespace sipstack
