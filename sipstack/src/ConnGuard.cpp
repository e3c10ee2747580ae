/*
 * Finds accepted stream sockets by walking the process's descriptors, matches them to guarded
 * listeners by local address, and shuts down those that send no message in time, go quiet, or
 * exceed the per-address or total bound. An arrival wakes an epoll descriptor, which starts a 200
 * ms timer; each tick sweeps the descriptors and refreshes the connection table. The SIP trace
 * writes message times into the same table under the same key. Only the limits have a mutex, so
 * the table, the listener list and the timer need the loop thread or the stack lock.
 */
#include "ConnGuard.h"

#include <dirent.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DropLog.h"
#include "FdTable.h"
#include "InboundCheck.h"
#include "Log.h"
#include "MemoryTrim.h"
#include "Transports.h"
#include "sipstack/Inbound.hpp"

namespace sipstack {
namespace {

constexpr uint64_t kSweepMs = 200;
constexpr int kQuietSweeps = 5;  // sweeps after the last connection went, then the timer rests
constexpr unsigned kMaxTotal = 4096;

std::mutex limitsMutex;
InboundLimits limits;

struct Listener {
    struct sa laddr;
    bool tls;
};

struct Tracked {
    int fd = -1;
    // 0 marks an entry that operator[] has just created; assigned numbers start at 1 and rise with
    // age order.
    uint64_t seq = 0;
    uint64_t opened = 0;
    uint64_t lastMessage = 0;  // 0: none completed yet
    uint64_t lastTraffic = 0;
    struct sa peer {};
    bool tls = false;
    bool seen = false;
    // A shut entry stays until a sweep no longer finds its socket, so it is neither logged twice
    // nor counted against the bounds.
    bool shut = false;
};

std::vector<Listener> listeners;
std::map<std::string, Tracked> conns;
uint64_t nextSeq = 1;
struct tmr sweepTimer;
bool timerInit = false;
int sweepsLeft = 0;
bool sweepAlways = false;  // a listener could not be watched
// The guarded listening sockets, edge-triggered: libre's loop wakes us when a connection
// arrives, so the sweeps run only while there are connections to watch, not while idle.
int acceptWatch = -1;

// The sweep and the SIP trace must both pass local first and peer second, or one connection would
// get two entries.
std::string keyOf(const struct sa* local, const struct sa* peer) {
    std::string k;
    for (const struct sa* a : {local, peer}) {
        char ip[64] = "";
        sa_ntop(a, ip, sizeof ip);
        k += ip;
        k += '|';
        k += std::to_string(sa_port(a));
        k += '|';
    }
    return k;
}

// The listener whose accepted sockets have this local address (a listener on the any-address
// hands out sockets with the concrete one).
const Listener* listenerFor(const struct sa* local) {
    for (const auto& l : listeners)
        if (sa_af(&l.laddr) == sa_af(local) && sa_port(&l.laddr) == sa_port(local) &&
            (sa_is_any(&l.laddr) || sa_cmp(&l.laddr, local, SA_ADDR)))
            return &l;
    return nullptr;
}

bool localOf(int fd, struct sa* out) {
    sa_init(out, AF_UNSPEC);
    socklen_t len = sizeof out->u;
    if (getsockname(fd, &out->u.sa, &len) != 0) return false;
    out->len = len;
    // getsockname already fails for files and pipes; this drops sockets of other families, such as
    // Unix ones.
    return sa_af(out) == AF_INET || sa_af(out) == AF_INET6;
}

// Returns -1 on failure, which matches neither SOCK_STREAM nor the 0 and 1 that SO_ACCEPTCONN
// gives, so callers skip the descriptor.
int intOption(int fd, int opt) {
    int v = -1;
    socklen_t len = sizeof v;
    if (getsockopt(fd, SOL_SOCKET, opt, &v, &len) != 0) return -1;
    return v;
}

// Calls fn(fd, local) for every open descriptor that is an IP socket.
template <class Fn>
void forEachSocket(Fn fn) {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return;
    int own = dirfd(d);
    while (struct dirent* e = readdir(d)) {
        char* end = nullptr;
        long fd = strtol(e->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor of this directory listing
        // itself.
        if (end == e->d_name || *end || fd == own) continue;
        struct sa local;
        if (localOf(static_cast<int>(fd), &local)) fn(static_cast<int>(fd), local);
    }
    closedir(d);
}

InboundLimits resolved() {
    std::lock_guard<std::mutex> g(limitsMutex);
    InboundLimits l = limits;
    // A total of 0 means a quarter of the descriptor table, at most 4096: a table of 1024 gives
    // 256. A table below 4 would give 0, which the next line raises to 1.
    if (!l.total) l.total = std::min<unsigned>(kMaxTotal, static_cast<unsigned>(descriptorTableSize() / 4));
    if (!l.total) l.total = 1;
    if (!l.perAddress) l.perAddress = 1;
    return l;
}

void shut(Tracked& t, const char* reason) {
    if (t.shut || t.fd < 0) return;
    // Only shuts down and does not close: libre owns the descriptor, and closing it here would
    // free the number for reuse while libre still polls it.
    shutdown(t.fd, SHUT_RDWR);
    t.shut = true;
    logDrop(t.tls ? "TLS" : "TCP", &t.peer, reason, nullptr, 0);
}

void sweepConnections();

void onSweepTimer(void* arg) {
    (void)arg;
    sweepConnections();
    // While connections exist the countdown stays at 5; once the table is empty five more sweeps
    // run, about a second, before the timer rests.
    if (!conns.empty()) sweepsLeft = kQuietSweeps;
    else --sweepsLeft;
    if (!listeners.empty() && (sweepsLeft > 0 || sweepAlways)) tmr_start(&sweepTimer, kSweepMs, &onSweepTimer, nullptr);
}

void startSweeps() {
    sweepsLeft = kQuietSweeps;
    // A running timer is left alone, since restarting it on each arrival would let a steady stream
    // of arrivals postpone the sweep.
    if (!tmr_isrunning(&sweepTimer)) tmr_start(&sweepTimer, kSweepMs, &onSweepTimer, nullptr);
}

void onConnectionArriving(int flags, void* arg) {
    (void)flags;
    (void)arg;
    epoll_event ev[16];
    // Collects the pending events without waiting, 16 at a time; accepting is left to libre.
    // Events left behind would keep this epoll descriptor readable and wake the loop again.
    while (epoll_wait(acceptWatch, ev, 16, 0) > 0) {
    }
    startSweeps();
}

void sweepConnections() {
    if (listeners.empty()) return;
    uint64_t now = tmr_jiffies();
    // Entries not marked again by the walk below have lost their socket and are erased after it.
    for (auto& c : conns) c.second.seen = false;
    forEachSocket([&](int fd, const struct sa& local) {
        const Listener* l = listenerFor(&local);
        // Leaves out datagram sockets on the same port and the listening sockets themselves.
        if (!l || intOption(fd, SO_TYPE) != SOCK_STREAM || intOption(fd, SO_ACCEPTCONN) != 0) return;
        struct sa peer;
        sa_init(&peer, AF_UNSPEC);
        socklen_t len = sizeof peer.u;
        if (getpeername(fd, &peer.u.sa, &len) != 0) return;
        peer.len = len;
        Tracked& t = conns[keyOf(&local, &peer)];
        if (!t.seq) {
            t.seq = nextSeq++;
            t.opened = now;
            t.peer = peer;
            t.tls = l->tls;
            noteInboundWork();
        }
        // The same address pair on another descriptor is a new socket, so the old shut mark must
        // not exempt it from the bounds.
        if (t.fd != fd) t.shut = false;
        t.fd = fd;
        t.seen = true;
    });
    for (auto it = conns.begin(); it != conns.end();)
        it = it->second.seen ? std::next(it) : conns.erase(it);

    InboundLimits lim = resolved();
    std::vector<Tracked*> open;
    for (auto& c : conns) {
        Tracked& t = c.second;
        if (t.shut) continue;
        // Only received messages set lastMessage, so a connection we merely sent on still has to
        // meet the first-message deadline.
        if (!t.lastMessage && now - t.opened > lim.firstMessageMs)
            shut(t, "no complete SIP message in time");
        else if (t.lastMessage && now - t.lastTraffic > lim.idleMs)
            shut(t, "no SIP traffic for too long");
        else
            open.push_back(&t);
    }
    // oldest first: the per-address cap keeps an address's established connections and
    // refuses its newest
    std::sort(open.begin(), open.end(), [](const Tracked* a, const Tracked* b) { return a->seq < b->seq; });
    std::map<std::string, unsigned> perAddress;
    std::vector<Tracked*> kept;
    for (Tracked* t : open) {
        char ip[64] = "";
        sa_ntop(&t->peer, ip, sizeof ip);
        // Counted by address without port. With a cap of 2 and connections numbered 4, 7 and 9
        // from one address, 9 is shut.
        unsigned& n = perAddress[ip];
        if (n >= lim.perAddress) {
            shut(*t, "too many connections from this address");
        } else {
            ++n;
            kept.push_back(t);
        }
    }
    // at the total bound the connections idle longest make room, so that connections parked
    // by others never keep a new client out
    if (kept.size() <= lim.total) return;
    // A connection without traffic yet counts as idle since it was opened.
    auto idleSince = [](const Tracked* t) { return t->lastTraffic ? t->lastTraffic : t->opened; };
    size_t excess = kept.size() - lim.total;
    // Only the front needs ordering: 260 kept at a total of 256 sorts the 4 idlest forward, and
    // those are shut. Equal times fall back to age, which keeps the order strict.
    std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(excess), kept.end(),
                      [&](const Tracked* a, const Tracked* b) {
                          return idleSince(a) != idleSince(b) ? idleSince(a) < idleSince(b) : a->seq < b->seq;
                      });
    for (size_t i = 0; i < excess; ++i) shut(*kept[i], "idle longest at the connection bound");
}

}  // namespace

void setInboundLimits(const InboundLimits& l) {
    std::lock_guard<std::mutex> g(limitsMutex);
    // Zeros are stored as given and resolved at each read, so the derived total follows the
    // descriptor table's size.
    limits = l;
}

InboundLimits inboundLimits() { return resolved(); }

void watchTransport(pj::TransportId id) {
    pj::TransportInfo info = transportInfo(id);
    size_t colon = info.localName.rfind(':');  // "ip:port", an IPv6 address unbracketed
    struct sa laddr;
    if (colon == std::string::npos ||
        sa_set_str(&laddr, info.localName.substr(0, colon).c_str(),
                   static_cast<uint16_t>(atoi(info.localName.c_str() + colon + 1))) != 0) {
        SLOG(2, "inbound", "transport %d (%s) left unguarded", id, info.localName.c_str());
        return;
    }
    if (info.type == pj::PJSIP_TRANSPORT_UDP)
        watchUdpTransport(&laddr);
    else
        guardListener(&laddr, info.type == pj::PJSIP_TRANSPORT_TLS);
}

void guardListener(const struct sa* laddr, bool tls) {
    listeners.push_back({*laddr, tls});
    if (acceptWatch < 0) {
        acceptWatch = epoll_create1(EPOLL_CLOEXEC);
        // If libre cannot poll the epoll descriptor it is given up, no listener counts as watched,
        // and sweeping goes on permanently instead.
        if (acceptWatch >= 0 && fd_listen(acceptWatch, FD_READ, &onConnectionArriving, nullptr) != 0) {
            close(acceptWatch);
            acceptWatch = -1;
        }
    }
    bool watched = false;
    forEachSocket([&](int fd, const struct sa& local) {
        if (sa_cmp(&local, laddr, SA_ALL) && intOption(fd, SO_TYPE) == SOCK_STREAM &&
            intOption(fd, SO_ACCEPTCONN) == 1) {
            // On a socket already listening this changes just the backlog.
            listen(fd, SOMAXCONN);
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLET;
            ev.data.fd = fd;
            if (acceptWatch >= 0 && epoll_ctl(acceptWatch, EPOLL_CTL_ADD, fd, &ev) == 0) watched = true;
        }
    });
    if (!watched) SLOG(2, "inbound", "listener not watched for arrivals: the guard sweeps all the time");
    // Initialised once for the process: a second guarded listener may find the timer running, and
    // initialising it again would corrupt libre's timer list.
    if (!timerInit) {
        tmr_init(&sweepTimer);
        timerInit = true;
    }
    if (!watched) sweepAlways = true;
    startSweeps();
}

void noteSipTraffic(bool tx, enum sip_transp tp, const struct sa* src, const struct sa* dst) {
    if ((tp != SIP_TRANSP_TCP && tp != SIP_TRANSP_TLS) || listeners.empty()) return;
    const struct sa* local = tx ? src : dst;
    const struct sa* peer = tx ? dst : src;
    if (!local || !peer || !listenerFor(local)) return;  // a connection the stack opened
    uint64_t now = tmr_jiffies();
    // A message can precede the first sweep that sees its socket; the entry then holds the times,
    // and its fd stays -1 until that sweep.
    Tracked& t = conns[keyOf(local, peer)];
    if (!t.seq) {
        t.seq = nextSeq++;
        t.opened = now;
        t.peer = *peer;
        t.tls = tp == SIP_TRANSP_TLS;
    }
    if (!tx) t.lastMessage = now;
    t.lastTraffic = now;
}

void connGuardReset() {
    if (timerInit) tmr_cancel(&sweepTimer);
    if (acceptWatch >= 0) {
        // libre must stop polling the descriptor before it is closed, as the kernel may hand the
        // number out again at once.
        fd_close(acceptWatch);
        close(acceptWatch);
        acceptWatch = -1;
    }
    sweepAlways = false;
    listeners.clear();
    conns.clear();
}

}  // namespace sipstack
