// Calls against baresip, kamailio and hand-made INVITEs: states, media both ways, answer and
// decline, hold and re-INVITE, the call table, strict URIs, and offers the stack refuses.
#include <gtest/gtest.h>

#include <thread>

#include "Baresip.h"
#include "CallTestUtil.h"
#include "Kamailio.h"
#include "RawSip.h"

using namespace std::chrono_literals;
using sigtest::CallAccount;
using sigtest::RecordingCall;
using vorlane::test::Baresip;
using vorlane::test::RawSip;
using vorlane::test::statusOf;

namespace {

class Calls : public ::testing::Test {
protected:
    void SetUp() override {
        sigtest::startEndpoint(ep);
        acc.create(sigtest::localAccount("alice"));
        port = sigtest::udpPortOf(ep);
    }
    void TearDown() override {
        ep.libDestroy();
    }
    std::string closedText(Baresip& b) {
        for (auto& m : b.messages())
            if (m.find("CALL_CLOSED") != std::string::npos) return m;
        return {};
    }
    pj::Endpoint ep;
    CallAccount acc;
    uint16_t port = 0;
};

std::string invite(uint16_t port, const std::string& sdp, const std::string& branch) {
    return "INVITE sip:alice@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:$LPORT;branch=" + branch + ";rport\r\n"
           "From: \"Raw\" <sip:raw@127.0.0.1:$LPORT>;tag=r1\r\nTo: <sip:alice@127.0.0.1>\r\n"
           "Call-ID: inv-" + branch + "\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\n"
           "Contact: <sip:raw@127.0.0.1:$LPORT>\r\nContent-Type: application/sdp\r\n"
           "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

std::string sdpWith(const std::string& formats, const std::string& rtpmap) {
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio 40000 RTP/AVP " + formats + "\r\n" + rtpmap;
}

// The final response to a hand-made INVITE (provisional ones skipped).
int finalStatus(RawSip& s, int timeoutMs) {
    for (;;) {
        std::string m = s.receive(timeoutMs);
        if (m.empty()) return 0;
        if (statusOf(m) >= 200) return statusOf(m);
    }
}

}  // namespace

TEST_F(Calls, OutgoingToBaresipWithMediaBothWays) {
    Baresip bob;
    ASSERT_TRUE(bob.ok()) << bob.error();
    RecordingCall call(acc);
    call.makeCall(bob.uri(), pj::CallOpParam(true));
    auto st = call.allStates();
    ASSERT_FALSE(st.empty());
    EXPECT_EQ(st[0], pj::PJSIP_INV_STATE_CALLING);  // inside makeCall
    int id = call.getId();
    EXPECT_EQ(pj::Call::lookup(id), &call);
    ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_CONFIRMED, 10000));
    ASSERT_TRUE(call.waitMedia(1, 2000));
    // Media flows both ways and baresip's tone reaches the bridge (bounded wait).
    EXPECT_TRUE(vorlane::test::waitUntil([&] {
        const auto s = call.getStreamStat(0);
        return s.rtcp.txStat.pkt > 30u && s.rtcp.rxStat.pkt > 30u &&
               call.getAudioMedia(0).getRxLevel() > 5u;
    }, 15000));
    auto info = call.getInfo();
    ASSERT_EQ(info.media.size(), 1u);
    EXPECT_EQ(info.media[0].type, pj::PJMEDIA_TYPE_AUDIO);
    EXPECT_EQ(info.media[0].status, pj::PJSUA_CALL_MEDIA_ACTIVE);
    auto stat = call.getStreamStat(0);
    EXPECT_GT(stat.rtcp.txStat.pkt, 30u);
    EXPECT_GT(stat.rtcp.rxStat.pkt, 30u);
    EXPECT_GT(call.getAudioMedia(0).getRxLevel(), 5u);  // baresip's tone reached the bridge
    pj::CallOpParam op(true);
    call.hangup(op);
    st = call.allStates();
    EXPECT_EQ(st.back(), pj::PJSIP_INV_STATE_DISCONNECTED);
    EXPECT_EQ(call.lookupAtDisconnect, nullptr);  // the link was gone before the report
    EXPECT_EQ(pj::Call::lookup(id), nullptr);
    // the order of the states
    std::vector<pj::pjsip_inv_state> seen;
    for (auto s : st)
        if (s != pj::PJSIP_INV_STATE_EARLY) seen.push_back(s);
    EXPECT_EQ(seen, (std::vector<pj::pjsip_inv_state>{pj::PJSIP_INV_STATE_CALLING, pj::PJSIP_INV_STATE_CONNECTING,
                                                      pj::PJSIP_INV_STATE_CONFIRMED,
                                                      pj::PJSIP_INV_STATE_DISCONNECTED}));
    EXPECT_TRUE(bob.waitEvent("CALL_CLOSED", 5000));
}

TEST_F(Calls, HoldAndReinvite) {
    Baresip bob;
    ASSERT_TRUE(bob.ok()) << bob.error();
    RecordingCall call(acc);
    call.makeCall(bob.uri(), pj::CallOpParam(true));
    ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_CONFIRMED, 10000));
    ASSERT_TRUE(call.waitMedia(1, 2000));
    call.setHold(pj::CallOpParam(true));
    ASSERT_TRUE(call.waitMedia(2, 5000));
    EXPECT_EQ(call.getInfo().media.at(0).status, pj::PJSUA_CALL_MEDIA_LOCAL_HOLD);
    call.reinvite(pj::CallOpParam(true));  // keeps the current direction
    ASSERT_TRUE(call.waitMedia(3, 5000));
    EXPECT_EQ(call.getInfo().media.at(0).status, pj::PJSUA_CALL_MEDIA_LOCAL_HOLD);
    EXPECT_EQ(call.getInfo().state, pj::PJSIP_INV_STATE_CONFIRMED);
    const unsigned heldRx = call.getStreamStat(0).rtcp.rxStat.pkt;
    pj::CallOpParam unhold(true);
    unhold.opt.flag = PJSUA_CALL_UNHOLD;
    call.reinvite(unhold);
    ASSERT_TRUE(call.waitMedia(4, 5000));
    EXPECT_EQ(call.getInfo().media.at(0).status, pj::PJSUA_CALL_MEDIA_ACTIVE);
    EXPECT_TRUE(vorlane::test::waitUntil([&] { return call.getStreamStat(0).rtcp.rxStat.pkt > heldRx + 20; }, 3000));
    call.hangup(pj::CallOpParam(true));
}

TEST_F(Calls, RemoteHoldSeen) {
    Baresip bob;
    ASSERT_TRUE(bob.ok()) << bob.error();
    RecordingCall call(acc);
    call.makeCall(bob.uri(), pj::CallOpParam(true));
    ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_CONFIRMED, 10000));
    ASSERT_TRUE(bob.waitEvent("CALL_ESTABLISHED", 5000));
    ASSERT_TRUE(call.waitMedia(1, 2000));
    ASSERT_TRUE(bob.hold());
    ASSERT_TRUE(call.waitMedia(2, 5000));  // the remote's re-INVITE was applied
    EXPECT_EQ(call.getInfo().media.at(0).status, pj::PJSUA_CALL_MEDIA_REMOTE_HOLD);
    ASSERT_TRUE(bob.resume());
    ASSERT_TRUE(call.waitMedia(3, 5000));
    EXPECT_EQ(call.getInfo().media.at(0).status, pj::PJSUA_CALL_MEDIA_ACTIVE);
    call.hangup(pj::CallOpParam(true));
}

TEST_F(Calls, IncomingAnsweredAndDeclined) {
    Baresip caller({"bob", false});
    ASSERT_TRUE(caller.ok()) << caller.error();
    ASSERT_TRUE(caller.dial("sip:alice@127.0.0.1:" + std::to_string(port)));
    RecordingCall* in = acc.waitIncoming(10000);
    ASSERT_NE(in, nullptr);
    EXPECT_NE(acc.lastRemote.find("sip:bob@127.0.0.1"), std::string::npos) << acc.lastRemote;
    ASSERT_FALSE(acc.headerNames.empty());
    EXPECT_EQ(acc.headerNames[0], "Via");  // the INVITE's headers, in order
    EXPECT_EQ(in->getInfo().state, pj::PJSIP_INV_STATE_INCOMING);
    pj::CallOpParam op(true);
    op.statusCode = 200;
    in->answer(op);
    ASSERT_TRUE(in->waitState(pj::PJSIP_INV_STATE_CONFIRMED, 5000));
    EXPECT_TRUE(caller.waitEvent("CALL_ESTABLISHED", 5000));
    in->hangup(pj::CallOpParam(true));
    EXPECT_TRUE(caller.waitEvent("CALL_CLOSED", 5000));

    // second call: declined
    ASSERT_TRUE(caller.dial("sip:alice@127.0.0.1:" + std::to_string(port)));
    ASSERT_TRUE(vorlane::test::waitUntil([&] { return acc.incoming.size() == 2; }, 10000));
    RecordingCall* second = acc.incoming.back().get();
    second->hangup(pj::CallOpParam(true));
    EXPECT_EQ(second->allStates().back(), pj::PJSIP_INV_STATE_DISCONNECTED);
    EXPECT_EQ(second->lastCode(), 603);
    ASSERT_TRUE(caller.waitEvent("CALL_CLOSED", 5000, 1));
    auto msgs = caller.messages();
    std::string last;
    for (auto& m : msgs)
        if (m.find("CALL_CLOSED") != std::string::npos) last = m;
    EXPECT_NE(last.find("603"), std::string::npos) << last;
}

TEST_F(Calls, UntakenIncomingCallGets500) {
    acc.take = false;
    RawSip s;
    ASSERT_TRUE(s.send(port, invite(port, sdpWith("0", "a=rtpmap:0 PCMU/8000\r\n"), "z9hG4bK-500")));
    EXPECT_EQ(finalStatus(s, 3000), 500);
    EXPECT_EQ(acc.offered, 1);
    EXPECT_EQ(pj::Call::lookup(0), nullptr);
}

TEST_F(Calls, IncomingRemoteUriKeepsDisplayName) {
    RawSip s;
    ASSERT_TRUE(s.send(port, invite(port, sdpWith("0", "a=rtpmap:0 PCMU/8000\r\n"), "z9hG4bK-dn")));
    RecordingCall* in = acc.waitIncoming(3000);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(acc.lastRemote, "\"Raw\" <sip:raw@127.0.0.1:" + std::to_string(s.localPort()) + ">");
    ASSERT_EQ(statusOf(s.receive(2000)), 100);  // "Trying" only: no ringing of its own
    EXPECT_TRUE(s.receive(300).empty());
    ep.hangupAllCalls();  // an unanswered incoming call is declined
    EXPECT_EQ(finalStatus(s, 2000), 603);
}

TEST_F(Calls, RefusedOffers) {
    struct Case {
        std::string sdp;
        int want;
    } cases[] = {
        {sdpWith("3 97", "a=rtpmap:3 GSM/8000\r\na=rtpmap:97 opus/48000/2\r\n"), 488},  // no common codec
        {"this is not SDP at all", 400},
        {"v=0\r\nm=audio notaport RTP/AVP 0\r\n", 400},
    };
    int i = 0;
    for (auto& c : cases) {
        RawSip s;
        ASSERT_TRUE(s.send(port, invite(port, c.sdp, "z9hG4bK-off" + std::to_string(i++))));
        int code = finalStatus(s, 3000);
        EXPECT_TRUE(code == c.want || (c.want == 400 && code == 488)) << c.sdp << " -> " << code;
    }
    EXPECT_EQ(acc.offered, 0);  // never offered to the account
}

TEST_F(Calls, StrictUriRefusedAndNothingSent) {
    RawSip target;
    std::string hp = "127.0.0.1:" + std::to_string(target.localPort());
    const std::string bad[] = {
        "sip:bob@" + hp + "\r\nX-Injected: 1",
        "sip:bob @" + hp,
        "sip:a@b@" + hp,
        "<sip:bob@" + hp,
        "Bob <sip:bob@" + hp,
        "sip:bob@" + hp + ">",
        std::string("sip:bob@") + hp + "\x01",
        "http://" + hp,
        "",
        "sip:bob@" + hp + "?X-Injected=1",
    };
    for (const auto& u : bad) {
        RecordingCall call(acc);
        EXPECT_THROW(call.makeCall(u, pj::CallOpParam(true)), pj::Error) << u;
        EXPECT_EQ(call.getId(), -1);
    }
    EXPECT_TRUE(target.receive(500).empty());
    RecordingCall ok(acc);
    ok.makeCall("\"Bob\" <sip:bob@" + hp + ">", pj::CallOpParam(true));  // display-name form is fine
    EXPECT_FALSE(target.receive(2000).empty());
    EXPECT_EQ(ok.getInfo().remoteUri, "\"Bob\" <sip:bob@" + hp + ">");
}

TEST_F(Calls, TableOfFourRoundRobin) {
    RawSip silent;  // never answers: calls stay in CALLING
    std::string target = "sip:x@127.0.0.1:" + std::to_string(silent.localPort());
    std::vector<std::unique_ptr<RecordingCall>> calls;
    for (int i = 0; i < 4; ++i) {
        calls.push_back(std::make_unique<RecordingCall>(acc));
        calls.back()->makeCall(target, pj::CallOpParam(true));
        EXPECT_EQ(calls.back()->getId(), i);
    }
    RecordingCall fifth(acc);
    EXPECT_THROW(fifth.makeCall(target, pj::CallOpParam(true)), pj::Error);
    calls[1]->hangup(pj::CallOpParam(true));
    RecordingCall again(acc);
    again.makeCall(target, pj::CallOpParam(true));
    EXPECT_EQ(again.getId(), 1);
    calls[0]->hangup(pj::CallOpParam(true));
    calls[2]->hangup(pj::CallOpParam(true));
    RecordingCall next(acc);
    next.makeCall(target, pj::CallOpParam(true));
    EXPECT_EQ(next.getId(), 2);  // the next free id after the last one given (1)
    EXPECT_EQ(pj::Call::lookup(-1), nullptr);
    EXPECT_EQ(pj::Call::lookup(7), nullptr);
    ep.hangupAllCalls();
    EXPECT_EQ(pj::Call::lookup(3), nullptr);
}

TEST_F(Calls, OverTcpAndWithIce) {
    Baresip bob;
    ASSERT_TRUE(bob.ok()) << bob.error();
    pj::TransportConfig tc;
    tc.boundAddress = "127.0.0.1";
    ep.transportCreate(pj::PJSIP_TRANSPORT_TCP, tc);
    {
        RecordingCall call(acc);  // the URI picks TCP
        call.makeCall(bob.uri() + ";transport=tcp", pj::CallOpParam(true));
        ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_CONFIRMED, 10000));
        call.hangup(pj::CallOpParam(true));
    }
    CallAccount iceAcc;
    pj::AccountConfig cfg = sigtest::localAccount("carol");
    cfg.natConfig.iceEnabled = true;
    iceAcc.create(cfg);
    RecordingCall call(iceAcc);
    call.makeCall(bob.uri(), pj::CallOpParam(true));  // the INVITE may leave once candidates are ready
    ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_CONFIRMED, 10000));
    EXPECT_TRUE(vorlane::test::waitUntil([&] { return call.getStreamStat(0).rtcp.rxStat.pkt > 10; }, 3000));
    call.hangup(pj::CallOpParam(true));
    EXPECT_TRUE(bob.waitEvent("CALL_CLOSED", 5000, 1));
}

TEST_F(Calls, RejectedByRemote) {
    RawSip uas;  // answers the INVITE with 486
    RecordingCall call(acc);
    call.makeCall("sip:busy@127.0.0.1:" + std::to_string(uas.localPort()), pj::CallOpParam(true));
    std::string inv = uas.receive(3000);
    ASSERT_EQ(inv.rfind("INVITE ", 0), 0u);
    auto header = [&](const std::string& name) {
        size_t p = inv.find("\r\n" + name + ":");
        size_t e = inv.find("\r\n", p + 2);
        return inv.substr(p + 2, e - p - 2);
    };
    std::string resp = "SIP/2.0 486 Busy Here\r\n" + header("Via") + "\r\n" + header("From") + "\r\n" +
                       header("To") + ";tag=busy\r\n" + header("Call-ID") + "\r\n" + header("CSeq") +
                       "\r\nContent-Length: 0\r\n\r\n";
    size_t via = inv.find("\r\nVia: SIP/2.0/UDP ");
    std::string sentBy = inv.substr(via + 20, inv.find(';', via) - via - 20);
    uint16_t back = static_cast<uint16_t>(std::stoi(sentBy.substr(sentBy.rfind(':') + 1)));
    ASSERT_TRUE(uas.send(back, resp));
    ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_DISCONNECTED, 5000));
    EXPECT_EQ(call.lastCode(), 486);
    EXPECT_EQ(pj::Call::lookup(0), nullptr);
}

TEST_F(Calls, ThroughKamailioBothRegistered) {
    vorlane::test::Kamailio k({false, true});  // INVITEs are challenged too
    ASSERT_TRUE(k.ok()) << k.error();
    Baresip bob({"bob", true, k.uri()});
    ASSERT_TRUE(bob.ok()) << bob.error();
    CallAccount reg;
    reg.create(sigtest::accountConfig("alice", k.uri()));
    ASSERT_EQ(reg.waitReports(1, 10000).at(0).code, 200);
    RecordingCall call(reg);
    call.makeCall("sip:bob@127.0.0.1:" + std::to_string(k.port()), pj::CallOpParam(true));
    ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_CONFIRMED, 10000));
    EXPECT_TRUE(vorlane::test::waitUntil([&] { return call.getStreamStat(0).rtcp.rxStat.pkt > 10u; },
                                         15000));
    EXPECT_GT(call.getStreamStat(0).rtcp.rxStat.pkt, 10u);
    call.hangup(pj::CallOpParam(true));
    EXPECT_TRUE(bob.waitEvent("CALL_CLOSED", 5000));
    EXPECT_GE(k.count("REQ INVITE"), 1);
    EXPECT_GE(k.count("REQ BYE"), 1);
}

TEST_F(Calls, OverTlsThroughKamailio) {
    vorlane::test::Kamailio k({true});
    ASSERT_TRUE(k.ok()) << k.error();
    Baresip bob({"bob", true, k.uri()});
    ASSERT_TRUE(bob.ok()) << bob.error();
    setenv("SSL_CERT_FILE", k.caFile().c_str(), 1);
    pj::TransportConfig tc;
    tc.boundAddress = "127.0.0.1";
    ep.transportCreate(pj::PJSIP_TRANSPORT_TLS, tc);
    unsetenv("SSL_CERT_FILE");
    CallAccount reg;
    reg.create(sigtest::accountConfig("alice", k.uri("tls")));
    ASSERT_EQ(reg.waitReports(1, 10000).at(0).code, 200);
    RecordingCall call(reg);
    call.makeCall("sip:bob@127.0.0.1:" + std::to_string(k.tlsPort()) + ";transport=tls", pj::CallOpParam(true));
    ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_CONFIRMED, 10000));
    EXPECT_TRUE(vorlane::test::waitUntil([&] { return call.getStreamStat(0).rtcp.rxStat.pkt > 10; }, 3000));
    call.hangup(pj::CallOpParam(true));
    EXPECT_TRUE(bob.waitEvent("CALL_CLOSED", 5000));
}
