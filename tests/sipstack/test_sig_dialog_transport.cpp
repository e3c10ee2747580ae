// A call keeps the transport of its INVITE: against a stream peer whose Contact names no
// transport and that adds no Record-Route, the ACK, re-INVITE and BYE of a TLS (or TCP) call
// go over that transport, and not one packet of the call goes over UDP.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CallTestUtil.h"
#include "Process.h"
#include "StreamPeer.h"
#include "TestCa.h"

using sigtest::CallAccount;
using sigtest::RecordingCall;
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

INSTANTIATE_TEST_SUITE_P(Stream, DialogTransport,
                         ::testing::Values(Case{"Tls", pj::PJSIP_TRANSPORT_TLS, "tls"},
                                           Case{"Tcp", pj::PJSIP_TRANSPORT_TCP, "tcp"}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
