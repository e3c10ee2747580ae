#include "RawAnswer.h"

#include <strings.h>

#include <cstdio>
#include <vector>

#include "Re.h"
#include "RequestCheck.h"
#include "SipDecode.h"

namespace sipstack {
namespace {

struct Header {
    std::string name;  // lower case, compact forms expanded for the ones looked at
    std::string text;  // the whole line as it came, continuation lines included, without its end
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string headerName(const std::string& line) {
    std::string n = lower(line.substr(0, line.find(':')));
    while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) n.pop_back();
    if (n == "v") return "via";
    if (n == "f") return "from";
    if (n == "t") return "to";
    if (n == "i") return "call-id";
    return n;
}

// The request line and the header lines up to the empty line, and where the body starts; false
// without an end of headers.
bool splitHead(const std::string& text, std::string& first, std::vector<Header>& headers, size_t& bodyStart) {
    size_t pos = 0;
    bool firstDone = false;
    for (;;) {
        const size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) return false;
        std::string line = text.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = eol + 1;
        if (!firstDone) {
            first = line;
            firstDone = true;
            continue;
        }
        if (line.empty()) {
            bodyStart = pos;
            return true;
        }
        if ((line[0] == ' ' || line[0] == '\t') && !headers.empty()) {
            headers.back().text += "\r\n" + line;
            continue;
        }
        if (line.find(':') == std::string::npos) return false;
        headers.push_back({headerName(line), line});
    }
}

const Header* find(const std::vector<Header>& headers, const char* name) {
    for (const auto& h : headers)
        if (h.name == name) return &h;
    return nullptr;
}

bool hasTag(const std::string& toLine) {
    std::string v = lower(toLine.substr(toLine.find(':') + 1));
    const size_t gt = v.rfind('>');
    if (gt != std::string::npos) v = v.substr(gt);
    return v.find(";tag=") != std::string::npos;
}

// libre reads the request once From and To are replaced by addresses it can read.
bool parsesWithoutAddresses(const std::string& first, const std::vector<Header>& headers, const std::string& body) {
    std::string text = first + "\r\n";
    for (const auto& h : headers) {
        if (h.name == "from") text += "From: <sip:unreadable@invalid>;tag=x\r\n";
        else if (h.name == "to") text += "To: <sip:unreadable@invalid>\r\n";
        else text += h.text + "\r\n";
    }
    text += "\r\n" + body;
    struct sip_msg* msg = decodeSipMessage(text);
    const bool ok = msg && msg->req;
    mem_deref(msg);
    return ok;
}

// "SIP/" 1*DIGIT "." 1*DIGIT, the name in any letter case
bool isVersion(const std::string& v) {
    if (v.size() < 7 || strncasecmp(v.c_str(), "SIP/", 4) != 0) return false;
    const size_t dot = v.find('.', 4);
    if (dot == std::string::npos || dot == 4 || dot + 1 == v.size()) return false;
    for (size_t i = 4; i < v.size(); ++i)
        if (i != dot && !isdigit(static_cast<unsigned char>(v[i]))) return false;
    return true;
}

}  // namespace

std::string rawAnswer(const std::string& request, const char** why) {
    *why = "";
    std::string first;
    std::vector<Header> headers;
    size_t bodyStart = 0;
    if (!splitHead(request, first, headers, bodyStart)) return {};
    // "METHOD SP Request-URI SP SIP-Version"
    const size_t sp1 = first.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : first.find(' ', sp1 + 1);
    if (sp1 == 0 || sp2 == std::string::npos || sp2 == sp1 + 1) return {};
    const std::string method = first.substr(0, sp1);
    const std::string version = first.substr(sp2 + 1);
    if (method == "ACK" || !isVersion(version)) return {};

    const Header* to = find(headers, "to");
    if (!find(headers, "via") || !find(headers, "from") || !to || !find(headers, "call-id") || !find(headers, "cseq"))
        return {};
    int code = 0;
    const char* reason = "";
    std::string extra;
    if (strcasecmp(version.c_str(), "SIP/2.0") != 0) {
        code = 505;
        reason = "Version Not Supported";
        *why = "answered 505: protocol version not supported";
    } else {
        if (!parsesWithoutAddresses(first, headers, request.substr(bodyStart))) return {};
        *why = "From or To address unreadable, answered without parsing";
        if (hasTag(to->text)) {
            code = 481;
            reason = "Call/Transaction Does Not Exist";
        } else if (method == "OPTIONS") {
            code = 200;
            reason = "OK";
            extra = std::string(kAllowHeader) + kAcceptHeader;
        } else if (method == "REGISTER") {  // never taken, whatever the addresses
            code = 405;
            reason = "Method Not Allowed";
            extra = kAllowHeader;
        } else {  // the rest needs the parsed message
            code = 400;
            reason = "Bad Request";
        }
    }
    std::string out = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
    for (const auto& h : headers)
        if (h.name == "via") out += h.text + "\r\n";
    out += find(headers, "from")->text + "\r\n";
    out += to->text;
    if (!hasTag(to->text)) {
        char tag[24];
        snprintf(tag, sizeof tag, ";tag=%016llx", static_cast<unsigned long long>(rand_u64()));
        out += tag;
    }
    out += "\r\n" + find(headers, "call-id")->text + "\r\n" + find(headers, "cseq")->text + "\r\n";
    return out + extra + "Content-Length: 0\r\n\r\n";
}

}  // namespace sipstack
