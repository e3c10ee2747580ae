#include "InboundCheck.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "ClearTextGuard.h"
#include "DropLog.h"
#include "Log.h"
#include "RawAnswer.h"
#include "Re.h"
#include "RequestCheck.h"
#include "SipDecode.h"
#include "Stack.h"

namespace sipstack {
namespace {

// the made branch: prefix and 16 hex digits (no "z9hG4bK": it is no RFC 3261 branch)
constexpr char kMadePrefix[] = "vl2543-";
constexpr size_t kMadePrefixLen = sizeof kMadePrefix - 1;
constexpr size_t kMadeHexLen = 16;
constexpr int kHelperLayer = -100;  // below anything else on the socket: sees datagrams first
constexpr uint64_t kClosingKeepMs = 5000;
constexpr size_t kMaxDatagram = 65535;  // libre reads 8 KiB of a datagram unless told

std::set<std::string> pendingProbes;  // Call-IDs of probes sent, not yet seen
std::set<struct udp_sock*> hooked;

struct Closing {
    const struct tcp_conn* tc;
    struct sa peer;
    uint64_t until;
};
std::vector<Closing> closing;  // stream connections shut after a framing error

// --- Content-Length -------------------------------------------------------------------

struct LengthScan {
    bool bad = false;
    bool seen = false;
    uint64_t value = 0;
};

bool scanLength(const struct sip_hdr* hdr, const struct sip_msg* msg, void* arg) {
    (void)msg;
    auto* s = static_cast<LengthScan*>(arg);
    const struct pl& v = hdr->val;
    uint64_t n = 0;
    bool ok = v.l > 0 && v.l <= 10;
    for (size_t i = 0; ok && i < v.l; ++i) {
        if (v.p[i] < '0' || v.p[i] > '9') ok = false;
        else n = n * 10 + static_cast<uint64_t>(v.p[i] - '0');
    }
    if (!ok || n > kMaxBodyBytes || (s->seen && n != s->value)) {
        s->bad = true;
        return true;  // stop
    }
    s->seen = true;
    s->value = n;
    return false;
}

// --- made branches ----------------------------------------------------------------------

bool ieq(const char* p, size_t n, const char* word) {
    return strlen(word) == n && strncasecmp(p, word, n) == 0;
}

void trimmed(const char*& p, size_t& n) {
    while (n && (*p == ' ' || *p == '\t')) { ++p; --n; }
    while (n && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r')) --n;
}

uint64_t fnv(uint64_t h, const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(p[i]);
        h *= 1099511628211ull;
    }
    h ^= 0x1f;  // field separator
    return h * 1099511628211ull;
}

uint64_t fnvPl(uint64_t h, const struct pl& pl) { return fnv(h, pl.p, pl.l); }

// --- the UDP helper ------------------------------------------------------------------------

const char* decodeReason(int err) {
    return err == ENODATA ? "header section not terminated" : "not a SIP message the parser accepts";
}

// A datagram libre cannot parse that still gets an answer (RawAnswer.h): sent back to where it
// came from; true when one went out.
bool answerRaw(struct udp_sock* us, const struct sa* src, const std::string& text) {
    const char* why = "";
    const std::string answer = rawAnswer(text, &why);
    if (answer.empty()) return false;
    struct mbuf* mb = mbuf_alloc(answer.size());
    if (!mb) return false;
    mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
    mb->pos = 0;
    // logged before the answer leaves, so whoever reads the answer finds the line already there
    logDrop("UDP", src, why, text.data(), text.size());
    const int err = udp_send(us, src, mb);
    mem_deref(mb);
    return !err;
}

bool udpReceive(struct sa* src, struct mbuf* mb, void* arg) {
    size_t len = mbuf_get_left(mb);
    const uint8_t* p = mbuf_buf(mb);
    // keep-alives and STUN (its magic cookie) are libre's own business; anything else it cannot
    // parse is refused here, since libre's SIP receiver would write its complaint to stderr
    bool stun = len >= 20 && p[0] < 0x40 && p[4] == 0x21 && p[5] == 0x12 && p[6] == 0xA4 && p[7] == 0x42;
    if (len <= 4 || stun) return false;
    struct mbuf* copy = mbuf_alloc(len);
    if (!copy) return false;
    mbuf_write_mem(copy, p, len);
    copy->pos = 0;
    struct sip_msg* msg = nullptr;
    int err = sip_msg_decode(&msg, copy);
    bool taken = false;
    if (err) {
        std::string text(reinterpret_cast<const char*>(p), len);
        if (addMadeBranch(text)) {
            size_t start = mb->pos;
            mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(text.data()), text.size());
            mb->end = start + text.size();
            mb->pos = start;
            char ip[64] = "";
            sa_ntop(src, ip, sizeof ip);
            SLOG(5, "inbound", "request with a branchless top Via from %s:%u gets a branch of its own", ip,
                 sa_port(src));
        } else {
            if (!answerRaw(static_cast<struct udp_sock*>(arg), src, text))
                logDrop("UDP", src, decodeReason(err), reinterpret_cast<const char*>(p), len);
            taken = true;
        }
    } else if (!msg->req) {
        // responses reach the client transactions before any listener: refuse them here
        if (const char* why = lengthProblem(msg, false)) {
            logDrop("UDP", src, why, reinterpret_cast<const char*>(p), len);
            taken = true;
        }
    }
    mem_deref(msg);
    mem_deref(copy);
    return taken;
}

bool udpSend(int* err, struct sa* dst, struct mbuf* mb, void* arg) {
    (void)dst;
    (void)arg;
    size_t len = mbuf_get_left(mb);
    const uint8_t* p = mbuf_buf(mb);
    if (keptOffUdp(p, len)) {
        *err = EPROTONOSUPPORT;
        return true;
    }
    if (len < 8 || memcmp(p, "SIP/2.0 ", 8) != 0) return false;
    if (!memmem(p, len, kMadePrefix, kMadePrefixLen)) return false;
    std::string text(reinterpret_cast<const char*>(p), len);
    if (!removeMadeBranch(text)) return false;
    size_t start = mb->pos;
    memcpy(mb->buf + start, text.data(), text.size());  // shorter than before
    mb->end = start + text.size();
    return false;
}

void hookSocket(struct udp_sock* us) {
    if (!us || hooked.count(us) || udp_helper_find(us, kHelperLayer)) return;
    struct udp_helper* uh = nullptr;  // owned by the socket from here on
    if (udp_register_helper(&uh, us, kHelperLayer, &udpSend, &udpReceive, us)) {
        SLOG(2, "inbound", "checks on a UDP transport could not be hooked");
        return;
    }
    udp_rxsz_set(us, kMaxDatagram);
    hooked.insert(us);
}

// --- stream connections -------------------------------------------------------------------

bool isClosing(const struct sip_msg* msg) {
    const struct tcp_conn* tc = sip_msg_tcpconn(msg);
    uint64_t now = tmr_jiffies();
    bool found = false;
    for (auto it = closing.begin(); it != closing.end();) {
        if (it->until <= now) {
            it = closing.erase(it);
            continue;
        }
        if (it->tc == tc && sa_cmp(&it->peer, &msg->src, SA_ALL)) found = true;
        ++it;
    }
    return found;
}

// The 400 already went out; the shutdown makes libre read the end of the stream and close it.
void closeStream(const struct sip_msg* msg) {
    struct tcp_conn* tc = sip_msg_tcpconn(msg);
    int fd = tc ? tcp_conn_fd(tc) : -1;
    if (fd < 0) return;
    shutdown(fd, SHUT_RDWR);
    closing.push_back({tc, msg->src, tmr_jiffies() + kClosingKeepMs});
}

const char* firstLine(const struct sip_msg* msg) { return msg->req ? msg->met.p : msg->ver.p; }

size_t shownLength(const struct sip_msg* msg) {
    const char* start = firstLine(msg);
    if (!start || !msg->mb) return 0;
    const char* end = reinterpret_cast<const char*>(msg->mb->buf + msg->mb->end);
    return end > start ? static_cast<size_t>(end - start) : 0;
}

}  // namespace

const char* lengthProblem(const struct sip_msg* msg, bool stream) {
    LengthScan s;
    sip_msg_hdr_apply(msg, true, SIP_HDR_CONTENT_LENGTH, &scanLength, &s);
    if (s.bad) return "Content-Length not a decimal number within the message-size bound";
    if (!stream && s.seen && msg->mb && s.value > mbuf_get_left(msg->mb))
        return "Content-Length beyond the datagram";
    return nullptr;
}

bool addMadeBranch(std::string& text) {
    size_t eol = text.find('\n');
    if (eol == std::string::npos) return false;
    size_t pos = eol + 1;
    size_t valueStart = 0, valueEnd = 0;
    bool found = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) return false;
        const char* line = text.data() + pos;
        size_t n = end - pos;
        if (n == 0 || (n == 1 && line[0] == '\r')) return false;  // end of headers, no Via
        const char* colon = static_cast<const char*>(memchr(line, ':', n));
        if (colon && line[0] != ' ' && line[0] != '\t') {
            const char* name = line;
            size_t nl = static_cast<size_t>(colon - line);
            trimmed(name, nl);
            if (ieq(name, nl, "via") || ieq(name, nl, "v")) {
                // a folded top Via is left alone
                if (end + 1 < text.size() && (text[end + 1] == ' ' || text[end + 1] == '\t')) return false;
                valueStart = static_cast<size_t>(colon - text.data()) + 1;
                valueEnd = end;
                found = true;
                break;
            }
        }
        pos = end + 1;
    }
    if (!found) return false;
    std::string value = text.substr(valueStart, valueEnd - valueStart);
    if (value.find('"') != std::string::npos) return false;
    size_t comma = value.find(',');
    size_t firstLen = comma == std::string::npos ? value.size() : comma;
    while (firstLen && (value[firstLen - 1] == ' ' || value[firstLen - 1] == '\t' || value[firstLen - 1] == '\r'))
        --firstLen;
    std::string first = value.substr(0, firstLen);
    // a branch present: the fault is elsewhere
    for (size_t semi = first.find(';'); semi != std::string::npos; semi = first.find(';', semi + 1)) {
        size_t nameEnd = first.find_first_of(";=", semi + 1);
        const char* pn = first.data() + semi + 1;
        size_t pl = (nameEnd == std::string::npos ? first.size() : nameEnd) - (semi + 1);
        trimmed(pn, pl);
        if (ieq(pn, pl, "branch")) return false;
    }
    std::string param = std::string(";branch=") + kMadePrefix + std::string(kMadeHexLen, '0');
    size_t insertAt = valueStart + firstLen;
    std::string out = text;
    out.insert(insertAt, param);

    struct sip_msg* msg = decodeSipMessage(out);
    bool ok = msg && msg->req && pl_isset(&msg->via.branch);
    if (ok) {
        // RFC 3261 17.2.3: Request-URI, From tag, Call-ID, CSeq number and top Via; neither the
        // To tag nor the method, so that the ACK or CANCEL of an INVITE gets the INVITE's branch
        uint64_t h = 14695981039346656037ull;
        h = fnvPl(h, msg->ruri);
        h = fnvPl(h, msg->from.tag);
        h = fnvPl(h, msg->callid);
        h = fnv(h, reinterpret_cast<const char*>(&msg->cseq.num), sizeof msg->cseq.num);
        h = fnv(h, first.data(), first.size());
        char hex[kMadeHexLen + 1];
        snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
        out.replace(insertAt + param.size() - kMadeHexLen, kMadeHexLen, hex);
        text.swap(out);
    }
    mem_deref(msg);
    return ok;
}

bool removeMadeBranch(std::string& text) {
    // only in the top Via line, where addMadeBranch put it
    size_t pos = text.find('\n');
    while (pos != std::string::npos && ++pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const char* line = text.data() + pos;
        size_t n = end - pos;
        if (n == 0 || (n == 1 && line[0] == '\r')) return false;
        const char* colon = static_cast<const char*>(memchr(line, ':', n));
        const char* name = line;
        size_t nl = colon ? static_cast<size_t>(colon - line) : 0;
        trimmed(name, nl);
        if (colon && line[0] != ' ' && line[0] != '\t' && (ieq(name, nl, "via") || ieq(name, nl, "v"))) {
            std::string needle = std::string(";branch=") + kMadePrefix;
            for (size_t at = text.find(needle, pos); at != std::string::npos && at < end;
                 at = text.find(needle, at + 1)) {
                size_t len = needle.size() + kMadeHexLen;
                if (at + len > end) break;
                bool hex = true;
                for (size_t i = at + needle.size(); i < at + len; ++i)
                    if (!isxdigit(static_cast<unsigned char>(text[i]))) hex = false;
                if (!hex) continue;
                text.erase(at, len);
                return true;
            }
            return false;
        }
        pos = end;
    }
    return false;
}

bool inboundCheck(const struct sip_msg* msg) {
    bool stream = msg->tp != SIP_TRANSP_UDP;
    if (!stream && !pendingProbes.empty()) {
        auto it = pendingProbes.find(std::string(msg->callid.p, msg->callid.l));
        if (it != pendingProbes.end()) {
            pendingProbes.erase(it);
            hookSocket(static_cast<struct udp_sock*>(msg->sock));
            return true;
        }
    }
    if (!stream && msg->sock) hookSocket(static_cast<struct udp_sock*>(msg->sock));  // probe lost
    const char* tp = sip_transp_name(msg->tp);
    if (stream && !closing.empty() && isClosing(msg)) {
        logDrop(tp, &msg->src, "connection closing after a framing error", firstLine(msg), shownLength(msg));
        return true;
    }
    const char* why = lengthProblem(msg, stream);
    if (why) {
        logDrop(tp, &msg->src, why, firstLine(msg), shownLength(msg));
        if (msg->req) sip_reply(stack().sip, msg, 400, "Bad Request");  // never to an ACK
        if (stream) closeStream(msg);
        return true;
    }
    if (!msg->req) return false;
    // answered here and taken no further; a stream stays open, its framing being sound
    const Refusal r = checkRequest(msg);
    if (!r.refused) return false;
    logDrop(tp, &msg->src, r.why, firstLine(msg), shownLength(msg));
    if (r.code) sip_replyf(stack().sip, msg, r.code, r.reason, "%sContent-Length: 0\r\n\r\n", r.headers.c_str());
    return true;
}

void watchUdpTransport(const struct sa* laddr) {
    char nonce[40];
    snprintf(nonce, sizeof nonce, "vl-probe-%016llx", static_cast<unsigned long long>(rand_u64()));
    int fd = socket(sa_af(laddr), SOCK_DGRAM, 0);
    if (fd < 0) return;
    struct sa from = *laddr;
    sa_set_port(&from, 0);
    struct sa me;
    sa_init(&me, sa_af(laddr));
    socklen_t len = sizeof me.u;
    if (bind(fd, &from.u.sa, from.len) != 0 || getsockname(fd, &me.u.sa, &len) != 0) {
        close(fd);
        return;
    }
    me.len = len;
    char text[600];
    int n = re_snprintf(text, sizeof text,
                        "OPTIONS sip:probe@%J SIP/2.0\r\n"
                        "Via: SIP/2.0/UDP %J;branch=z9hG4bK-%s\r\n"
                        "Max-Forwards: 0\r\n"
                        "To: <sip:probe@%J>\r\n"
                        "From: <sip:probe@%J>;tag=%s\r\n"
                        "Call-ID: %s\r\n"
                        "CSeq: 1 OPTIONS\r\n"
                        "Content-Length: 0\r\n\r\n",
                        laddr, &me, nonce, laddr, laddr, nonce, nonce);
    if (n > 0) {
        pendingProbes.insert(nonce);
        if (sendto(fd, text, static_cast<size_t>(n), 0, &laddr->u.sa, laddr->len) < 0) pendingProbes.erase(nonce);
    }
    close(fd);
}

void inboundCheckReset() {
    pendingProbes.clear();
    hooked.clear();
    closing.clear();
}

}  // namespace sipstack
