#include "RequestCheck.h"

#include <cctype>
#include <vector>

#include "Re.h"
#include "SdpBody.h"

namespace sipstack {

const char* const kAllowHeader = "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, UPDATE\r\n";
const char* const kAcceptHeader = "Accept: application/sdp\r\n";

namespace {

Refusal refuse(uint16_t code, const char* reason, const char* why, std::string headers = {}) {
    Refusal r;
    r.refused = true;
    r.code = code;
    r.reason = reason;
    r.why = why;
    r.headers = std::move(headers);
    return r;
}

bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string("-.!%*_+`'~").find(c) != std::string::npos;
}

std::string trimmed(const struct pl& v) {
    size_t b = 0, e = v.l;
    while (b < e && (v.p[b] == ' ' || v.p[b] == '\t' || v.p[b] == '\r' || v.p[b] == '\n')) ++b;
    while (e > b && (v.p[e - 1] == ' ' || v.p[e - 1] == '\t' || v.p[e - 1] == '\r' || v.p[e - 1] == '\n')) --e;
    return std::string(v.p + b, e - b);
}

bool collect(const struct sip_hdr* hdr, const struct sip_msg* msg, void* arg) {
    (void)msg;
    static_cast<std::vector<std::string>*>(arg)->push_back(trimmed(hdr->val));
    return false;
}

std::vector<std::string> values(const struct sip_msg* msg, enum sip_hdrid id) {
    std::vector<std::string> out;
    sip_msg_hdr_apply(msg, true, id, &collect, &out);
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// One Accept entry, "type/subtype *(;param)": whether it admits application/sdp (q=0 refuses).
bool admitsSdp(const std::string& entry) {
    const std::string e = lower(entry);
    size_t semi = e.find(';');
    const std::string range = trimmed(e.substr(0, semi));
    if (range != "application/sdp" && range != "application/*" && range != "*/*") return false;
    while (semi != std::string::npos) {
        const size_t next = e.find(';', semi + 1);
        const std::string p = e.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1);
        const size_t eq = p.find('=');
        if (eq != std::string::npos && trimmed(p.substr(0, eq)) == "q") {
            const std::string q = trimmed(p.substr(eq + 1));
            if (!q.empty() && q.find_first_not_of("0.") == std::string::npos) return false;
        }
        semi = next;
    }
    return true;
}

}  // namespace

Refusal checkRequest(const struct sip_msg* msg) {
    if (!pl_isset(&msg->via.sentby)) return refuse(0, "", "no Via to answer to");
    const bool ack = !pl_strcmp(&msg->met, "ACK");
    const uint16_t bad = ack ? 0 : 400;

    if (!sip_msg_hdr(msg, SIP_HDR_FROM) || !sip_msg_hdr(msg, SIP_HDR_TO) || !pl_isset(&msg->callid) ||
        !sip_msg_hdr(msg, SIP_HDR_CSEQ))
        return refuse(bad, "Bad Request", "From, To, Call-ID or CSeq missing");
    for (enum sip_hdrid id : {SIP_HDR_FROM, SIP_HDR_TO, SIP_HDR_CALL_ID, SIP_HDR_CSEQ, SIP_HDR_MAX_FORWARDS,
                              SIP_HDR_CONTENT_TYPE})
        if (sip_msg_hdr_count(msg, id) > 1) return refuse(bad, "Bad Request", "a single-value header given twice");
    if (pl_cmp(&msg->cseq.met, &msg->met)) return refuse(bad, "Bad Request", "CSeq method not the request's");
    if (ack) return {};

    if (pl_strcasecmp(&msg->uri.scheme, "sip") && pl_strcasecmp(&msg->uri.scheme, "sips"))
        return refuse(416, "Unsupported URI Scheme", "Request-URI scheme not supported");

    // RFC 3261 8.2.2.3: every option the request requires is one this side does not have
    if (pl_strcmp(&msg->met, "CANCEL")) {
        std::string unsupported;
        for (const std::string& v : values(msg, SIP_HDR_REQUIRE)) {
            std::string tag;
            for (char c : v)
                if (isTokenChar(c)) tag.push_back(c);
            if (tag.empty()) continue;
            unsupported += (unsupported.empty() ? "" : ", ") + tag;
        }
        if (!unsupported.empty())
            return refuse(420, "Bad Extension", "Require option not supported", "Unsupported: " + unsupported + "\r\n");
    }

    if (!pl_strcmp(&msg->met, "INVITE")) {
        std::string sdp;
        if (findSdp(msg, sdp) == BodySdp::NotSdp)
            return refuse(415, "Unsupported Media Type", "body carries no session description", kAcceptHeader);
        // the answer to an INVITE carries a session description: the caller must take one
        if (sip_msg_hdr(msg, SIP_HDR_ACCEPT)) {
            bool admitted = false;
            for (const std::string& v : values(msg, SIP_HDR_ACCEPT)) admitted = admitted || admitsSdp(v);
            if (!admitted) return refuse(406, "Not Acceptable", "Accept admits no session description", kAcceptHeader);
        }
    }
    return {};
}

}  // namespace sipstack
