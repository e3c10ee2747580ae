// A flood of hostile TCP connections against the stack's TCP transport: idle ones, ones that
// send only keep-alive CRLFs, ones stuck in half a header, too many from one address, and ones
// that sent a message and then only keep-alives. New clients are still served, and after the
// bounds every hostile connection is gone while the stack's own connection to its registrar stays.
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
#include <string>
#include <vector>

#include "Kamailio.h"
#include "Process.h"
#include "RawSip.h"
#include "SigTestUtil.h"
#include "pjsua-lib/pjsua.h"
#include "sipstack/Inbound.hpp"
#include "WaitUntil.h"
#include "Loopback.h"

using vorlane::test::loopbackAddress;
using vorlane::test::statusOf;
using vorlane::test::waitUntil;

namespace {

int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n - 1;  // the directory's own
}

// A TCP connection from a chosen loopback address, connected without blocking.
struct Hostile {
    int fd = -1;
    bool closed = false;
};

int connectFrom(const char* src, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, src, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in to = loopbackAddress(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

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
    pj::TransportConfig tc;
    tc.boundAddress = "127.0.0.1";
    ep.transportCreate(pj::PJSIP_TRANSPORT_TCP, tc);
    std::string name = ep.transportGetInfo(1).localName;
    uint16_t port = static_cast<uint16_t>(std::stoi(name.substr(name.rfind(':') + 1)));
    sigtest::answeredNotifies = 0;
    pjsip_module mod = sigtest::notifyModule("mod-flood-notify");
    ASSERT_EQ(pjsip_endpt_register_module(pjsua_get_pjsip_endpt(), &mod), PJ_SUCCESS);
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
