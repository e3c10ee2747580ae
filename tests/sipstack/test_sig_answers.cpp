// The answers RFC 3261 names for requests that are invalid or ask for what the stack does not
// do, over UDP and TCP: the status, the header the answer must carry, whether anything reached
// the account or a module, and that a valid request after it is still answered (on the same
// TCP connection where the stack keeps it). Then datagrams up to the largest UDP payload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CallTestUtil.h"
#include "Process.h"
#include "RawSip.h"

using sigtest::CallAccount;
using vorlane::test::RawSip;
using vorlane::test::statusOf;

namespace {

class Answers : public ::testing::Test {
protected:
    void SetUp() override {
        sigtest::answeredNotifies = 0;
        sigtest::startEndpoint(ep, 4);  // the drop lines are information
        sigtest::clearLog();
        pj_log_set_log_func(&sigtest::captureLog);
        pj::TransportConfig tc;
        tc.boundAddress = "127.0.0.1";
        pj::TransportId tcp = ep.transportCreate(pj::PJSIP_TRANSPORT_TCP, tc);
        udpPort = sigtest::udpPortOf(ep);
        const std::string n = ep.transportGetInfo(tcp).localName;
        tcpPort = static_cast<uint16_t>(std::stoi(n.substr(n.rfind(':') + 1)));
        acc.create(sigtest::localAccount("alice"));
        acc.answerCode = 486;  // a call that reaches the account is declined at once
        mod = sigtest::notifyModule("mod-test-notify");
        ASSERT_EQ(pjsip_endpt_register_module(pjsua_get_pjsip_endpt(), &mod), PJ_SUCCESS);
    }
    void TearDown() override {
        ep.libDestroy();
        pj_log_set_log_func(nullptr);
    }

    // Fills in the message: $TP the transport, $ID a text unique to the send, $CLEN the body's
    // length ($LPORT is RawSip's).
    static std::string fill(std::string text, const std::string& tp, const std::string& id) {
        text = vorlane::test::replaceAll(text, "$TP", tp);
        text = vorlane::test::replaceAll(text, "$ID", id);
        const size_t end = text.find("\r\n\r\n");
        const size_t body = end == std::string::npos ? 0 : text.size() - end - 4;
        return vorlane::test::replaceAll(text, "$CLEN", std::to_string(body));
    }
    // The final answer (provisional ones skipped), or the empty text.
    static std::string finalAnswer(RawSip& s, int timeoutMs) {
        for (;;) {
            std::string m = s.receive(timeoutMs);
            if (m.empty() || statusOf(m) >= 200) return m;
        }
    }
    static std::string options(const std::string& tp, const std::string& id) {
        return fill("OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/$TP 127.0.0.1:$LPORT;branch=z9hG4bK-$ID\r\n"
                    "From: <sip:bob@127.0.0.1>;tag=f$ID\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: $ID\r\n"
                    "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
                    tp, id);
    }
    int reports() { return acc.offered + sigtest::answeredNotifies.load(); }

    pj::Endpoint ep;
    CallAccount acc;
    pjsip_module mod{};
    uint16_t udpPort = 0, tcpPort = 0;
};

const std::string kSdp =
    "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n";

// The headers every request below shares unless it leaves one out on purpose.
const std::string kVia = "Via: SIP/2.0/$TP 127.0.0.1:$LPORT;branch=z9hG4bK-$ID\r\n";
const std::string kFrom = "From: \"Bob\" <sip:bob@127.0.0.1>;tag=f$ID\r\n";
const std::string kTo = "To: <sip:alice@127.0.0.1>\r\n";
const std::string kCallId = "Call-ID: $ID@127.0.0.1\r\n";
const std::string kContact = "Contact: <sip:bob@127.0.0.1:$LPORT;transport=$TP>\r\n";
const std::string kInvite = "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n";

struct Case {
    const char* what;
    std::string text;
    int answer;          // final status; 0: none
    bool reported;       // the account (a call) or the module (a NOTIFY) saw it
    const char* header;  // a header line the answer carries, or null
    bool tcpRefused;     // libre's parser refuses it: over TCP it closes the connection, over
                         // UDP the stack answers from the datagram's lines and logs the drop
};

std::vector<Case> cases() {
    const std::string sdpBody = "Content-Type: application/sdp\r\nContent-Length: $CLEN\r\n\r\n" + kSdp;
    const std::string noBody = "Content-Length: 0\r\n\r\n";
    const std::string mf = "Max-Forwards: 70\r\n";
    return {
        {"valid INVITE, declined by the account",
         kInvite + kVia + kFrom + kTo + kCallId + "CSeq: 1 INVITE\r\n" + mf + kContact + sdpBody, 486, true, nullptr,
         false},
        // libre refuses these three: the first drop lines of the run, within the log's rate
        // RFC 4475 3.1.2.16
        {"protocol version SIP/7.0",
         "OPTIONS sip:alice@127.0.0.1 SIP/7.0\r\n" + kVia + kFrom + kTo + kCallId + "CSeq: 1 OPTIONS\r\n" + mf + noBody,
         505, false, nullptr, true},
        // RFC 4475 3.3.4: valid; a phone answers REGISTER as it always does
        {"REGISTER with To, From and Contact of other schemes",
         "REGISTER sip:127.0.0.1 SIP/2.0\r\n" + kVia + "To: isbn:2983792873\r\nFrom: <http://www.example.com>;tag=f$ID\r\n" +
             kCallId + "CSeq: 1 REGISTER\r\n" + mf + "Contact: <name:John_Smith>\r\n" + noBody,
         405, false, "Allow: ", true},
        {"INVITE from an http URI",
         kInvite + kVia + "From: <http://www.example.com/bob>;tag=f$ID\r\n" + kTo + kCallId + "CSeq: 1 INVITE\r\n" + mf +
             kContact + sdpBody,
         400, false, nullptr, true},
        // RFC 4475 3.3.1: no Call-ID, From or To
        {"INVITE without From, To and Call-ID", kInvite + kVia + "CSeq: 1 INVITE\r\n" + mf + kContact + sdpBody, 400,
         false, nullptr, false},
        {"INVITE without CSeq", kInvite + kVia + kFrom + kTo + kCallId + mf + kContact + sdpBody, 400, false, nullptr,
         false},
        {"NOTIFY without Call-ID",
         "NOTIFY sip:alice@127.0.0.1 SIP/2.0\r\n" + kVia + kFrom + kTo + "CSeq: 1 NOTIFY\r\n" + mf +
             "Event: message-summary\r\n" + noBody,
         400, false, nullptr, false},
        // RFC 4475 3.3.8: single-value fields given twice
        {"INVITE with two Call-IDs and two From",
         kInvite + kVia + kFrom + "From: <sip:carol@127.0.0.1>;tag=second\r\n" + kTo + kCallId +
             "i: other-$ID\r\nCSeq: 1 INVITE\r\n" + mf + kContact + sdpBody,
         400, false, nullptr, false},
        // RFC 4475 3.1.2.17 and 3.1.2.18
        {"CSeq method other than the request's",
         "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\n" + kVia + kFrom + kTo + kCallId + "CSeq: 8 INVITE\r\n" + mf + noBody,
         400, false, nullptr, false},
        {"unknown method, CSeq method other than it",
         "NEWMETHOD sip:alice@127.0.0.1 SIP/2.0\r\n" + kVia + kFrom + kTo + kCallId + "CSeq: 8 ACK\r\n" + mf + noBody,
         400, false, nullptr, false},
        // RFC 4475 3.3.2 and 3.3.3
        {"Request-URI of an unknown scheme",
         "OPTIONS nobodyknowsthisscheme:totallyopaquecontent SIP/2.0\r\n" + kVia + kFrom + kTo + kCallId +
             "CSeq: 1 OPTIONS\r\n" + mf + noBody,
         416, false, nullptr, false},
        {"INVITE to a tel URI",
         "INVITE tel:+358-555-1234567 SIP/2.0\r\n" + kVia + kFrom + kTo + kCallId + "CSeq: 1 INVITE\r\n" + mf +
             kContact + sdpBody,
         416, false, nullptr, false},
        // RFC 4475 3.3.5: an option the stack does not have; Proxy-Require is for proxies
        {"OPTIONS requiring an unknown option",
         "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\n" + kVia + kFrom + kTo + kCallId + "CSeq: 1 OPTIONS\r\n" + mf +
             "Require: nothing\r\nProxy-Require: noextension\r\n" + noBody,
         420, false, "Unsupported: nothing", false},
        {"INVITE requiring two unknown options",
         kInvite + kVia + kFrom + kTo + kCallId + "CSeq: 1 INVITE\r\n" + mf + kContact +
             "Require: foo\r\nRequire: bar, baz\r\n" + sdpBody,
         420, false, "Unsupported: foo, bar, baz", false},
        // RFC 4475 3.3.15: the answer would need a body of a type the caller does not take
        {"INVITE accepting only an unknown body type",
         kInvite + kVia + kFrom + kTo + kCallId + "CSeq: 1 INVITE\r\n" + mf + kContact +
             "Accept: text/nobodyKnowsThis\r\n" + sdpBody,
         406, false, "Accept: application/sdp", false},
        {"INVITE accepting application/* among others",
         kInvite + kVia + kFrom + kTo + kCallId + "CSeq: 1 INVITE\r\n" + mf + kContact +
             "Accept: text/plain, application/*;q=0.5\r\n" + sdpBody,
         486, true, nullptr, false},
        // RFC 4475 3.3.6
        {"INVITE with a body of an unknown type",
         kInvite + kVia + kFrom + kTo + kCallId + "CSeq: 1 INVITE\r\n" + mf + kContact +
             "Content-Type: application/unknownformat\r\nContent-Length: $CLEN\r\n\r\n<audio><pcmu port=\"443\"/></audio>\r\n",
         415, false, "Accept: application/sdp", false},
        // RFC 4475 3.3.11: the last hop answers it
        {"OPTIONS with Max-Forwards 0",
         "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\n" + kVia + kFrom + kTo + kCallId + "CSeq: 1 OPTIONS\r\n"
             "Max-Forwards: 0\r\n" + noBody,
         200, false, nullptr, false},
        // nothing answers an ACK
        {"ACK without From and To", "ACK sip:alice@127.0.0.1 SIP/2.0\r\n" + kVia + kCallId + "CSeq: 1 ACK\r\n" + mf + noBody,
         0, false, nullptr, false},
    };
}

}  // namespace

TEST_F(Answers, InvalidRequestsOverUdpAndTcp) {
    int n = 0;
    for (bool tcp : {false, true}) {
        const std::string tp = tcp ? "TCP" : "UDP";
        const uint16_t port = tcp ? tcpPort : udpPort;
        for (const Case& c : cases()) {
            SCOPED_TRACE(tp + ": " + c.what);
            const std::string id = "ans" + std::to_string(++n);
            RawSip s(tcp);
            const int before = reports();
            ASSERT_TRUE(s.send(port, fill(c.text, tp, id)));
            const bool refused = tcp && c.tcpRefused;
            const std::string answer = finalAnswer(s, c.answer && !refused ? 3000 : 800);
            EXPECT_EQ(statusOf(answer), refused ? 0 : c.answer) << answer;
            if (c.header && !refused) EXPECT_NE(answer.find("\r\n" + std::string(c.header)), std::string::npos) << answer;
            if (c.tcpRefused && !tcp)
                EXPECT_EQ(sigtest::linesWith("dropped UDP message from 127.0.0.1:" + std::to_string(s.localPort()) + ": ").size(), 1u);
            // a valid request afterwards: on the same connection unless the stack closed it
            if (refused) {
                EXPECT_TRUE(vorlane::test::waitUntil([&] { s.receive(50); return s.peerClosed(); }, 3000));
                RawSip next(true);
                ASSERT_TRUE(next.send(port, options(tp, id + "-next")));
                EXPECT_EQ(statusOf(finalAnswer(next, 3000)), 200);
            } else {
                ASSERT_TRUE(s.send(port, options(tp, id + "-next")));
                const std::string next = finalAnswer(s, 3000);
                EXPECT_EQ(statusOf(next), 200) << next;
                EXPECT_FALSE(s.peerClosed());
            }
            // the account counts a call after its answer went out
            if (c.reported) EXPECT_TRUE(vorlane::test::waitUntil([&] { return reports() == before + 1; }, 3000));
            EXPECT_EQ(reports() - before, c.reported ? 1 : 0);
        }
    }
}

// Requests as large as a datagram allows (an offer with many formats and candidates) are read
// whole and answered as any other.
TEST_F(Answers, LargeRequestsOverUdp) {
    int n = 0;
    for (size_t size : {9u * 1024, 30u * 1024, 60u * 1024}) {
        SCOPED_TRACE(size);
        const std::string head = kInvite + kVia + kFrom + kTo + kCallId + "CSeq: 1 INVITE\r\nMax-Forwards: 70\r\n" +
                                 kContact + "Content-Type: application/sdp\r\nContent-Length: $CLEN\r\n\r\n";
        const std::string id = "large" + std::to_string(++n);
        std::string sdp = kSdp;
        for (int k = 0; fill(head + sdp, "UDP", id).size() + 80 < size; ++k)
            sdp += "a=candidate:" + std::to_string(k) + " 1 UDP 2130706431 127.0.0.1 " + std::to_string(40000 + k % 1000) +
                   " typ host\r\n";
        const std::string text = fill(head + sdp, "UDP", id);
        ASSERT_GE(text.size(), size - 100);
        ASSERT_LE(text.size(), size);
        RawSip s;
        const int before = reports();
        ASSERT_TRUE(s.send(udpPort, text));
        const std::string answer = finalAnswer(s, 5000);
        EXPECT_EQ(statusOf(answer), 486) << answer;  // the account saw the call and declined it
        EXPECT_TRUE(vorlane::test::waitUntil([&] { return reports() == before + 1; }, 3000));
    }
}
