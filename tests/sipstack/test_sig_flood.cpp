// A flood of hostile TCP connections against the stack's TCP transport: idle ones, ones that
// send only keep-alive CRLFs, ones stuck in half a header, too many from one address, and ones
// that sent a message and then only keep-alives. New clients are still served, and after the
// bounds every hostile connection is gone while the stack's own connection to its registrar stays.
// At the total bound, the connection idle longest makes room for a new one. And a flood of
// garbage datagrams: nothing on stderr, and the log within its rate.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FloodTestUtil.h"
#include "Kamailio.h"
#include "Process.h"
#include "RawSip.h"
#include "SigTestUtil.h"
#include "pjsua-lib/pjsua.h"
#include "sipstack/Inbound.hpp"
#include "WaitUntil.h"

using sigtest::connectFrom;
using sigtest::openDescriptors;
using vorlane::test::statusOf;
using vorlane::test::waitUntil;

namespace {

// A TCP transport on 127.0.0.1 and mod, answering NOTIFY, registered; the transport's port,
// 0 when the module could not be registered.
uint16_t tcpWithNotifies(pj::Endpoint& ep, pjsip_module& mod) {
    pj::TransportConfig tc;
    tc.boundAddress = "127.0.0.1";
    std::string name = ep.transportGetInfo(ep.transportCreate(pj::PJSIP_TRANSPORT_TCP, tc)).localName;
    sigtest::answeredNotifies = 0;
    if (pjsip_endpt_register_module(pjsua_get_pjsip_endpt(), &mod) != PJ_SUCCESS) return 0;
    return static_cast<uint16_t>(std::stoi(name.substr(name.rfind(':') + 1)));
}

// A hostile connection, and whether the stack has closed it.
struct Hostile {
    int fd = -1;
    bool closed = false;
};

// Marks connections the stack closed (end of stream or reset); returns how many are closed.
size_t pollClosed(std::vector<Hostile>& hs) {
    size_t n = 0;
    for (auto& h : hs) {
        if (!h.closed) {
            char buf[512];
            for (;;) {
                ssize_t r = recv(h.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (r > 0) continue;  // answers to keep-alives
                if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) h.closed = true;
                break;
            }
        }
        n += h.closed;
    }
    return n;
}

bool allConnected(std::vector<Hostile>& hs, int timeoutMs) {
    return waitUntil([&] {
        for (auto& h : hs) {
            pollfd p{h.fd, POLLOUT, 0};
            if (poll(&p, 1, 0) != 1 || (p.revents & POLLERR)) return false;
        }
        return true;
    }, timeoutMs, 50);
}

void sendAll(std::vector<Hostile>& hs, const std::string& text) {
    for (auto& h : hs) ::send(h.fd, text.data(), text.size(), MSG_NOSIGNAL);
}

bool hasConnectionTo(uint16_t port) {
    bool found = false;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (struct dirent* e = readdir(d)) {
            int fd = atoi(e->d_name);
            sockaddr_in a{};
            socklen_t len = sizeof a;
            if (e->d_name[0] != '.' && getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
                a.sin_family == AF_INET && ntohs(a.sin_port) == port)
                found = true;
        }
        closedir(d);
    }
    return found;
}

std::string notifyText(uint16_t lport, const std::string& id) {
    return "NOTIFY sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:" + std::to_string(lport) +
           ";branch=z9hG4bK-" + id + "\r\nFrom: <sip:mwi@127.0.0.1>;tag=" + id +
           "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: flood-" + id +
           "\r\nCSeq: 1 NOTIFY\r\nMax-Forwards: 70\r\nEvent: message-summary\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace

TEST(ConnectionFlood, NewClientsServedAndHostileConnectionsExpire) {
    struct rlimit rl {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    ASSERT_GE(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < 6000) GTEST_SKIP() << "descriptor limit " << rl.rlim_cur << " too low for the flood";

    vorlane::test::Kamailio k;
    ASSERT_TRUE(k.ok()) << k.error();
    sipstack::InboundLimits lim;
    lim.firstMessageMs = 10000;  // room for setting the flood up on a loaded machine
    lim.idleMs = 14000;
    sipstack::setInboundLimits(lim);

    pj::Endpoint ep;
    sigtest::startEndpoint(ep);
    pjsip_module mod = sigtest::notifyModule("mod-flood-notify");
    uint16_t port = tcpWithNotifies(ep, mod);
    ASSERT_NE(port, 0);
    int fdsAtStart = openDescriptors();

    // 2,000 from 100 addresses (20 each: within the per-address cap), in three kinds
    std::vector<Hostile> idle, crlf, half;
    for (int a = 0; a < 100; ++a) {
        std::string src = "127.0.1." + std::to_string(a + 1);
        for (int j = 0; j < 20; ++j) {
            int fd = connectFrom(src.c_str(), port);
            ASSERT_GE(fd, 0) << strerror(errno);
            (j % 3 == 0 ? idle : j % 3 == 1 ? crlf : half).push_back({fd});
        }
    }
    // 40 from one address: the newest 8 beyond the cap of 32 are refused
    std::vector<Hostile> crowd;
    for (int j = 0; j < 40; ++j) {
        crowd.push_back({connectFrom("127.0.2.1", port)});
        ASSERT_GE(crowd.back().fd, 0);
    }
    // and 10 that sent a message, then keep only keep-alives going
    std::vector<Hostile> talkers;
    for (int j = 0; j < 10; ++j) {
        talkers.push_back({connectFrom("127.0.3.1", port)});
        ASSERT_GE(talkers.back().fd, 0);
    }
    ASSERT_TRUE(allConnected(idle, 20000));
    ASSERT_TRUE(allConnected(crlf, 20000));
    ASSERT_TRUE(allConnected(half, 20000));
    ASSERT_TRUE(allConnected(crowd, 20000));
    ASSERT_TRUE(allConnected(talkers, 20000));
    sendAll(crlf, "\r\n\r\n");
    sendAll(half, "NOTIFY sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:9;bra");
    for (size_t j = 0; j < talkers.size(); ++j) {
        std::string n = notifyText(9, "talk" + std::to_string(j));
        ::send(talkers[j].fd, n.data(), n.size(), MSG_NOSIGNAL);
    }
    ASSERT_TRUE(waitUntil([&] { return sigtest::answeredNotifies.load() == 10; }, 5000, 20));

    ASSERT_TRUE(waitUntil([&] { return pollClosed(crowd) >= 8; }, 4000, 50));
    EXPECT_EQ(pollClosed(crowd), 8u);
    EXPECT_EQ(pollClosed(idle) + pollClosed(crlf) + pollClosed(half), 0u);

    // a new client registers through kamailio over TCP...
    sigtest::RecordingAccount acc;
    acc.create(sigtest::accountConfig("alice", k.uri("tcp")));
    auto r = acc.waitReports(1, 10000);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 200) << r[0].reason;
    // ...and a NOTIFY over a new TCP connection is answered
    {
        vorlane::test::RawSip t(true);
        auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(t.send(port, notifyText(t.localPort(), "fresh")));
        std::string answer = t.receive(3000);
        EXPECT_EQ(statusOf(answer), 200);
        printf("NOTIFY over a new connection answered in %lld ms\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - sent).count()));
    }

    // after the first-message bound every connection without a message is gone; the talkers,
    // whose keep-alives are answered, go after the idle bound
    auto keepAlive = [&] {
        sendAll(talkers, "\r\n\r\n");
        return false;
    };
    ASSERT_TRUE(waitUntil([&] {
        keepAlive();
        return pollClosed(idle) == idle.size() && pollClosed(crlf) == crlf.size() &&
               pollClosed(half) == half.size() && pollClosed(crowd) == crowd.size();
    }, 20000, 200));
    EXPECT_EQ(pollClosed(talkers), 0u);
    ASSERT_TRUE(waitUntil([&] {
        keepAlive();
        return pollClosed(talkers) == talkers.size();
    }, 20000, 200));

    for (auto* group : {&idle, &crlf, &half, &crowd, &talkers})
        for (auto& h : *group) close(h.fd);
    // the stack's own connection to kamailio outlived both bounds without SIP traffic
    EXPECT_TRUE(hasConnectionTo(k.port()));
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= fdsAtStart + 4; }, 5000, 100))
        << openDescriptors() << " descriptors open, " << fdsAtStart << " at start";
    acc.setRegistration(true);  // and it still carries the registration
    r = acc.waitReports(2, 10000);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].code, 200) << r[1].reason;
    ep.libDestroy();
    sipstack::setInboundLimits({});
}

// 4,096 connections from 200 addresses (within the per-address bound), each having carried one
// request, fill the total bound; a new client's connection is kept, the one idle longest makes
// room for it, and both of the new client's requests are answered.
TEST(ConnectionFlood, AtTheTotalBoundTheIdleLongestMakesRoom) {
    struct rlimit rl {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    ASSERT_GE(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < 16384) GTEST_SKIP() << "descriptor limit " << rl.rlim_cur << " too low for the flood";

    pj::Endpoint ep;
    sigtest::startEndpoint(ep);
    const unsigned total = sipstack::inboundLimits().total;
    ASSERT_EQ(total, 4096u);  // the default bound for a table of 16,384 descriptors or more
    pjsip_module mod = sigtest::notifyModule("mod-bound-notify");
    uint16_t port = tcpWithNotifies(ep, mod);
    ASSERT_NE(port, 0);

    std::vector<Hostile> parked;
    for (unsigned j = 0; j < total; ++j) {
        parked.push_back({connectFrom(("127.0.6." + std::to_string(j % 200 + 1)).c_str(), port)});
        ASSERT_GE(parked.back().fd, 0) << strerror(errno);
    }
    ASSERT_TRUE(allConnected(parked, 30000));
    // the first 100 carry their request before the rest
    constexpr size_t kEarly = 100;
    for (size_t j = 0; j < parked.size(); ++j) {
        std::string n = notifyText(9, "park" + std::to_string(j));
        ::send(parked[j].fd, n.data(), n.size(), MSG_NOSIGNAL);
        if (j + 1 == kEarly) {
            ASSERT_TRUE(waitUntil([&] { return sigtest::answeredNotifies.load() == static_cast<int>(kEarly); }, 10000, 10));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_TRUE(waitUntil([&] { return sigtest::answeredNotifies.load() == static_cast<int>(total); }, 30000, 50))
        << sigtest::answeredNotifies.load() << " of " << total << " answered";
    EXPECT_EQ(pollClosed(parked), 0u);

    vorlane::test::RawSip fresh(true);
    ASSERT_TRUE(fresh.send(port, notifyText(fresh.localPort(), "fresh1")));
    EXPECT_EQ(statusOf(fresh.receive(5000)), 200);
    // the guard has acted once a parked connection is gone
    ASSERT_TRUE(waitUntil([&] { return pollClosed(parked) >= 1; }, 10000, 50));
    ASSERT_TRUE(fresh.send(port, notifyText(fresh.localPort(), "fresh2")));
    EXPECT_EQ(statusOf(fresh.receive(5000)), 200);
    EXPECT_EQ(pollClosed(parked), 1u);
    size_t first = 0;
    while (first < parked.size() && !parked[first].closed) ++first;
    EXPECT_LT(first, kEarly) << "closed: connection " << first << ", not one idle longest";

    for (auto& h : parked) close(h.fd);
    ep.libDestroy();
}

namespace {

// Lines of the captured log whose sender is one of these.
size_t linesFrom(const std::vector<std::string>& senders) {
    std::lock_guard<std::mutex> g(sigtest::logMutex);
    size_t n = 0;
    for (auto& l : sigtest::logLines)
        for (auto& s : senders)
            if (l.rfind(s + " ", 0) == 0) ++n;
    return n;
}

size_t linesWith(const std::string& needle) { return sigtest::linesWith(needle).size(); }

}  // namespace

// 40,000 datagrams as fast as they go, of two kinds that libre's SIP receiver cannot parse
// (it would write each complaint to stderr itself), and 300 TLS connections that send garbage
// instead of a handshake (libre's TLS layer reports each). stderr stays silent; the drop lines
// and libre's lines together keep to the drop log's rate, plus their summaries.
TEST(DatagramFlood, GarbageLeavesStderrSilentAndTheLogBounded) {
    pj::Endpoint ep;
    sigtest::startEndpoint(ep, 4);
    pj_log_set_log_func(&sigtest::captureLog);
    std::string name = ep.transportGetInfo(0).localName;
    uint16_t port = static_cast<uint16_t>(std::stoi(name.substr(name.rfind(':') + 1)));
    pj::TransportConfig tc;
    tc.boundAddress = "127.0.0.1";
    name = ep.transportGetInfo(ep.transportCreate(pj::PJSIP_TRANSPORT_TLS, tc)).localName;
    uint16_t tlsPort = static_cast<uint16_t>(std::stoi(name.substr(name.rfind(':') + 1)));
    sigtest::clearLog();
    vorlane::test::TempDir tmp("vorlane-stderr");
    const std::string errPath = tmp.path() + "/stderr";
    fflush(stderr);
    int savedErr = dup(2);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(errFd, 0);
    dup2(errFd, 2);

    vorlane::test::RawSip s;
    auto start = std::chrono::steady_clock::now();
    std::vector<Hostile> tls;
    for (int k = 0; k < 300; ++k) tls.push_back({connectFrom(("127.0.7." + std::to_string(k % 30 + 1)).c_str(), tlsPort)});
    for (int k = 0; k < 20000; ++k) {
        s.send(port, "1" + std::to_string(k) + " \x01\x02 garbage\r\n\r\n");  // what libre's receiver takes
        s.send(port, "JUNK junk " + std::to_string(k) + "\r\n\r\n");           // what the stack's check drops
    }
    allConnected(tls, 10000);
    sendAll(tls, std::string(64, '\x16') + "not a handshake\r\n\r\n");
    // libre's lines are shown, or counted in a summary once this second's share is used up
    auto libreLogged = [] { return linesFrom({"libre"}) + linesWith("more library messages") > 0; };
    EXPECT_TRUE(waitUntil([&] { return pollClosed(tls) == tls.size(); }, 10000, 50));
    bool summed = waitUntil([&] { return libreLogged() && linesWith("more dropped") > 0; }, 5000, 20);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    fflush(stderr);
    dup2(savedErr, 2);
    close(savedErr);
    close(errFd);
    std::ifstream f(errPath);
    std::stringstream err;
    err << f.rdbuf();
    EXPECT_EQ(err.str().substr(0, 500), "") << "written to stderr during the flood";
    EXPECT_TRUE(summed) << "libre's lines or the summaries missing";
    size_t lines = linesFrom({"libre", "inbound"});
    EXPECT_LE(lines, static_cast<size_t>((secs + 2) * (10 + 2))) << lines << " lines in " << secs << " s";
    printf("%zu log lines for the flood in %.1f s\n", lines, secs);
    for (auto& h : tls) close(h.fd);

    vorlane::test::RawSip after;  // and the stack still answers
    sigtest::answeredNotifies = 0;
    pjsip_module mod = sigtest::notifyModule("mod-garbage-notify");
    ASSERT_EQ(pjsip_endpt_register_module(pjsua_get_pjsip_endpt(), &mod), PJ_SUCCESS);
    std::string n = notifyText(after.localPort(), "after");
    ASSERT_TRUE(after.send(port, vorlane::test::replaceAll(n, "SIP/2.0/TCP", "SIP/2.0/UDP")));
    EXPECT_EQ(statusOf(after.receive(3000)), 200);
    ep.libDestroy();
    pj_log_set_log_func(nullptr);
}
