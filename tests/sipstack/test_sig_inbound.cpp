// What the stack refuses on its inbound path and how: Content-Length values over UDP and TCP,
// the log line of a dropped message and its rate bound, and old-style requests whose top Via
// has no branch.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"
#include "RawSip.h"
#include "SigTestUtil.h"
#include "pjsua-lib/pjsua.h"
#include "sipstack/Inbound.hpp"
#include "WaitUntil.h"
#include "Loopback.h"

using vorlane::test::RawSip;
using vorlane::test::loopbackAddress;
using vorlane::test::statusOf;

using sigtest::linesWith;

namespace {

// A TCP client that can tell when the stack closed the connection.
class TcpPeer {
public:
    explicit TcpPeer(uint16_t port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopbackAddress(port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~TcpPeer() {
        if (fd >= 0) close(fd);
    }
    uint16_t localPort() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    bool send(const std::string& text) {
        return fd >= 0 && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Reads for up to ms; what arrived, and whether the stack closed the connection.
    std::string read(int ms) {
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (fd >= 0 && !closed) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            until - std::chrono::steady_clock::now()).count());
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) break;
            char buf[8192];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) closed = true;
            else got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    bool closed = false;

private:
    int fd = -1;
};

class Inbound : public ::testing::Test {
protected:
    void SetUp() override {
        sigtest::answeredNotifies = 0;
        sigtest::clearLog();
        sipstack::InboundLimits lim;
        lim.firstMessageMs = 1500;
        sipstack::setInboundLimits(lim);
        sigtest::startEndpoint(ep, 4);
        pj_log_set_log_func(&sigtest::captureLog);
        pj::TransportConfig tc;
        tc.boundAddress = "127.0.0.1";
        ep.transportCreate(pj::PJSIP_TRANSPORT_TCP, tc);
        udpPort = portOf(ep.transportGetInfo(0).localName);
        tcpPort = portOf(ep.transportGetInfo(1).localName);
        mod = sigtest::notifyModule("mod-test-notify");
        ASSERT_EQ(pjsip_endpt_register_module(pjsua_get_pjsip_endpt(), &mod), PJ_SUCCESS);
    }
    void TearDown() override {
        ep.libDestroy();
        pj_log_set_log_func(nullptr);
        sipstack::setInboundLimits({});
    }
    static uint16_t portOf(const std::string& hostPort) {
        return static_cast<uint16_t>(std::stoi(hostPort.substr(hostPort.rfind(':') + 1)));
    }
    static std::string notify(const std::string& tp, uint16_t lport, const std::string& id,
                              const std::string& lengthHeader, const std::string& body) {
        return "NOTIFY sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/" + tp + " 127.0.0.1:" + std::to_string(lport) +
               ";branch=z9hG4bK-" + id + ";rport\r\nFrom: <sip:mwi@127.0.0.1>;tag=f" + id +
               "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: cl-" + id + "\r\nCSeq: 1 NOTIFY\r\n"
               "Max-Forwards: 70\r\nEvent: message-summary\r\n" + lengthHeader + "\r\n" + body;
    }
    pj::Endpoint ep;
    uint16_t udpPort = 0, tcpPort = 0;
    pjsip_module mod{};
};

}  // namespace

TEST_F(Inbound, ContentLengthValuesOverUdpAndTcp) {
    const std::string body = "hello";  // 5 bytes
    struct Case {
        const char* header;  // the Content-Length header line, or none at all
        int udp;             // answer over UDP
        int tcp;             // answer over TCP (0: none)
        bool tcpStays;       // the TCP connection stays open
    } cases[] = {
        {"Content-Length: 0\r\n", 200, 200, true},
        {"Content-Length: 5\r\n", 200, 200, true},
        {"Content-Length: 6\r\n", 400, 0, true},  // TCP: waits for the missing byte
        {"Content-Length: 4294967295\r\n", 400, 0, false},
        {"Content-Length: 4294967296\r\n", 400, 400, false},
        {"Content-Length: 18446744073709551616\r\n", 400, 400, false},
        {"Content-Length: -1\r\n", 400, 400, false},
        {"Content-Length: 12abc\r\n", 400, 400, false},
        {"Content-Length: \r\n", 400, 400, false},
        {"l: 5\r\nContent-Length: 4\r\n", 400, 400, false},  // two lengths that differ
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        bool fine = c.udp == 200;
        bool zero = std::string(c.header) == "Content-Length: 0\r\n";
        int before = sigtest::answeredNotifies.load();
        RawSip s;
        ASSERT_TRUE(s.send(udpPort, notify("UDP", s.localPort(), "u" + std::to_string(i), c.header, body)));
        EXPECT_EQ(statusOf(s.receive(2000)), c.udp);
        EXPECT_EQ(sigtest::answeredNotifies.load() - before, fine ? 1 : 0);  // a refused message reaches no module

        before = sigtest::answeredNotifies.load();
        TcpPeer t(tcpPort);
        ASSERT_TRUE(t.send(notify("TCP", t.localPort(), "t" + std::to_string(i), c.header, zero ? "" : body)));
        std::string got = t.read(c.tcp ? 2000 : 500);
        EXPECT_EQ(statusOf(got), c.tcp);
        if (c.tcp == 400 || !c.tcpStays) {
            // closed at once after a 400; a body never coming: closed by the first-message bound
            t.read(c.tcp ? 1000 : 4000);
            EXPECT_TRUE(t.closed);
        } else {
            EXPECT_FALSE(t.closed);
        }
        EXPECT_EQ(sigtest::answeredNotifies.load() - before, c.tcp == 200 ? 1 : 0);
        ++i;
    }
    // what followed a refused length on the same stream is not taken as a message
    TcpPeer t(tcpPort);
    int before = sigtest::answeredNotifies.load();
    ASSERT_TRUE(t.send(notify("TCP", t.localPort(), "x1", "Content-Length: -1\r\n", "") +
                       notify("TCP", t.localPort(), "x2", "Content-Length: 0\r\n", "")));
    std::string got = t.read(2000);
    EXPECT_EQ(statusOf(got), 400);
    EXPECT_EQ(got.find("200 OK"), std::string::npos);
    EXPECT_TRUE(t.closed);
    EXPECT_EQ(sigtest::answeredNotifies.load(), before);
}

TEST_F(Inbound, DroppedMessageLogsOneLineWithoutHeaderValues) {
    RawSip s;
    std::string first = "GARBAGE " + std::string(100, 'x') + " more";
    ASSERT_TRUE(s.send(udpPort, first + "\r\nAuthorization: Digest username=\"alice\", response=\"s3cr3tvalue\"\r\n\r\n"));
    ASSERT_TRUE(vorlane::test::waitUntil([] { return !linesWith("dropped UDP message").empty(); }, 2000, 10));
    auto lines = linesWith("dropped UDP message");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("from 127.0.0.1:" + std::to_string(s.localPort())), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"GARBAGE " + std::string(72, 'x') + "\""), std::string::npos) << lines[0];  // 80 characters
    EXPECT_EQ(lines[0].find("s3cr3t"), std::string::npos);
    EXPECT_EQ(lines[0].find("alice"), std::string::npos);

    // a flood of garbage: at most ten lines a second, then one summary line
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 10000; ++k) s.send(udpPort, "JUNK junk junk " + std::to_string(k) + "\r\n\r\n");
    ASSERT_TRUE(vorlane::test::waitUntil([] { return !linesWith("more dropped").empty(); }, 5000, 20));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t dropped = linesWith("dropped UDP message").size() - 1;
    EXPECT_GE(dropped, 1u);
    EXPECT_LE(dropped, static_cast<size_t>(10 * (secs + 2)));
    RawSip after;  // and the stack still answers
    ASSERT_TRUE(after.send(udpPort, notify("UDP", after.localPort(), "after", "Content-Length: 0\r\n", "")));
    EXPECT_EQ(statusOf(after.receive(3000)), 200);
}

namespace {

// A long, valid request in the style of RFC 4475's "longreq": long header names, values and
// parameters, 40 Via entries of which only the last has a branch, compact header forms.
std::string oldStyleInvite(const std::string& tp, uint16_t lport, const std::string& method = "INVITE",
                           const std::string& toTag = "") {
    std::string longName = "Unknown-";
    for (int k = 0; k < 40; ++k) longName += "Long";
    std::string longValue = "unknown-" + std::string(120, 'l') + "-value";
    std::string text = method + " sip:user@127.0.0.1 SIP/2.0\r\n";
    text += "To: \"I have a user name of " + std::string(90, 'e') + " proportion\"<sip:user@127.0.0.1:6000;"
            "unknownparam1=very" + std::string(60, 'n') + "gparametervalue;longparam" + std::string(80, 'n') +
            "=shortvalue>" + toTag + "\r\n";
    text += "F: sip:amazinglylongcallername" + std::string(60, 'a') + "@127.0.0.1;tag=1298298298298239842234524" +
            std::string(50, '9') + "\r\n";
    text += "Call-ID: longreq.one" + std::string(200, 'r') + "callid\r\n";
    text += "CSeq: 3882340 " + (method == "ACK" ? std::string("ACK") : method) + "\r\n";
    text += longName + ": " + longValue + "; unknown-" + std::string(100, 'p') + "-parameter-name = " + longValue + "\r\n";
    text += "Via: SIP/2.0/" + tp + " 127.0.0.1:" + std::to_string(lport) + "\r\n";
    const char* forms[] = {"v", "V", "Via", "VIA"};
    for (int k = 38; k >= 1; --k)
        text += std::string(forms[k % 4]) + ": SIP/2.0/TCP sip" + std::to_string(k) + ".example.com\r\n";
    text += "Via: SIP/2.0/TCP host.example.com;received=192.0.2.5;branch=verylong" + std::string(80, 'g') + "branch\r\n";
    text += "Max-Forwards: 70\r\n";
    text += "Contact: <sip:amazinglylongcallername" + std::string(60, 'a') + "@127.0.0.1:" + std::to_string(lport) + ">\r\n";
    std::string sdp = method == "INVITE"
                          ? "v=0\r\no=mhandley 29739 7272939 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                            "t=0 0\r\nm=audio 49217 RTP/AVP 0 12\r\nm=video 3227 RTP/AVP 31\r\na=rtpmap:31 LPC\r\n"
                          : "";
    if (!sdp.empty()) text += "Content-Type: application/sdp\r\n";
    text += "l: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    return text;
}

std::string headerValue(const std::string& msg, const std::string& name) {
    size_t p = msg.find("\r\n" + name + ":");
    if (p == std::string::npos) return {};
    p += name.size() + 3;
    while (p < msg.size() && msg[p] == ' ') ++p;
    return msg.substr(p, msg.find("\r\n", p) - p);
}

}  // namespace

TEST_F(Inbound, RequestWithoutViaBranchAnsweredOverUdp) {
    RawSip s;
    std::string invite = oldStyleInvite("UDP", s.localPort());
    ASSERT_GT(invite.size(), 3000u);
    ASSERT_TRUE(s.send(udpPort, invite));
    std::string answer;
    for (int k = 0; k < 5 && statusOf(answer) < 200; ++k) answer = s.receive(2000);
    ASSERT_EQ(statusOf(answer), 480) << answer;  // no account: the stack's answer to any INVITE
    // the answer's Via is the request's, in order, with no branch of the stack's making
    EXPECT_EQ(answer.find("vl2543"), std::string::npos);
    EXPECT_EQ(answer.find("branch=", answer.find("Via:") + 1), answer.find("branch=verylong"));
    EXPECT_NE(answer.find("Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(s.localPort()) + "\r\n"), std::string::npos)
        << answer;
    // its ACK (no branch either) matches the transaction: the 480 is not sent again
    std::string tag = headerValue(answer, "To");
    tag = tag.substr(tag.rfind(';'));
    ASSERT_TRUE(s.send(udpPort, oldStyleInvite("UDP", s.localPort(), "ACK", tag)));
    auto more = s.receiveAll(2500);
    for (auto& m : more) EXPECT_NE(statusOf(m), 480) << "retransmitted after the ACK";
    // a non-INVITE request of that kind gets the stack's own answer
    ASSERT_TRUE(s.send(udpPort, oldStyleInvite("UDP", s.localPort(), "BYE")));
    EXPECT_EQ(statusOf(s.receive(2000)), 481);
    // the branchless top Via as the first of two values on one line
    std::string top = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(s.localPort());
    ASSERT_TRUE(s.send(udpPort, "OPTIONS sip:user@127.0.0.1 SIP/2.0\r\nVia: " + top +
                                    " , SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-second\r\n"
                                    "From: <sip:caller@127.0.0.1>;tag=o1\r\nTo: <sip:user@127.0.0.1>\r\n"
                                    "Call-ID: two-vias\r\nCSeq: 8 OPTIONS\r\nMax-Forwards: 70\r\n"
                                    "Content-Length: 0\r\n\r\n"));
    std::string ok = s.receive(2000);
    EXPECT_EQ(statusOf(ok), 200) << ok;
    EXPECT_EQ(headerValue(ok, "Via"), top) << ok;
    EXPECT_NE(ok.find("branch=z9hG4bK-second"), std::string::npos) << ok;
}

TEST_F(Inbound, RequestWithoutViaBranchOverTcpClosesOnlyItsConnection) {
    // libre parses the stream before any hook of the stack can, and closes the connection
    TcpPeer t(tcpPort);
    ASSERT_TRUE(t.send(oldStyleInvite("TCP", t.localPort())));
    std::string got = t.read(3000);
    EXPECT_TRUE(t.closed);
    EXPECT_EQ(statusOf(got), 0);
    TcpPeer next(tcpPort);
    ASSERT_TRUE(next.send(notify("TCP", next.localPort(), "next", "Content-Length: 0\r\n", "")));
    EXPECT_EQ(statusOf(next.read(2000)), 200);
}

TEST_F(Inbound, SilentConnectionsClosedOnTcpAndTlsListeners) {
    pj::TransportConfig tc;
    tc.boundAddress = "127.0.0.1";
    pj::TransportId tls = ep.transportCreate(pj::PJSIP_TRANSPORT_TLS, tc);
    uint16_t tlsPort = portOf(ep.transportGetInfo(tls).localName);
    TcpPeer quietTcp(tcpPort), quietTls(tlsPort), talker(tcpPort);
    ASSERT_TRUE(talker.send(notify("TCP", talker.localPort(), "talk", "Content-Length: 0\r\n", "")));
    EXPECT_EQ(statusOf(talker.read(500)), 200);
    // the first-message bound is 1.5 s here
    quietTcp.read(6000);
    quietTls.read(1000);
    EXPECT_TRUE(quietTcp.closed);
    EXPECT_TRUE(quietTls.closed);
    talker.read(100);
    EXPECT_FALSE(talker.closed);
    auto lines = linesWith("dropped TLS connection from 127.0.0.1:" + std::to_string(quietTls.localPort()));
    EXPECT_EQ(lines.size(), 1u);
}

// Without connections the guard rests (nothing runs while idle); one arriving wakes it, and
// its bound holds as before.
TEST_F(Inbound, SilentConnectionArrivingWhileTheGuardRestsIsClosed) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // longer than its rest delay
    TcpPeer quiet(tcpPort);
    quiet.read(6000);  // the first-message bound is 1.5 s here
    EXPECT_TRUE(quiet.closed);
}
