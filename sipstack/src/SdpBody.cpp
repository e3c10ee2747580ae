#include "SdpBody.h"

#include <cctype>

#include "Re.h"

namespace sipstack {
namespace {

constexpr size_t kMaxBoundary = 70;  // RFC 2046

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The next `c` at or after `from` outside double quotes, npos when none.
size_t findUnquoted(const std::string& s, char c, size_t from) {
    bool quoted = false;
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] == '"') quoted = !quoted;
        else if (s[i] == '\\' && quoted) ++i;
        else if (s[i] == c && !quoted) return i;
    }
    return std::string::npos;
}

struct MediaType {
    bool ok = false;
    std::string type, subtype, boundary;
};

// "type/subtype *(; name=value)", of which only the boundary parameter is kept.
MediaType parseType(const std::string& value) {
    MediaType t;
    size_t semi = findUnquoted(value, ';', 0);
    const std::string main = trim(value.substr(0, semi));
    const size_t slash = main.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == main.size()) return t;
    t.type = lower(trim(main.substr(0, slash)));
    t.subtype = lower(trim(main.substr(slash + 1)));
    while (semi != std::string::npos) {
        const size_t next = findUnquoted(value, ';', semi + 1);
        const std::string p = value.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1);
        const size_t eq = p.find('=');
        if (eq != std::string::npos && lower(trim(p.substr(0, eq))) == "boundary") {
            std::string v = trim(p.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            t.boundary = v;
        }
        semi = next;
    }
    t.ok = true;
    return t;
}

// A body part's Content-Type (RFC 2045's default when it has none) and where its content starts.
std::string partType(const std::string& part, size_t& contentStart) {
    std::string type = "text/plain";
    size_t pos = 0;
    std::string current;  // the header line being read, continuation lines joined
    auto take = [&](const std::string& line) {
        const size_t colon = line.find(':');
        if (colon != std::string::npos && lower(trim(line.substr(0, colon))) == "content-type")
            type = line.substr(colon + 1);
    };
    for (;;) {
        const size_t eol = part.find('\n', pos);
        std::string line = part.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {  // end of the part's headers
            take(current);
            contentStart = eol == std::string::npos ? part.size() : eol + 1;
            return type;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            current += " " + line;
        } else {
            take(current);
            current = line;
        }
        if (eol == std::string::npos) {  // headers without content
            take(current);
            contentStart = part.size();
            return type;
        }
        pos = eol + 1;
    }
}

BodySdp fromBody(const MediaType& t, const std::string& body, std::string& sdp, int depth);

BodySdp fromMultipart(const std::string& boundary, const std::string& body, std::string& sdp, int depth) {
    if (boundary.empty() || boundary.size() > kMaxBoundary) return BodySdp::NotSdp;
    const std::string dash = "--" + boundary;
    const std::string delimiter = "\n" + dash;  // a delimiter begins a line
    size_t pos = body.compare(0, dash.size(), dash) == 0 ? 0 : body.find(delimiter);
    if (pos == std::string::npos) return BodySdp::NotSdp;
    if (body[pos] == '\n') ++pos;
    for (;;) {
        pos += dash.size();
        if (body.compare(pos, 2, "--") == 0) return BodySdp::NotSdp;  // the closing delimiter
        const size_t eol = body.find('\n', pos);
        if (eol == std::string::npos) return BodySdp::NotSdp;
        const size_t start = eol + 1;
        const size_t next = body.find(delimiter, eol);
        size_t end = next == std::string::npos ? body.size() : next;
        if (next != std::string::npos && end > start && body[end - 1] == '\r') --end;  // the delimiter's CRLF
        const std::string part = end > start ? body.substr(start, end - start) : std::string();
        size_t contentStart = 0;
        const MediaType t = parseType(partType(part, contentStart));
        if (t.ok && fromBody(t, part.substr(contentStart), sdp, depth + 1) == BodySdp::Found) return BodySdp::Found;
        if (next == std::string::npos) return BodySdp::NotSdp;
        pos = next + 1;
    }
}

BodySdp fromBody(const MediaType& t, const std::string& body, std::string& sdp, int depth) {
    if (t.type == "application" && t.subtype == "sdp") {
        sdp = body;
        return BodySdp::Found;
    }
    if (t.type == "multipart" && depth < kMaxMultipartDepth) return fromMultipart(t.boundary, body, sdp, depth);
    return BodySdp::NotSdp;
}

}  // namespace

BodySdp findSdp(const std::string& contentType, const std::string& body, std::string& sdp) {
    sdp.clear();
    if (body.empty()) return BodySdp::None;
    if (trim(contentType).empty()) {
        sdp = body;
        return BodySdp::Found;
    }
    const MediaType t = parseType(contentType);
    if (!t.ok) return BodySdp::NotSdp;
    return fromBody(t, body, sdp, 0);
}

BodySdp findSdp(const struct sip_msg* msg, std::string& sdp) {
    size_t len = msg->mb ? mbuf_get_left(msg->mb) : 0;
    if (pl_isset(&msg->clen)) {
        const size_t clen = pl_u32(&msg->clen);
        if (clen < len) len = clen;  // trailing octets of a datagram are no part of the body
    }
    const std::string body = len ? std::string(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), len) : std::string();
    const struct sip_hdr* ct = sip_msg_hdr(msg, SIP_HDR_CONTENT_TYPE);
    return findSdp(ct ? std::string(ct->val.p, ct->val.l) : std::string(), body, sdp);
}

}  // namespace sipstack
