// A call keeps the transport of its INVITE: against a stream peer whose Contact names no
// transport and that adds no Record-Route, the ACK, re-INVITE and BYE of a TLS (or TCP) call
// go over that transport, also after the peer's re-INVITE refreshed the target, and not one
// packet of the call goes over UDP. Through a proxy that
// does not record-route, calls over TCP and TLS work both ways with baresip: each side's
// in-dialog requests reach the other end to end.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "Baresip.h"
#include "CallTestUtil.h"
#include "Kamailio.h"
#include "Process.h"
#include "RawSip.h"
#include "StreamPeer.h"
#include "TestCa.h"

using sigtest::CallAccount;
using sigtest::RecordingCall;
using vorlane::test::Baresip;
using vorlane::test::sipHeader;
using vorlane::test::sipResponseTo;
using vorlane::test::StreamPeer;

namespace {

// A UDP socket on the peer's port: whatever of the call falls back to UDP lands here.
class UdpTrap {
public:
    explicit UdpTrap(uint16_t port) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~UdpTrap() {
        if (fd >= 0) close(fd);
    }
    bool ok() const { return fd >= 0; }
    int count() {
        char buf[4096];
        int n = 0;
        while (recv(fd, buf, sizeof buf, 0) >= 0) ++n;
        return n;
    }

private:
    int fd = -1;
};

std::string answerSdp(const std::string& direction) {
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=" + direction + "\r\n";
}

std::string method(const std::string& msg) { return msg.substr(0, msg.find(' ')); }

// The next request, the answers the stack may repeat skipped.
std::string nextRequest(StreamPeer& peer, int timeoutMs = 10000) {
    for (;;) {
        std::string m = peer.receive(timeoutMs);
        if (m.empty() || m.rfind("SIP/2.0", 0) != 0) return m;
    }
}

struct Case {
    const char* name;
    pj::pjsip_transport_type_e type;
    const char* param;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DialogTransport : public ::testing::TestWithParam<Case> {};

TEST_P(DialogTransport, InDialogRequestsKeepTheCallsTransport) {
    const Case& tc = GetParam();
    const bool tls = tc.type == pj::PJSIP_TRANSPORT_TLS;
    vorlane::test::TempDir dir("vorlane-dialog");
    vorlane::test::TestCa ca(dir.path());
    ASSERT_TRUE(ca.ok());
    StreamPeer peer(tls, ca.serverCert(), ca.serverKey());
    ASSERT_TRUE(peer.ok());
    UdpTrap trap(peer.port());
    ASSERT_TRUE(trap.ok());

    pj::Endpoint ep;
    sigtest::startEndpoint(ep);  // with the UDP transport every endpoint has
    pj::TransportConfig tcfg;
    tcfg.boundAddress = "127.0.0.1";
    tcfg.tlsConfig.CaListFile = ca.caFile();
    ep.transportCreate(tc.type, tcfg);
    {
        CallAccount acc;
        acc.create(sigtest::localAccount("alice"));
        RecordingCall call(acc);
        const std::string peerUri = "sip:bob@127.0.0.1:" + std::to_string(peer.port());
        call.makeCall(peerUri + ";transport=" + tc.param, pj::CallOpParam(true));

        const std::string contact = "Contact: <" + peerUri + ">\r\n";  // no transport of its own
        std::string invite = nextRequest(peer);
        ASSERT_EQ(method(invite), "INVITE");
        EXPECT_TRUE(sipHeader(invite, "Record-Route").empty());
        ASSERT_TRUE(peer.reply(sipResponseTo(invite, 200, "OK", "peer1", contact, answerSdp("sendrecv"))));
        std::string ack = nextRequest(peer);
        EXPECT_EQ(method(ack), "ACK");
        ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_CONFIRMED, 5000));

        call.setHold(pj::CallOpParam(true));
        std::string reinvite = nextRequest(peer);
        ASSERT_EQ(method(reinvite), "INVITE");
        EXPECT_NE(reinvite.find("a=sendonly"), std::string::npos);
        ASSERT_TRUE(peer.reply(sipResponseTo(reinvite, 200, "OK", "", contact, answerSdp("recvonly"))));
        EXPECT_EQ(method(nextRequest(peer)), "ACK");

        // the peer's own re-INVITE refreshes the target, again naming no transport
        std::string ours = sipHeader(invite, "Contact");
        ours = ours.substr(1, ours.find('>') - 1);
        const std::string sdp = answerSdp("sendrecv");
        const std::string dialog = "From: " + sipHeader(invite, "To") + ";tag=peer1\r\nTo: " + sipHeader(invite, "From") +
                                   "\r\nCall-ID: " + sipHeader(invite, "Call-ID") + "\r\n";
        const std::string via = std::string("Via: SIP/2.0/") + (tls ? "TLS" : "TCP") + " 127.0.0.1:" +
                                std::to_string(peer.port()) + ";branch=";
        ASSERT_TRUE(peer.reply("INVITE " + ours + " SIP/2.0\r\n" + via + "z9hG4bK-peer-re\r\n" + dialog +
                               "CSeq: 1 INVITE\r\nMax-Forwards: 70\r\n" + contact +
                               "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
                               "\r\n\r\n" + sdp));
        std::string answered;
        do answered = peer.receive(5000);
        while (!answered.empty() && answered.rfind("SIP/2.0 200", 0) != 0);
        ASSERT_FALSE(answered.empty()) << "no answer to the peer's re-INVITE";
        ASSERT_TRUE(peer.reply("ACK " + ours + " SIP/2.0\r\n" + via + "z9hG4bK-peer-ack\r\n" + dialog +
                               "CSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"));

        call.hangup(pj::CallOpParam(true));
        std::string bye = nextRequest(peer);
        ASSERT_EQ(method(bye), "BYE");
        EXPECT_EQ(sipHeader(bye, "Call-ID"), sipHeader(invite, "Call-ID"));
        peer.reply(sipResponseTo(bye, 200, "OK", ""));
        ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_DISCONNECTED, 5000));
    }
    ep.libDestroy();
    EXPECT_EQ(trap.count(), 0) << "SIP packets of the call went over UDP";
}

// An incoming call over TCP from a caller whose Contact names no transport: our answer's
// Contact names the TCP listener, and our BYE goes back over TCP.
TEST(IncomingDialogTransport, AnsweredOverTcpAndEndedOverTcp) {
    pj::Endpoint ep;
    sigtest::startEndpoint(ep);
    pj::TransportConfig tcfg;
    tcfg.boundAddress = "127.0.0.1";
    const std::string listener = ep.transportGetInfo(ep.transportCreate(pj::PJSIP_TRANSPORT_TCP, tcfg)).localName;
    vorlane::test::RawSip caller(true);
    ASSERT_TRUE(caller.ok());
    UdpTrap trap(caller.localPort());
    ASSERT_TRUE(trap.ok());
    {
        CallAccount acc;
        acc.answerCode = 200;
        acc.create(sigtest::localAccount("alice"));
        const std::string sdp = answerSdp("sendrecv");
        const std::string dialog = "From: <sip:raw@127.0.0.1>;tag=raw1\r\nTo: <sip:alice@127.0.0.1>\r\n"
                                   "Call-ID: tcp-in-1\r\nMax-Forwards: 70\r\n";
        const uint16_t port = static_cast<uint16_t>(std::stoi(listener.substr(listener.rfind(':') + 1)));
        ASSERT_TRUE(caller.send(port, "INVITE sip:alice@" + listener + ";transport=tcp SIP/2.0\r\n"
                                "Via: SIP/2.0/TCP 127.0.0.1:$LPORT;branch=z9hG4bK-in-1\r\n" + dialog +
                                "CSeq: 1 INVITE\r\nContact: <sip:raw@127.0.0.1:$LPORT>\r\n"
                                "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
                                "\r\n\r\n" + sdp));
        std::string ok;
        do ok = caller.receive(5000);
        while (!ok.empty() && vorlane::test::statusOf(ok) < 200);
        ASSERT_EQ(vorlane::test::statusOf(ok), 200);
        EXPECT_EQ(sipHeader(ok, "Contact"), "<sip:alice@" + listener + ";transport=tcp>");
        const std::string to = sipHeader(ok, "To");
        ASSERT_TRUE(caller.send(port, "ACK sip:alice@" + listener + ";transport=tcp SIP/2.0\r\n"
                                "Via: SIP/2.0/TCP 127.0.0.1:$LPORT;branch=z9hG4bK-in-1-ack\r\n"
                                "From: <sip:raw@127.0.0.1>;tag=raw1\r\nTo: " + to +
                                "\r\nCall-ID: tcp-in-1\r\nMax-Forwards: 70\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n"));
        RecordingCall* in = acc.waitTaken(1, 5000);
        ASSERT_NE(in, nullptr);
        ASSERT_TRUE(in->waitState(pj::PJSIP_INV_STATE_CONFIRMED, 5000));
        in->hangup(pj::CallOpParam(true));
        std::string bye = caller.receive(5000);
        ASSERT_EQ(method(bye), "BYE");
        EXPECT_NE(bye.find("BYE sip:raw@127.0.0.1:" + std::to_string(caller.localPort()) + ";transport=tcp "),
                  std::string::npos);
        caller.send(port, sipResponseTo(bye, 200, "OK", ""));
        EXPECT_TRUE(in->waitState(pj::PJSIP_INV_STATE_DISCONNECTED, 5000));
    }
    ep.libDestroy();
    EXPECT_EQ(trap.count(), 0) << "SIP packets of the call went over UDP";
}

// A route set whose first hop names no transport would send the call's requests over UDP:
// they fail instead, and the call ends.
TEST_P(DialogTransport, RouteSetNamingNoTransportFailsRatherThanUdp) {
    const Case& tc = GetParam();
    const bool tls = tc.type == pj::PJSIP_TRANSPORT_TLS;
    vorlane::test::TempDir dir("vorlane-dialog");
    vorlane::test::TestCa ca(dir.path());
    ASSERT_TRUE(ca.ok());
    StreamPeer peer(tls, ca.serverCert(), ca.serverKey());
    ASSERT_TRUE(peer.ok());
    UdpTrap trap(peer.port());
    ASSERT_TRUE(trap.ok());

    pj::Endpoint ep;
    sigtest::startEndpoint(ep);
    pj::TransportConfig tcfg;
    tcfg.boundAddress = "127.0.0.1";
    tcfg.tlsConfig.CaListFile = ca.caFile();
    ep.transportCreate(tc.type, tcfg);
    {
        CallAccount acc;
        acc.create(sigtest::localAccount("alice"));
        RecordingCall call(acc);
        const std::string peerUri = "sip:bob@127.0.0.1:" + std::to_string(peer.port());
        call.makeCall(peerUri + ";transport=" + tc.param, pj::CallOpParam(true));
        std::string invite = nextRequest(peer);
        ASSERT_EQ(method(invite), "INVITE");
        const std::string hop = "Record-Route: <sip:127.0.0.1:" + std::to_string(peer.port()) + ";lr>\r\n";
        ASSERT_TRUE(peer.reply(sipResponseTo(invite, 200, "OK", "peer1", hop + "Contact: <" + peerUri + ">\r\n",
                                             answerSdp("sendrecv"))));
        ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_DISCONNECTED, 10000));
        EXPECT_GE(call.lastCode(), 500);  // failed, not a normal end
    }
    ep.libDestroy();
    EXPECT_EQ(trap.count(), 0) << "SIP packets of the call went over UDP";
}

INSTANTIATE_TEST_SUITE_P(Stream, DialogTransport,
                         ::testing::Values(Case{"Tls", pj::PJSIP_TRANSPORT_TLS, "tls"},
                                           Case{"Tcp", pj::PJSIP_TRANSPORT_TCP, "tcp"}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Media of a connected call: packets both ways.
bool mediaBothWays(RecordingCall& call) {
    return vorlane::test::waitUntil([&] {
        const auto st = call.getStreamStat(0);
        return st.rtcp.txStat.pkt > 20u && st.rtcp.rxStat.pkt > 20u;
    }, 15000);
}

class WithoutRecordRoute : public ::testing::TestWithParam<Case> {};

TEST_P(WithoutRecordRoute, CallsBothWaysWithBaresip) {
    const Case& tc = GetParam();
    const bool tls = tc.type == pj::PJSIP_TRANSPORT_TLS;
    vorlane::test::KamailioOptions ko;
    ko.tls = true;
    ko.recordRoute = false;
    // baresip names in its answers the local address of the connection the INVITE came on, so
    // it is reached at its listener; we are reached over the connection we registered on
    ko.reachBackOnly = "alice";
    vorlane::test::Kamailio k(ko);
    ASSERT_TRUE(k.ok()) << k.error();
    // baresip's TLS listener takes the proxy's certificate (it names 127.0.0.1 as well)
    const std::string pem = k.dir() + "/peer.pem";
    {
        std::ofstream out(pem);
        out << std::ifstream(k.serverCert()).rdbuf() << std::ifstream(k.serverKey()).rdbuf();
    }
    vorlane::test::BaresipOptions bo;
    bo.registrar = k.uri(tc.param);
    bo.certificate = pem;
    Baresip bob(bo);
    ASSERT_TRUE(bob.ok()) << bob.error();

    pj::Endpoint ep;
    sigtest::startEndpoint(ep);
    pj::TransportConfig tcfg;
    tcfg.boundAddress = "127.0.0.1";
    tcfg.tlsConfig.CaListFile = k.caFile();
    tcfg.tlsConfig.certFile = k.serverCert();  // a listener that completes handshakes
    tcfg.tlsConfig.privKeyFile = k.serverKey();
    ep.transportCreate(tc.type, tcfg);
    {
        CallAccount alice;
        alice.answerCode = 200;
        alice.create(sigtest::accountConfig("alice", k.uri(tc.param)));
        ASSERT_EQ(alice.waitReports(1, 10000).at(0).code, 200);
        const uint16_t kport = tls ? k.tlsPort() : k.port();
        const std::string via = "@127.0.0.1:" + std::to_string(kport) + ";transport=" + tc.param;

        // we call; baresip ends the call
        RecordingCall out(alice);
        out.makeCall("sip:bob" + via, pj::CallOpParam(true));
        ASSERT_TRUE(out.waitState(pj::PJSIP_INV_STATE_CONFIRMED, 10000));
        ASSERT_TRUE(bob.waitEvent("CALL_ESTABLISHED", 5000));
        EXPECT_TRUE(mediaBothWays(out));
        EXPECT_TRUE(bob.hangup());
        EXPECT_TRUE(out.waitState(pj::PJSIP_INV_STATE_DISCONNECTED, 10000));
        EXPECT_EQ(out.lastCode(), 200);  // the peer's BYE, not a failure
        EXPECT_TRUE(bob.waitEvent("CALL_CLOSED", 5000));

        // baresip calls; we end the call
        ASSERT_TRUE(bob.dial("sip:alice" + via));
        RecordingCall* in = alice.waitTaken(1, 10000);
        ASSERT_NE(in, nullptr);
        ASSERT_TRUE(in->waitState(pj::PJSIP_INV_STATE_CONFIRMED, 10000));
        ASSERT_TRUE(bob.waitEvent("CALL_ESTABLISHED", 5000, 1));
        EXPECT_TRUE(mediaBothWays(*in));
        in->hangup(pj::CallOpParam(true));
        EXPECT_TRUE(bob.waitEvent("CALL_CLOSED", 5000, 1));
        EXPECT_EQ(in->lastCode(), 200);
    }
    ep.libDestroy();
    EXPECT_EQ(k.count("REQ BYE"), 0) << "in-dialog requests went through the proxy";
}

INSTANTIATE_TEST_SUITE_P(Stream, WithoutRecordRoute,
                         ::testing::Values(Case{"Tls", pj::PJSIP_TRANSPORT_TLS, "tls"},
                                           Case{"Tcp", pj::PJSIP_TRANSPORT_TCP, "tcp"}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
