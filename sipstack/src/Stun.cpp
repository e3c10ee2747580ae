// STUN servers: "host[:port]" resolved to addresses and, when asked, each checked with a
// binding request; a server that does not answer is left out.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <array>
#include <cstring>

#include "Internal.h"
#include "Log.h"
#include "Re.h"
#include "sipstack/Error.hpp"

namespace sipstack {
namespace {

// Turns configured server texts into "ip:port" strings for the callers. resolveStunServers parses
// each text, drops with a log line those that do not resolve, and on request lets checkServers
// drop those that stay silent. Addresses, names and answer flags are parallel vectors, so an index
// means the same server in each. The work runs in the calling thread: name lookup blocks, and the
// check adds up to about 2.5 s. An exception is raised when no server resolves or none is left.
constexpr uint16_t kStunPort = 3478;

// Tries the cheapest reading first: address with port, then bare address, then a name lookup. The
// libre calls return 0 on success, hence the negations. False means blank text or a name that did
// not resolve.
bool parseServer(const std::string& text, struct sa* out) {
    std::string s = text;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return false;
    s = s.substr(b);
    if (!sa_decode(out, s.c_str(), s.size())) return true;               // ip:port, [v6]:port
    if (!sa_set_str(out, s.c_str(), kStunPort)) return true;             // bare ip
    // a host name: resolve it (numeric text never gets here)
    std::string host = s, port = std::to_string(kStunPort);
    size_t colon = s.rfind(':');
    // Splits only at a single colon: "host:3479" gives "host" and "3479", while text with several
    // colons stays whole and keeps port 3478.
    if (colon != std::string::npos && s.find(':') == colon) {
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
    }
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) || !res) return false;
    // Only the first address of the lookup is used. It is copied into out before the list that
    // holds it is freed.
    bool ok = !sa_set_sa(out, res->ai_addr);
    freeaddrinfo(res);
    return ok;
}

// Sends binding requests to every server at once and keeps those that answer.
std::vector<bool> checkServers(const std::vector<struct sa>& servers) {
    std::vector<bool> answered(servers.size(), false);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Without a socket no server counts as answered, which the caller reports as a timeout.
    if (fd < 0) return answered;
    // One transaction id per list entry, kept over all resends, so a late answer to an earlier
    // request still counts and a server listed twice is matched separately.
    std::vector<std::array<uint8_t, 12>> tids(servers.size());
    auto sendAll = [&] {
        for (size_t i = 0; i < servers.size(); ++i) {
            // Resends go only to servers still silent. The socket is IPv4, so entries of another
            // family are not asked.
            if (answered[i] || sa_af(&servers[i]) != AF_INET) continue;
            struct mbuf* mb = mbuf_alloc(64);
            if (!mb) continue;
            if (!stun_msg_encode(mb, STUN_METHOD_BINDING, STUN_CLASS_REQUEST, tids[i].data(), nullptr, nullptr, 0,
                                 false, 0x00, 0))
                sendto(fd, mb->buf, mb->end, 0, &servers[i].u.sa, servers[i].len);
            mem_deref(mb);
        }
    };
    for (auto& t : tids) rand_bytes(t.data(), t.size());
    auto start = std::chrono::steady_clock::now();
    // Send times in ms since the start. A server that misses the request at 0 is asked again at
    // 250, 750 and 1500, then has until 2500 to answer.
    const int resendMs[] = {0, 250, 750, 1500};
    size_t nextSend = 0;
    for (;;) {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= 2500) break;
        if (nextSend < 4 && elapsed >= resendMs[nextSend]) {
            sendAll();
            ++nextSend;
        }
        bool all = true;
        for (bool a : answered) all = all && a;
        if (all) break;
        struct pollfd p {fd, POLLIN, 0};
        // The 50 ms limit brings the loop back to the resend times and the deadline even when
        // nothing arrives.
        if (poll(&p, 1, 50) <= 0) continue;
        uint8_t buf[1500];
        struct sa from;
        sa_init(&from, AF_INET);
        socklen_t flen = sizeof from.u;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, &from.u.sa, &flen);
        // A STUN header is 20 bytes, so anything shorter cannot be an answer.
        if (n < 20) continue;
        struct mbuf* mb = mbuf_alloc(static_cast<size_t>(n));
        if (!mb) continue;
        mbuf_write_mem(mb, buf, static_cast<size_t>(n));
        // Writing moved the position to the end; decoding reads from the position, so it goes back
        // to the start.
        mb->pos = 0;
        struct stun_msg* msg = nullptr;
        int derr = stun_msg_decode(&msg, mb, nullptr);
        mem_deref(mb);
        if (derr) continue;
        for (size_t i = 0; i < servers.size(); ++i) {
            // Matching is by transaction id, not by sender address, and an error response does not
            // count as an answer.
            if (!answered[i] && stun_msg_class(msg) == STUN_CLASS_SUCCESS_RESP &&
                !memcmp(stun_msg_tid(msg), tids[i].data(), 12))
                answered[i] = true;
        }
        mem_deref(msg);
    }
    close(fd);
    return answered;
}

}  // namespace

std::vector<std::string> resolveStunServers(const pj::StringVector& servers, bool check) {
    const char* title = "Endpoint::natUpdateStunServers()";
    std::vector<struct sa> addrs;
    std::vector<std::string> names;
    for (const auto& s : servers) {
        struct sa a;
        if (parseServer(s, &a)) {
            addrs.push_back(a);
            names.push_back(s);
        } else {
            SLOG(2, "pjsua_core.c", "STUN server \"%s\" cannot be resolved", s.c_str());
        }
    }
    if (addrs.empty()) PJSUA2_RAISE_ERROR(PJ_ERESOLVE, title, "no STUN server could be resolved");
    // Without the check every resolved server counts as good.
    std::vector<bool> ok(addrs.size(), true);
    if (check) ok = checkServers(addrs);
    std::vector<std::string> out;
    for (size_t i = 0; i < addrs.size(); ++i) {
        char ip[64] = "";
        sa_ntop(&addrs[i], ip, sizeof ip);
        std::string text = std::string(ip) + ":" + std::to_string(sa_port(&addrs[i]));
        if (ok[i]) {
            out.push_back(text);
            SLOG(4, "pjsua_core.c", "STUN server %s at %s", names[i].c_str(), text.c_str());
        } else {
            SLOG(2, "pjsua_core.c", "STUN server %s (%s) does not answer", names[i].c_str(), text.c_str());
        }
    }
    if (out.empty()) PJSUA2_RAISE_ERROR(PJ_ETIMEDOUT, title, "no STUN server answered");
    return out;
}

}  // namespace sipstack
