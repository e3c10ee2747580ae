// Memory after floods: three rounds of 2,000 half-done TLS handshakes, and three rounds of
// 2,000 calls cancelled before an answer. Nothing of them may stay: the third round ends
// within 5 MB of the first, and once the flood is over the process's resident memory comes
// back to within 5 MB of what it was before (the allocator keeps a flood's peak otherwise).
// Resident memory means nothing under AddressSanitizer (it keeps freed memory in quarantine),
// so this test is built only without sanitizers.
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CallTestUtil.h"
#include "FloodTestUtil.h"
#include "Process.h"
#include "RawSip.h"

using sigtest::connectFrom;
using sigtest::openDescriptors;
using vorlane::test::RawSip;
using vorlane::test::statusOf;
using vorlane::test::waitUntil;

namespace {

constexpr int kPerRound = 2000;
constexpr int kRounds = 3;
constexpr double kBoundMb = 5.0;

double residentMb() {
    long pages = 0, resident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

uint16_t portOf(const std::string& hostPort) {
    return static_cast<uint16_t>(std::stoi(hostPort.substr(hostPort.rfind(':') + 1)));
}

class MemoryAfterFloods : public ::testing::Test {
protected:
    void SetUp() override {
        sigtest::startEndpoint(ep);
        pj::TransportConfig tc;
        tc.boundAddress = "127.0.0.1";
        tlsPort = portOf(ep.transportGetInfo(ep.transportCreate(pj::PJSIP_TRANSPORT_TLS, tc)).localName);
        acc.create(sigtest::localAccount("alice"));
        baseDescriptors = openDescriptors();
    }
    void TearDown() override { ep.libDestroy(); }

    static double heapInUseMb() { return static_cast<double>(mallinfo2().uordblks) / 1048576.0; }

    // Waits until the stack has let go of every connection and call of the round, and its
    // transactions have ended (over UDP they absorb retransmissions for a few seconds more).
    void settle(double heapBefore) {
        EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= baseDescriptors + 2; }, 60000, 100))
            << openDescriptors() << " descriptors open, " << baseDescriptors << " before";
        EXPECT_TRUE(waitUntil([&] { return heapInUseMb() - heapBefore < 1.0; }, 60000, 200))
            << heapInUseMb() << " MB of heap in use, " << heapBefore << " MB before";
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // posted releases, sweeps
    }

    // Rounds of `run`, the resident memory after each; expects the last within the bound of
    // the first, and the memory back near where it started once the flood is over.
    template <class Fn>
    void rounds(const char* what, Fn run) {
        const double before = residentMb(), heapBefore = heapInUseMb();
        std::vector<double> mb;
        for (int r = 0; r < kRounds && !HasFatalFailure(); ++r) {
            run();
            settle(heapBefore);
            struct mallinfo2 mi = mallinfo2();
            mb.push_back(residentMb());
            printf("%s: round %d: %.1f MB resident (%.1f before), heap %.2f MB in use, %.2f MB free\n", what, r + 1,
                   mb.back(), before, static_cast<double>(mi.uordblks) / 1048576.0,
                   static_cast<double>(mi.fordblks) / 1048576.0);
        }
        ASSERT_EQ(mb.size(), static_cast<size_t>(kRounds));
        EXPECT_LT(mb.back() - mb.front(), kBoundMb) << what << ": from " << mb.front() << " MB to " << mb.back();
        auto quiet = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitUntil([&] { return residentMb() - before < kBoundMb; }, 90000, 500))
            << what << ": " << residentMb() << " MB resident, " << before << " MB before the flood";
        printf("%s: %.1f MB resident %lld s after the flood\n", what, residentMb(),
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::steady_clock::now() - quiet).count()));
    }

    pj::Endpoint ep;
    sigtest::CallAccount acc;
    uint16_t tlsPort = 0;
    int baseDescriptors = 0;
};

}  // namespace

// Each connection sends its ClientHello, reads nothing back and goes; they come from 100
// addresses, 20 each, within the per-address bound.
TEST_F(MemoryAfterFloods, HalfDoneTlsHandshakes) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    rounds("half-done TLS handshakes", [&] {
        std::vector<int> fds;
        for (int i = 0; i < kPerRound; ++i) {
            int fd = connectFrom(("127.0.4." + std::to_string(i % 100 + 1)).c_str(), tlsPort);
            ASSERT_GE(fd, 0) << strerror(errno);
            fds.push_back(fd);
        }
        ASSERT_TRUE(waitUntil([&] {
            for (int fd : fds) {
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, 0) != 1) return false;
            }
            return true;
        }, 30000, 50));
        for (int fd : fds) {
            SSL* s = SSL_new(ctx);
            SSL_set_fd(s, fd);
            SSL_connect(s);  // sends the ClientHello, then wants to read
            SSL_free(s);
        }
        // the stack has read the hellos when its side answers or gives up
        waitUntil([&] {
            for (int fd : fds) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 0) != 1) return false;
            }
            return true;
        }, 10000, 50);
        for (int fd : fds) close(fd);
    });
    SSL_CTX_free(ctx);
}

// Each call from one UDP socket: INVITE, taken by the account, CANCEL, 487, ACK; the calls
// come in batches so that the round does not wait on each one in turn.
TEST_F(MemoryAfterFloods, CancelledCalls) {
    RawSip s;
    const uint16_t port = sigtest::udpPortOf(ep);
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    auto request = [&](const std::string& method, const std::string& id, const std::string& toTag,
                       const std::string& body) {
        std::string m = method + " sip:alice@127.0.0.1:" + std::to_string(port) +
                        " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:$LPORT;branch=z9hG4bK-" + id +
                        "\r\nFrom: <sip:raw@127.0.0.1>;tag=f" + id + "\r\nTo: <sip:alice@127.0.0.1>" +
                        (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: mem-" + id + "\r\nCSeq: 1 " +
                        method + "\r\nMax-Forwards: 70\r\nContact: <sip:raw@127.0.0.1:$LPORT>\r\n";
        if (!body.empty()) m += "Content-Type: application/sdp\r\n";
        return m + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    int n = 0;
    rounds("cancelled calls", [&] {
        constexpr int kBatch = 20;
        for (int i = 0; i < kPerRound; i += kBatch, n += kBatch) {
            for (int j = 0; j < kBatch; ++j) {
                std::string id = std::to_string(n + j);
                ASSERT_TRUE(s.send(port, request("INVITE", id, "", sdp)));
                ASSERT_TRUE(s.send(port, request("CANCEL", id, "", "")));
            }
            for (int got = 0; got < kBatch;) {
                std::string m = s.receive(5000);
                ASSERT_FALSE(m.empty()) << "call " << n + got << ": no 487";
                if (statusOf(m) != 487) continue;
                size_t c = m.find("Call-ID: mem-") + 13;
                size_t t = m.find(";tag=", m.find("\r\nTo:")) + 5;
                ASSERT_TRUE(s.send(port, request("ACK", m.substr(c, m.find("\r\n", c) - c), 
                                                 m.substr(t, m.find_first_of(";\r", t) - t), "")));
                ++got;
            }
        }
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> g(acc.m);
            for (auto& c : acc.incoming)
                if (!c->waitState(pj::PJSIP_INV_STATE_DISCONNECTED, 0)) return false;
            return true;
        }, 10000, 50));
        std::lock_guard<std::mutex> g(acc.m);
        EXPECT_EQ(acc.incoming.size(), static_cast<size_t>(kPerRound));
        acc.incoming.clear();
    });
}
