// Calls against baresip, kamailio and hand-made INVITEs: states, media both ways, answer and
// decline, hold and re-INVITE, the call table, strict URIs, and offers the stack refuses.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "Baresip.h"
#include "CallTestUtil.h"
#include "Kamailio.h"
#include "RawSip.h"
#include "WaitUntil.h"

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
        pj::EpConfig cfg = sigtest::testConfig();
        if (incomingTimeoutSec) cfg.uaConfig.incomingCallTimeoutSec = incomingTimeoutSec;
        sigtest::startEndpoint(ep, cfg);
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
    unsigned incomingTimeoutSec = 0;  // the stack's default when 0
};

// Incoming calls left unanswered for 2 s are ended.
class AbandonedCalls : public Calls {
protected:
    AbandonedCalls() { incomingTimeoutSec = 2; }
};

std::string invite(uint16_t port, const std::string& sdp, const std::string& branch,
                   const std::string& contentType = "application/sdp") {
    return "INVITE sip:alice@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:$LPORT;branch=" + branch + ";rport\r\n"
           "From: \"Raw\" <sip:raw@127.0.0.1:$LPORT>;tag=r1\r\nTo: <sip:alice@127.0.0.1>\r\n"
           "Call-ID: inv-" + branch + "\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\n"
           "Contact: <sip:raw@127.0.0.1:$LPORT>\r\nContent-Type: " + contentType + "\r\n"
           "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// The rtpmap text must bring its own line ends, as it is appended as it stands.
std::string sdpWith(const std::string& formats, const std::string& rtpmap) {
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio 40000 RTP/AVP " + formats + "\r\n" + rtpmap;
}

// An RTP packet of 20 ms of PCMU silence.
std::string rtpPacket(uint16_t seq) {
    std::string p(12 + 160, static_cast<char>(0xFF));
    const uint32_t ts = seq * 160u;
    const char head[12] = {static_cast<char>(0x80), 0, static_cast<char>(seq >> 8), static_cast<char>(seq & 0xFF),
                           static_cast<char>(ts >> 24), static_cast<char>(ts >> 16), static_cast<char>(ts >> 8),
                           static_cast<char>(ts), 0x12, 0x34, 0x56, 0x78};
    p.replace(0, 12, head, 12);
    return p;
}

// A header line of a SIP message text ("Name: value"), empty when absent.
std::string headerLine(const std::string& msg, const std::string& name) {
    size_t p = msg.find("\r\n" + name + ":");
    if (p == std::string::npos) return {};
    return msg.substr(p + 2, msg.find("\r\n", p + 2) - p - 2);
}

// The port a received request's Via asks responses to go to.
uint16_t viaPort(const std::string& req) {
    std::string via = headerLine(req, "Via");
    std::string sentBy = via.substr(via.find("UDP ") + 4);
    sentBy = sentBy.substr(0, sentBy.find(';'));
    return static_cast<uint16_t>(std::stoi(sentBy.substr(sentBy.rfind(':') + 1)));
}

// A response to a received request, with a To tag (its own in a dialog) and an optional SDP body.
std::string responseTo(const std::string& req, const std::string& status, const std::string& sdp = "") {
    const std::string to = headerLine(req, "To");
    std::string r = "SIP/2.0 " + status + "\r\n" + headerLine(req, "Via") + "\r\n" + headerLine(req, "From") + "\r\n" +
                    to + (to.find(";tag=") == std::string::npos ? ";tag=uas" : "") + "\r\n" +
                    headerLine(req, "Call-ID") + "\r\n" +
                    headerLine(req, "CSeq") + "\r\nContact: <sip:uas@127.0.0.1:$LPORT>\r\n";
    if (!sdp.empty()) r += "Content-Type: application/sdp\r\n";
    return r + "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// The final response to a hand-made INVITE (provisional ones skipped).
int finalStatus(RawSip& s, int timeoutMs) {
    for (;;) {
        std::string m = s.receive(timeoutMs);
        // An empty message means the wait ran out and gives 0, which is no SIP status. The timeout
        // applies to each message, so provisional responses can stretch the total wait.
        if (m.empty()) return 0;
        if (statusOf(m) >= 200) return statusOf(m);
    }
}

// What the stack logs, for the tests that look for a line.
std::mutex logMutex;
std::string logText;
void keepLog(int, const char* data, int len) {
    std::lock_guard<std::mutex> g(logMutex);
    logText.append(data, static_cast<size_t>(len));
}
bool logHas(const std::string& text) {
    std::lock_guard<std::mutex> g(logMutex);
    return logText.find(text) != std::string::npos;
}

// A call to a hand-made peer, answered with PCMU to the peer's `rtp` socket and confirmed.
void callUp(RecordingCall& call, RawSip& peer, RawSip& rtp, std::string& inv) {
    call.makeCall("sip:peer@127.0.0.1:" + std::to_string(peer.localPort()), pj::CallOpParam(true));
    inv = peer.receive(3000);
    ASSERT_EQ(inv.rfind("INVITE ", 0), 0u);
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                            std::to_string(rtp.localPort()) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    ASSERT_TRUE(peer.send(viaPort(inv), responseTo(inv, "200 OK", sdp + "a=sendrecv\r\n")));
    ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_CONFIRMED, 5000));
    ASSERT_TRUE(call.waitMedia(1, 2000));
    peer.receiveAll(200);  // the ACK
    ASSERT_GE(rtp.receiveAll(600).size(), 10u);
}

// Our next re-INVITE at the peer, with the direction it offers.
std::string nextReinvite(RawSip& peer, const char* direction) {
    for (int i = 0; i < 10; ++i) {
        const std::string m = peer.receive(3000);
        if (m.empty()) break;
        if (m.rfind("INVITE ", 0) != 0) continue;
        EXPECT_NE(m.find(std::string("a=") + direction), std::string::npos) << m;
        return m;
    }
    ADD_FAILURE() << "no re-INVITE";
    return {};
}

}  // namespace

// Our re-INVITE refused: a hold, or its release, answered 488 leaves the media as it was (the
// report says so; the audio flows on, or stays held) and the failure is logged. A 481 or a 408
// ends the dialog and with it the call (RFC 3261 12.2.1.2).
TEST_F(Calls, RefusedReinviteLeavesTheMediaAsItWas) {
    pj_log_func* const oldLog = pj_log_get_log_func();
    pj_log_set_log_func(&keepLog);
    struct Case {
        const char* name;
        bool heldBefore;  // the refused re-INVITE releases a hold the peer accepted
        const char* answer;
    };
    for (const Case& k : {Case{"hold refused", false, "488 Not Acceptable Here"},
                          Case{"release refused", true, "488 Not Acceptable Here"},
                          Case{"dialog gone", false, "481 Call/Transaction Does Not Exist"},
                          Case{"request timed out", false, "408 Request Timeout"}}) {
        SCOPED_TRACE(k.name);
        RawSip peer, rtp;
        RecordingCall call(acc);
        std::string inv;
        callUp(call, peer, rtp, inv);
        if (k.heldBefore) {
            call.setHold(pj::CallOpParam(true));
            // Nothing goes out from the moment the hold is offered.
            const std::string re = nextReinvite(peer, "sendonly");
            rtp.receiveAll(100);
            const std::string held = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                                     std::to_string(rtp.localPort()) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=recvonly\r\n";
            ASSERT_TRUE(peer.send(viaPort(re), responseTo(re, "200 OK", held)));
            ASSERT_TRUE(call.waitMedia(2, 3000));
            EXPECT_EQ(call.allMedia().back(), pj::PJSUA_CALL_MEDIA_LOCAL_HOLD);
            peer.receiveAll(200);  // the ACK
            EXPECT_TRUE(rtp.receiveAll(600).empty());
        }
        const size_t reports = call.allMedia().size();
        const auto before = call.getInfo().media.at(0).status;
        if (k.heldBefore) {
            pj::CallOpParam unhold(true);
            unhold.opt.flag = PJSUA_CALL_UNHOLD;
            call.reinvite(unhold);
        } else {
            call.setHold(pj::CallOpParam(true));
        }
        const std::string re = nextReinvite(peer, k.heldBefore ? "sendrecv" : "sendonly");
        // Until the peer agrees, the media status is what it was.
        EXPECT_EQ(call.getInfo().media.at(0).status, before);
        ASSERT_TRUE(peer.send(viaPort(re), responseTo(re, k.answer)));
        const int code = statusOf(std::string("SIP/2.0 ") + k.answer);
        if (code == 481 || code == 408) {
            ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_DISCONNECTED, 5000));
            EXPECT_EQ(call.lastCode(), code);
            EXPECT_TRUE(logHas(std::string("re-INVITE failed (") + k.answer + "): the dialog is gone, the call ends"));
            continue;
        }
        ASSERT_TRUE(call.waitMedia(reports + 1, 3000));  // reported again, unchanged
        EXPECT_EQ(call.allMedia().back(), before);
        EXPECT_EQ(call.getInfo().media.at(0).status, before);
        EXPECT_EQ(call.getInfo().state, pj::PJSIP_INV_STATE_CONFIRMED);
        EXPECT_TRUE(logHas("re-INVITE failed (488 Not Acceptable Here): the media stays as it was"));
        peer.receiveAll(200);  // the ACK of the 488
        const size_t sent = rtp.receiveAll(600).size();
        if (k.heldBefore)
            EXPECT_EQ(sent, 0u);  // still held
        else
            EXPECT_GE(sent, 10u);  // the audio flows as before
        // The peer's audio is still taken.
        const std::string ours = inv.substr(inv.find("m=audio ") + 8);
        const uint16_t ourRtp = static_cast<uint16_t>(std::stoi(ours));
        const unsigned rx = call.getStreamStat(0).rtcp.rxStat.pkt;
        for (uint16_t seq = 0; seq < 20; ++seq) ASSERT_TRUE(rtp.send(ourRtp, rtpPacket(seq)));
        EXPECT_TRUE(vorlane::test::waitUntil([&] { return call.getStreamStat(0).rtcp.rxStat.pkt >= rx + 15; }, 3000));
        call.hangup(pj::CallOpParam(true));
    }
    pj_log_set_log_func(oldLog);
}

// A hold whose re-INVITE gets no answer at all: the media stays as it was while the transaction
// waits, and its time-out (32 s) ends the dialog and the call (RFC 3261 12.2.1.2).
TEST_F(Calls, UnansweredReinviteEndsTheCall) {
    pj_log_func* const oldLog = pj_log_get_log_func();
    pj_log_set_log_func(&keepLog);
    RawSip peer, rtp;
    RecordingCall call(acc);
    std::string inv;
    callUp(call, peer, rtp, inv);
    call.setHold(pj::CallOpParam(true));
    nextReinvite(peer, "sendonly");
    EXPECT_GE(peer.receiveAll(2000).size(), 2u);  // its retransmissions, left unanswered
    EXPECT_EQ(call.getInfo().media.at(0).status, pj::PJSUA_CALL_MEDIA_ACTIVE);
    EXPECT_EQ(call.allMedia().size(), 1u);
    ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_DISCONNECTED, 45000));
    EXPECT_EQ(call.lastCode(), 408);
    EXPECT_TRUE(logHas("re-INVITE failed (408 Request Timeout): the dialog is gone, the call ends"));
    pj_log_set_log_func(oldLog);
}

// A hold released while its re-INVITE is still out: the release waits for that answer and then
// goes in a re-INVITE of its own, and the call ends up active.
TEST_F(Calls, HoldReleasedWhileItsReinviteIsOut) {
    RawSip peer, rtp;
    RecordingCall call(acc);
    std::string inv;
    callUp(call, peer, rtp, inv);
    call.setHold(pj::CallOpParam(true));
    const std::string hold = nextReinvite(peer, "sendonly");
    pj::CallOpParam unhold(true);
    unhold.opt.flag = PJSUA_CALL_UNHOLD;
    call.reinvite(unhold);
    const std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                            std::to_string(rtp.localPort()) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    ASSERT_TRUE(peer.send(viaPort(hold), responseTo(hold, "200 OK", sdp + "a=recvonly\r\n")));
    const std::string release = nextReinvite(peer, "sendrecv");
    ASSERT_FALSE(release.empty());
    ASSERT_TRUE(peer.send(viaPort(release), responseTo(release, "200 OK", sdp + "a=sendrecv\r\n")));
    ASSERT_TRUE(call.waitMedia(3, 3000));
    EXPECT_EQ(call.allMedia()[1], pj::PJSUA_CALL_MEDIA_LOCAL_HOLD);
    EXPECT_EQ(call.allMedia()[2], pj::PJSUA_CALL_MEDIA_ACTIVE);
    EXPECT_GE(rtp.receiveAll(600).size(), 10u);
    call.hangup(pj::CallOpParam(true));
}

// A hold whose re-INVITE gets a provisional answer and then nothing, which the session would
// wait on for ever: after the stack's bound (40 s) the offer is withdrawn, the media stays as
// it was and the audio flows on.
TEST_F(Calls, ReinviteLeftProceedingIsGivenUp) {
    pj_log_func* const oldLog = pj_log_get_log_func();
    pj_log_set_log_func(&keepLog);
    RawSip peer, rtp;
    RecordingCall call(acc);
    std::string inv;
    callUp(call, peer, rtp, inv);
    call.setHold(pj::CallOpParam(true));
    const std::string re = nextReinvite(peer, "sendonly");
    ASSERT_TRUE(peer.send(viaPort(re), responseTo(re, "100 Trying")));
    EXPECT_TRUE(rtp.receiveAll(1000).empty());  // nothing goes out while the hold is offered
    ASSERT_TRUE(call.waitMedia(2, 60000));
    EXPECT_EQ(call.allMedia().back(), pj::PJSUA_CALL_MEDIA_ACTIVE);
    EXPECT_EQ(call.getInfo().state, pj::PJSIP_INV_STATE_CONFIRMED);
    EXPECT_TRUE(logHas("re-INVITE failed (no final answer in 40 s): the media stays as it was"));
    EXPECT_GE(rtp.receiveAll(600).size(), 10u);
    call.hangup(pj::CallOpParam(true));
    pj_log_set_log_func(oldLog);
}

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
    // The call's audio to and from the sound device, as a program connects it: the bridge
    // clock runs only while something is connected.
    pj::AudioMedia& dev = pj::Endpoint::instance().audDevManager().getPlaybackDevMedia();
    dev.startTransmit(call.getAudioMedia(0));
    call.getAudioMedia(0).startTransmit(dev);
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
    // The peer must regard the call as established too before it is told to hold.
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
    // Asserted before use, since null means that no call arrived in time.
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
    // Waits for the list to reach two entries, so that the finished first call is not taken for
    // the new one.
    ASSERT_TRUE(vorlane::test::waitUntil([&] { return acc.incoming.size() == 2; }, 10000));
    RecordingCall* second = acc.incoming.back().get();
    // No status code is given and the call is unanswered, so the hangup becomes a decline with
    // 603.
    second->hangup(pj::CallOpParam(true));
    EXPECT_EQ(second->allStates().back(), pj::PJSIP_INV_STATE_DISCONNECTED);
    EXPECT_EQ(second->lastCode(), 603);
    // The last argument skips the CALL_CLOSED event left by the first call.
    ASSERT_TRUE(caller.waitEvent("CALL_CLOSED", 5000, 1));
    auto msgs = caller.messages();
    std::string last;
    // Overwrites on every match, which leaves the newest CALL_CLOSED, the one of the declined
    // call.
    for (auto& m : msgs)
        if (m.find("CALL_CLOSED") != std::string::npos) last = m;
    EXPECT_NE(last.find("603"), std::string::npos) << last;
}

TEST_F(Calls, UntakenIncomingCallGets500) {
    // The account is told of the call but does not take it, so the stack has to end the INVITE
    // itself.
    acc.take = false;
    RawSip s;
    ASSERT_TRUE(s.send(port, invite(port, sdpWith("0", "a=rtpmap:0 PCMU/8000\r\n"), "z9hG4bK-500")));
    EXPECT_EQ(finalStatus(s, 3000), 500);
    EXPECT_EQ(acc.offered, 1);
    // The first id must be free again, so an untaken call leaves nothing in the table.
    EXPECT_EQ(pj::Call::lookup(0), nullptr);
}

TEST_F(Calls, IncomingRemoteUriKeepsDisplayName) {
    RawSip s;
    ASSERT_TRUE(s.send(port, invite(port, sdpWith("0", "a=rtpmap:0 PCMU/8000\r\n"), "z9hG4bK-dn")));
    RecordingCall* in = acc.waitIncoming(3000);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(acc.lastRemote, "\"Raw\" <sip:raw@127.0.0.1:" + std::to_string(s.localPort()) + ">");
    ASSERT_EQ(statusOf(s.receive(2000)), 100);  // "Trying" only: no ringing of its own
    // A short silence after the 100 shows that no 180 follows unless the application sends one.
    EXPECT_TRUE(s.receive(300).empty());
    ep.hangupAllCalls();  // an unanswered incoming call is declined
    EXPECT_EQ(finalStatus(s, 2000), 603);
}

// Offers as other phones and gateways send them: what we do not use never fails the call; an
// offer without usable audio gets 488, a body that is no session description 400, and one that
// carries none 415. A multipart body's application/sdp part is the offer.
TEST_F(Calls, OffersAnsweredOrRefused) {
    const std::string pcmu = "a=rtpmap:0 PCMU/8000\r\n";
    const std::string plain = "--b1\r\nContent-Type: text/plain\r\n\r\nfrom a gateway\r\n";
    struct Case {
        const char* what;
        std::string media;  // after the session lines; $RTP is the caller's RTP port
        int want;
        bool video;  // the answer must carry "m=video 0"
        std::string contentType = "application/sdp";
        std::string body = "$SDP";  // the INVITE's body around the session description
    } cases[] = {
        {"audio and video", "m=audio $RTP RTP/AVP 0\r\n" + pcmu + "m=video 3227 RTP/AVP 31\r\na=rtpmap:31 H261/90000\r\n",
         200, true},
        {"video rtpmap without clock rate",
         "m=audio $RTP RTP/AVP 0\r\n" + pcmu + "m=video 3227 RTP/AVP 31\r\na=rtpmap:31 LPC\r\nb=AS\r\n", 200, true},
        {"odd formats beside PCMU",
         "m=audio $RTP RTP/AVP 99 0 100 abc\r\na=rtpmap:99 foo\r\na=fmtp:100\r\na=rtpmap:0 PCMU\r\na=rtcp:x\r\n",
         200, false},
        {"no common codec", "m=audio $RTP RTP/AVP 3 97\r\na=rtpmap:3 GSM/8000\r\na=rtpmap:97 opus/48000/2\r\n", 488,
         false},
        {"no audio stream", "m=video 3227 RTP/AVP 31\r\na=rtpmap:31 H261/90000\r\n", 488, false},
        {"malformed audio line", "m=audio x RTP/AVP 0\r\n" + pcmu, 488, false},
        {"no description", "", 400, false},
        {"no origin", "", 400, false},
        {"payload numbers above 127 only", "m=audio $RTP RTP/AVP 256 4294967296\r\n", 488, false},
        {"payload numbers above 127 beside PCMU", "m=audio $RTP RTP/AVP 4294967296 256 0\r\n" + pcmu, 200, false},
        {"multipart/mixed", "m=audio $RTP RTP/AVP 0\r\n" + pcmu, 200, false, "multipart/mixed;boundary=b1",
         plain + "--b1\r\nContent-Type: application/sdp\r\n\r\n$SDP\r\n--b1--\r\n"},
        {"multipart/alternative, nested in multipart/mixed", "m=audio $RTP RTP/AVP 0\r\n" + pcmu, 200, false,
         "multipart/mixed; boundary=\"b1\"",
         plain + "--b1\r\nContent-Type: multipart/alternative;boundary=b2\r\n\r\n--b2\r\nContent-Type: "
                 "application/sdp\r\n\r\n$SDP\r\n--b2--\r\n--b1--\r\n"},
        {"multipart without a session description", "", 415, false, "multipart/mixed;boundary=b1",
         plain + "--b1--\r\n"},
        {"audio only above 127 in a multipart body", "m=audio $RTP RTP/AVP 256\r\n", 488, false,
         "multipart/alternative;boundary=b1", "--b1\r\nContent-Type: application/sdp\r\n\r\n$SDP\r\n--b1--\r\n"},
    };
    acc.answerCode = 200;
    int i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawSip s, rtp;
        std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + c.media;
        if (std::string(c.what) == "no description") sdp = "this is not SDP at all";
        if (std::string(c.what) == "no origin") sdp = "v=0\r\nm=audio 4000 RTP/AVP 0\r\n";
        for (size_t p; (p = sdp.find("$RTP")) != std::string::npos;) sdp.replace(p, 4, std::to_string(rtp.localPort()));
        const std::string body = vorlane::test::replaceAll(c.body, "$SDP", sdp);
        const size_t before = acc.taken();
        ASSERT_TRUE(s.send(port, invite(port, body, "z9hG4bK-off" + std::to_string(i++), c.contentType)));
        std::string answer;
        for (std::string m; answer.empty() && !(m = s.receive(3000)).empty();)
            if (statusOf(m) >= 200) answer = m;
        ASSERT_EQ(statusOf(answer), c.want) << answer;
        if (c.want != 200) {
            EXPECT_EQ(acc.taken(), before);  // never offered to the account
            continue;
        }
        RecordingCall* in = acc.waitTaken(before + 1, 3000);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(answer.find("m=video 0 ") != std::string::npos, c.video) << answer;
        const size_t m = answer.find("m=audio ");
        ASSERT_NE(m, std::string::npos) << answer;
        const uint16_t ours = static_cast<uint16_t>(std::stoi(answer.substr(m + 8)));
        ASSERT_NE(ours, 0);
        // audio both ways: ours arrives at the caller's port, the caller's is counted by the call
        EXPECT_GE(rtp.receiveAll(1000).size(), 20u);
        for (uint16_t seq = 0; seq < 20; ++seq) ASSERT_TRUE(rtp.send(ours, rtpPacket(seq)));
        EXPECT_TRUE(vorlane::test::waitUntil([&] { return in->getStreamStat(0).rtcp.rxStat.pkt >= 15; }, 3000));
        EXPECT_EQ(in->getInfo().media.at(0).codecName, "PCMU/8000");
        in->hangup(pj::CallOpParam(true));
    }
}

// The same tolerance for the answer to our offer and for a re-INVITE's offer.
TEST_F(Calls, OddStreamsInAnswerAndReinvite) {
    RawSip peer, rtp;
    // an answer has our offer's single stream; the re-INVITE may offer a video stream besides
    const std::string oddAudio = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                 "m=audio " + std::to_string(rtp.localPort()) + " RTP/AVP 0 99\r\na=rtpmap:99 foo\r\n"
                                 "a=fmtp:99\r\n";
    const std::string oddSdp = oddAudio + "m=video 3227 RTP/AVP 31\r\na=rtpmap:31 LPC\r\n";
    RecordingCall call(acc);
    call.makeCall("sip:peer@127.0.0.1:" + std::to_string(peer.localPort()), pj::CallOpParam(true));
    std::string inv = peer.receive(3000);
    ASSERT_EQ(inv.rfind("INVITE ", 0), 0u);
    ASSERT_TRUE(peer.send(viaPort(inv), responseTo(inv, "200 OK", oddAudio)));
    ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_CONFIRMED, 5000));
    ASSERT_TRUE(call.waitMedia(1, 2000));
    EXPECT_EQ(call.getInfo().media.at(0).status, pj::PJSUA_CALL_MEDIA_ACTIVE);
    EXPECT_GE(rtp.receiveAll(600).size(), 10u);

    // the peer's re-INVITE, in the dialog the 200 made
    std::string contact = headerLine(inv, "Contact");
    contact = contact.substr(contact.find('<') + 1, contact.find('>') - contact.find('<') - 1);
    const std::string reinvite = "INVITE " + contact + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:$LPORT;branch=z9hG4bK-re\r\n" +
                                 "From: " + headerLine(inv, "To").substr(4) + ";tag=uas\r\nTo: " +
                                 headerLine(inv, "From").substr(6) + "\r\n" + headerLine(inv, "Call-ID") + "\r\nCSeq: 7 INVITE\r\nMax-Forwards: 70\r\n"
                                 "Contact: <sip:uas@127.0.0.1:$LPORT>\r\nContent-Type: application/sdp\r\n"
                                 "Content-Length: " + std::to_string(oddSdp.size()) + "\r\n\r\n" + oddSdp;
    peer.receiveAll(300);  // the ACK
    ASSERT_TRUE(peer.send(viaPort(inv), reinvite));
    EXPECT_EQ(finalStatus(peer, 3000), 200);
    ASSERT_TRUE(call.waitMedia(2, 2000));
    EXPECT_EQ(call.getInfo().media.at(0).status, pj::PJSUA_CALL_MEDIA_ACTIVE);
    call.hangup(pj::CallOpParam(true));
}

// The media port is open from the INVITE on, but nothing goes to the caller before our 200:
// neither while the call rings nor when it is declined.
TEST_F(Calls, NoRtpBeforeTheAnswer) {
    for (const int answer : {603, 200}) {
        SCOPED_TRACE(answer);
        RawSip s, rtp;
        const std::string sdp = sdpWith("0", "a=rtpmap:0 PCMU/8000\r\n");
        std::string inv = invite(port, sdp.substr(0, sdp.find("m=audio 40000")) + "m=audio " +
                                           std::to_string(rtp.localPort()) + sdp.substr(sdp.find(" RTP/AVP")),
                                 "z9hG4bK-early" + std::to_string(answer));
        const size_t before = acc.taken();
        ASSERT_TRUE(s.send(port, inv));
        RecordingCall* in = acc.waitTaken(before + 1, 3000);
        ASSERT_NE(in, nullptr);
        EXPECT_TRUE(in->hasMedia());  // the offer was read
        EXPECT_TRUE(rtp.receiveAll(1500).empty());  // about 75 packets if it sent while ringing
        EXPECT_EQ(in->getStreamStat(0).rtcp.txStat.pkt, 0u);
        EXPECT_EQ(in->getStreamStat(0).rtcp.rtcpTx, 0u);
        pj::CallOpParam op(true);
        op.statusCode = answer;
        if (answer == 200) {
            in->answer(op);
            EXPECT_GE(rtp.receiveAll(1000).size(), 20u);
            in->hangup(pj::CallOpParam(true));
        } else {
            in->hangup(op);
            EXPECT_EQ(finalStatus(s, 3000), 603);
            EXPECT_TRUE(rtp.receiveAll(300).empty());
        }
    }
}

TEST_F(Calls, StrictUriRefusedAndNothingSent) {
    RawSip target;
    std::string hp = "127.0.0.1:" + std::to_string(target.localPort());
    // Covers line breaks and control bytes, a space, a second '@', unbalanced angle brackets, an
    // unquoted display name before a broken address, a foreign scheme, an empty string and a
    // header part after '?'. Nearly all name the port the target listens on, so a request sent by
    // mistake would arrive there.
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
        // A refused call keeps the id -1, which means it took no place in the table.
        EXPECT_EQ(call.getId(), -1);
    }
    EXPECT_TRUE(target.receive(500).empty());
    // A valid address sent to the same target must arrive, which proves that the silence before it
    // came from the refusals and not from a deaf socket.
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
        // An empty table hands out 0, 1, 2 and 3 in order.
        EXPECT_EQ(calls.back()->getId(), i);
    }
    // With four calls alive the table is full, and makeCall has to throw.
    RecordingCall fifth(acc);
    EXPECT_THROW(fifth.makeCall(target, pj::CallOpParam(true)), pj::Error);
    calls[1]->hangup(pj::CallOpParam(true));
    RecordingCall again(acc);
    again.makeCall(target, pj::CallOpParam(true));
    // Only id 1 was freed, so the search has to come round to it.
    EXPECT_EQ(again.getId(), 1);
    // Frees an id on each side of the last one given: a search from the start would return 0, a
    // round-robin search returns 2.
    calls[0]->hangup(pj::CallOpParam(true));
    calls[2]->hangup(pj::CallOpParam(true));
    RecordingCall next(acc);
    next.makeCall(target, pj::CallOpParam(true));
    EXPECT_EQ(next.getId(), 2);  // the next free id after the last one given (1)
    // Ids outside the table give null, just like unused ones.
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
        // The block destroys this call before the ICE call begins.
        RecordingCall call(acc);  // the URI picks TCP
        call.makeCall(bob.uri() + ";transport=tcp", pj::CallOpParam(true));
        ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_CONFIRMED, 10000));
        call.hangup(pj::CallOpParam(true));
    }
    // ICE is switched on per account, so a second account is used and "alice" keeps her settings.
    CallAccount iceAcc;
    pj::AccountConfig cfg = sigtest::localAccount("carol");
    cfg.natConfig.iceEnabled = true;
    iceAcc.create(cfg);
    RecordingCall call(iceAcc);
    call.makeCall(bob.uri(), pj::CallOpParam(true));  // the INVITE may leave once candidates are ready
    ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_CONFIRMED, 10000));
    // Polls instead of sleeping, because media may start later when candidates have to be checked
    // first.
    EXPECT_TRUE(vorlane::test::waitUntil([&] { return call.getStreamStat(0).rtcp.rxStat.pkt > 10; }, 3000));
    call.hangup(pj::CallOpParam(true));
    // Skips the event of the TCP call, which was also closed at this peer.
    EXPECT_TRUE(bob.waitEvent("CALL_CLOSED", 5000, 1));
}

TEST_F(Calls, RejectedByRemote) {
    RawSip uas;  // answers the INVITE with 486
    RecordingCall call(acc);
    call.makeCall("sip:busy@127.0.0.1:" + std::to_string(uas.localPort()), pj::CallOpParam(true));
    std::string inv = uas.receive(3000);
    ASSERT_EQ(inv.rfind("INVITE ", 0), 0u);
    ASSERT_TRUE(uas.send(viaPort(inv), responseTo(inv, "486 Busy Here")));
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
    // The variable is set only while the transport is created, so the transport has to load the
    // test CA at that moment. It is removed afterwards to keep the setting out of the other tests
    // in the process.
    setenv("SSL_CERT_FILE", k.caFile().c_str(), 1);
    pj::TransportConfig tc;
    tc.boundAddress = "127.0.0.1";
    ep.transportCreate(pj::PJSIP_TRANSPORT_TLS, tc);
    unsetenv("SSL_CERT_FILE");
    CallAccount reg;
    reg.create(sigtest::accountConfig("alice", k.uri("tls")));
    ASSERT_EQ(reg.waitReports(1, 10000).at(0).code, 200);
    RecordingCall call(reg);
    // The address needs both the TLS port and the transport parameter, since a plain sip: URI does
    // not ask for TLS by itself.
    call.makeCall("sip:bob@127.0.0.1:" + std::to_string(k.tlsPort()) + ";transport=tls", pj::CallOpParam(true));
    ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_CONFIRMED, 10000));
    EXPECT_TRUE(vorlane::test::waitUntil([&] { return call.getStreamStat(0).rtcp.rxStat.pkt > 10; }, 3000));
    call.hangup(pj::CallOpParam(true));
    EXPECT_TRUE(bob.waitEvent("CALL_CLOSED", 5000));
}

// Callers that send an INVITE and vanish (no CANCEL, no ACK) hold every call slot until the
// bound: then each call is answered 480, reported "DISCONNECTED", and a new caller is taken.
TEST_F(AbandonedCalls, EndedWith480AfterTheBound) {
    const std::string sdp = sdpWith("0", "a=rtpmap:0 PCMU/8000\r\n");
    std::vector<std::unique_ptr<RawSip>> gone;
    for (int i = 0; i < 4; ++i) {  // every other one rings first
        acc.answerCode = i % 2 ? 180 : 0;
        gone.push_back(std::make_unique<RawSip>());
        ASSERT_TRUE(gone.back()->send(port, invite(port, sdp, "z9hG4bK-gone" + std::to_string(i))));
        ASSERT_NE(acc.waitTaken(static_cast<size_t>(i) + 1, 5000), nullptr);
    }
    acc.answerCode = 0;
    RawSip busy;  // every slot is taken meanwhile
    ASSERT_TRUE(busy.send(port, invite(port, sdp, "z9hG4bK-busy")));
    EXPECT_EQ(finalStatus(busy, 3000), 486);
    for (auto& s : gone) EXPECT_EQ(finalStatus(*s, 10000), 480);
    for (auto& in : acc.incoming) {
        ASSERT_TRUE(in->waitState(pj::PJSIP_INV_STATE_DISCONNECTED, 5000));
        EXPECT_EQ(in->lastCode(), 480);
    }
    RawSip next;
    ASSERT_TRUE(next.send(port, invite(port, sdp, "z9hG4bK-next")));
    RecordingCall* taken = acc.waitTaken(5, 5000);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->getInfo().state, pj::PJSIP_INV_STATE_INCOMING);
    taken->hangup(pj::CallOpParam(true));
    EXPECT_EQ(finalStatus(next, 3000), 603);  // answered before its own bound
}
