// Calls through the SipService API: baresip as the remote party (callee and caller), kamailio
// as the registrar of the account under test, hand-made INVITEs for the header edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <pjsua-lib/pjsua.h>
#include <pjsua2.hpp>

#include "Baresip.h"
#include "Kamailio.h"
#include "MyCall.h"
#include "PeerFixture.h"
#include "RawSip.h"

using coretest::Event;
using vorlane::test::Baresip;
using vorlane::test::Kamailio;
using vorlane::test::RawSip;

namespace {

void quietWriter(int, const char*, int) {}

// Keeps the SIP messages the stack sends (its level-5 trace).
std::mutex sentMutex;
std::vector<std::string> sentMessages;
void sentWriter(int level, const char* data, int len) {
    const std::string line(data, static_cast<size_t>(len));
    if (level != 5 || line.find("TX to") == std::string::npos) return;
    std::lock_guard<std::mutex> g(sentMutex);
    sentMessages.push_back(line);
}

// Media direction of each INVITE sent, in CSeq order (retransmissions once).
std::vector<std::string> invitesDirections() {
    std::lock_guard<std::mutex> g(sentMutex);
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& m : sentMessages) {
        const size_t cseq = m.find("\nCSeq: ");
        if (m.find("\nINVITE sip:") == std::string::npos || cseq == std::string::npos) continue;
        const std::string number = m.substr(cseq + 7, m.find(' ', cseq + 7) - cseq - 7);
        if (!seen.insert(number).second) continue;
        std::string dir = "none";
        for (const char* d : {"sendrecv", "sendonly", "recvonly", "inactive"})
            if (m.find(std::string("a=") + d) != std::string::npos) dir = d;
        out.push_back(dir);
    }
    return out;
}

// A 1 kHz tone, 16-bit mono at 8000 Hz.
void writeTone(const std::string& path, int seconds) {
    // Same layout as any PCM WAV file: for two seconds n is 16000, the data takes 32000 bytes and
    // the RIFF size is 32036.
    std::ofstream out(path, std::ios::binary);
    const uint32_t n = 8000u * static_cast<uint32_t>(seconds);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + n * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    // Bytes per second, 8000 samples of two bytes each.
    u32(16000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(n * 2);
    // One period takes 8 samples. At i = 2 the angle is a quarter turn, so the sample is the peak,
    // 10000.
    for (uint32_t i = 0; i < n; ++i)
        u16(static_cast<uint16_t>(static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000 * i / 8000.0))));
}

// Adds a registrar and a silenced stack log to PeerTest, which supplies the service and the
// recording listener. Each test gets its own kamailio through the member k.
class Calls : public coretest::PeerTest {
protected:
    void SetUp() override {
        PeerTest::SetUp();
        setSipLogWriter(&quietWriter);
        ASSERT_TRUE(k.ok()) << k.error();
    }
    // The base class cleans up first, so whatever the stack logs meanwhile still goes to
    // quietWriter.
    void TearDown() override {
        PeerTest::TearDown();
        setSipLogWriter(nullptr);
    }
    // Starts the service and registers alice at kamailio; she is the default account.
    void startRegistered() {
        // A failed ASSERT leaves only this function, not the calling test, which then goes on with
        // alice possibly empty.
        ASSERT_TRUE(start());
        alice = addAndRegister(account("alice", k.port()));
        ASSERT_TRUE(service->isRegistered(alice));
    }
    // Returns the state words of one call in the order they were reported since the last clear().
    // Event::a carries the word.
    std::vector<std::string> states(int callId) {
        std::vector<std::string> out;
        for (const Event& e : listener.events("state"))
            if (e.callId == callId) out.push_back(e.a);
        return out;
    }
    // Looks through everything recorded since the last clear(), so a state that was reported
    // before this call also counts. It proves that the state was reached, not that the call is
    // still in it.
    bool waitState(int callId, const std::string& state, int ms = 10000) {
        return listener.waitForEvent("state", [&](const Event& e) { return e.callId == callId && e.a == state; },
                                     std::chrono::milliseconds(ms));
    }

    Kamailio k;
    std::string alice;
};

// Builds a complete INVITE. callId goes into the branch, the From tag and the Call-ID, so each
// test passes its own value to start a separate dialog. $LPORT is left as a marker for RawSip;
// IncomingHeadersAndDecline shows it arriving as the sender's port.
std::string inviteText(const std::string& from, const std::vector<std::string>& extra, const std::string& callId) {
    // The offer names one codec, PCMU, and contains no $LPORT, so the length computed below stays
    // right after the markers are filled in.
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n";
    std::string t = "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n"
                    "Via: SIP/2.0/UDP 127.0.0.1:$LPORT;branch=z9hG4bK-" + callId + "\r\n"
                    "From: " + from + ";tag=f" + callId + "\r\n"
                    "To: <sip:alice@127.0.0.1>\r\n"
                    "Call-ID: " + callId + "@127.0.0.1\r\n"
                    "CSeq: 1 INVITE\r\n"
                    "Contact: <sip:carol@127.0.0.1:$LPORT>\r\n"
                    "Max-Forwards: 70\r\n";
    // Extra headers keep the order given, which the test with two Answer-Mode headers depends on.
    for (const std::string& h : extra) t += h + "\r\n";
    // Content-Length counts only the body, and the empty line before it ends the headers.
    t += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    return t;
}

// The final status of what `sip` received, skipping provisional answers.
int finalStatus(RawSip& sip, int timeoutMs) {
    // The deadline is checked between receives only, so the wait can run somewhat past timeoutMs.
    // A result of 0 means that no final answer came, since real ones start at 200.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        const int st = vorlane::test::statusOf(sip.receive(500));
        if (st >= 200) return st;
    }
    return 0;
}

}  // namespace

TEST_F(Calls, OutgoingCallStatesMuteAndHangup) {
    Baresip bob;
    ASSERT_TRUE(bob.ok()) << bob.error();
    startRegistered();

    listener.clear();
    const int id = service->makeCall(bob.uri());
    ASSERT_GE(id, 0);
    EXPECT_TRUE(listener.hasLog("[SipService] makeCall: uri=" + bob.uri() + " account=" + alice, 4));
    EXPECT_TRUE(listener.hasLog("[SipService] makeCall OK: callId=" + std::to_string(id), 4));
    ASSERT_TRUE(waitState(id, "CONNECTED"));
    ASSERT_TRUE(bob.waitEvent("CALL_ESTABLISHED", 10000));
    EXPECT_TRUE(listener.waitForEvent("media", [&](const Event& e) { return e.callId == id; }));
    const auto seen = states(id);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), "CALLING");
    EXPECT_EQ(seen[seen.size() - 2], "CONNECTING");
    for (size_t i = 1; i + 2 < seen.size(); ++i) EXPECT_EQ(seen[i], "EARLY");
    for (const Event& e : listener.events("state")) EXPECT_EQ(e.accountId, alice);

    // A tone fed into the call reaches bob; muted, only silence does.
    const std::string tone = dir.file("tone.wav");
    writeTone(tone, 2);
    pj::AudioMediaPlayer player;
    player.createPlayer(tone, 0);
    player.startTransmit(pj::Call::lookup(id)->getAudioMedia(0));
    EXPECT_TRUE(coretest::waitUntil([&] { return bob.receivedLevel() > 1000; }, 6000)) << bob.receivedLevel();
    EXPECT_TRUE(service->muteCall(id, true));
    EXPECT_TRUE(coretest::waitUntil([&] { return bob.receivedLevel() >= 0 && bob.receivedLevel() < 50; }, 6000))
        << bob.receivedLevel();
    EXPECT_TRUE(service->muteCall(id, false));
    EXPECT_TRUE(coretest::waitUntil([&] { return bob.receivedLevel() > 1000; }, 6000)) << bob.receivedLevel();

    EXPECT_TRUE(service->hangupCall(id));
    ASSERT_TRUE(waitState(id, "DISCONNECTED"));
    EXPECT_TRUE(bob.waitEvent("CALL_CLOSED", 10000));
    EXPECT_EQ(states(id).back(), "DISCONNECTED");
    // The id finds no call any more, and the call object is gone once the next operation ran.
    EXPECT_FALSE(service->hangupCall(id));
    EXPECT_FALSE(service->muteCall(id, true));
    EXPECT_EQ(MyCall::instances(), 0);
}

// A call the proxy refuses ends with the refusal's status and reason, reported once, just
// before its "DISCONNECTED".
TEST_F(Calls, RefusedCallReportsItsFinalStatus) {
    startRegistered();
    listener.clear();
    const int id = service->makeCall("sip:nobody@127.0.0.1:" + std::to_string(k.port()));
    ASSERT_GE(id, 0);
    ASSERT_TRUE(waitState(id, "DISCONNECTED"));
    std::vector<Event> mine;
    for (const Event& e : listener.events())
        if (e.callId == id && (e.kind == "ended" || e.kind == "state")) mine.push_back(e);
    ASSERT_GE(mine.size(), 2u);
    const Event& ended = mine[mine.size() - 2];
    EXPECT_EQ(ended.kind, "ended");
    EXPECT_EQ(ended.level, 404);
    EXPECT_EQ(ended.a, "Not Found");
    EXPECT_EQ(ended.accountId, alice);
    EXPECT_EQ(listener.events("ended").size(), 1u);
}

// holdCall then unholdCall, twice: each unhold offers sendrecv, the media is active again and
// the audio flows both ways again.
TEST_F(Calls, UnholdReleasesTheHoldEveryTime) {
    Baresip bob;
    ASSERT_TRUE(bob.ok()) << bob.error();
    startRegistered();
    {
        std::lock_guard<std::mutex> g(sentMutex);
        sentMessages.clear();
    }
    pj_log_set_log_func(&sentWriter);
    pj_log_set_level(5);
    const int id = service->makeCall(bob.uri());
    ASSERT_GE(id, 0);
    ASSERT_TRUE(waitState(id, "CONNECTED"));
    ASSERT_TRUE(bob.waitEvent("CALL_ESTABLISHED", 10000));
    const std::string tone = dir.file("tone.wav");
    writeTone(tone, 2);
    pj::AudioMediaPlayer player;
    player.createPlayer(tone, 0);
    player.startTransmit(pj::Call::lookup(id)->getAudioMedia(0));
    const auto status = [&] {
        const auto info = pj::Call::lookup(id)->getInfo();
        return info.media.empty() ? pj::PJSUA_CALL_MEDIA_NONE : info.media[0].status;
    };
    const auto fromBob = [&] { return pj::Call::lookup(id)->getAudioMedia(0).getRxLevel(); };
    const auto sentPackets = [&] { return pj::Call::lookup(id)->getStreamStat(0).rtcp.txStat.pkt; };
    ASSERT_TRUE(coretest::waitUntil([&] { return fromBob() > 5; })) << fromBob();
    ASSERT_TRUE(coretest::waitUntil([&] { return bob.receivedLevel() > 1000; })) << bob.receivedLevel();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        size_t media = listener.events("media").size();
        EXPECT_TRUE(service->holdCall(id));
        EXPECT_TRUE(coretest::waitUntil([&] { return status() == pj::PJSUA_CALL_MEDIA_LOCAL_HOLD; }));
        EXPECT_TRUE(coretest::waitUntil([&] { return listener.events("media").size() > media; }));
        EXPECT_TRUE(coretest::waitUntil([&] { return fromBob() < 2; })) << fromBob();  // bob is paused

        media = listener.events("media").size();
        EXPECT_TRUE(service->unholdCall(id));
        EXPECT_TRUE(coretest::waitUntil([&] { return listener.events("media").size() > media; }));
        EXPECT_EQ(status(), pj::PJSUA_CALL_MEDIA_ACTIVE);
        EXPECT_TRUE(coretest::waitUntil([&] { return fromBob() > 5; })) << fromBob();
        // and our tone still goes out to bob (baresip 1.0.0 stops its recording at the first
        // re-INVITE, so its level cannot be read any more: count what we send)
        const unsigned sent = sentPackets();
        EXPECT_TRUE(coretest::waitUntil([&] { return sentPackets() > sent + 25; })) << sent;
    }
    // The first INVITE, then hold, unhold, hold, unhold.
    EXPECT_EQ(invitesDirections(),
              (std::vector<std::string>{"sendrecv", "sendonly", "sendrecv", "sendonly", "sendrecv"}));
    EXPECT_TRUE(service->hangupCall(id));
    ASSERT_TRUE(waitState(id, "DISCONNECTED"));
}

// Calls still up when the service shuts down are ended by the library and freed with it.
TEST_F(Calls, ShutdownWithCallsUpFreesThem) {
    Baresip bob;
    ASSERT_TRUE(bob.ok()) << bob.error();
    startRegistered();
    const int out = service->makeCall(bob.uri());
    ASSERT_GE(out, 0);
    ASSERT_TRUE(waitState(out, "CONNECTED"));
    RawSip caller;
    // The second call is left unanswered, so the shutdown meets one connected call and one still
    // ringing, two objects in all.
    ASSERT_TRUE(caller.send(localPort(), inviteText("<sip:carol@127.0.0.1:$LPORT>", {}, "in-3")));
    ASSERT_TRUE(listener.waitForEvent("incoming", [](const Event&) { return true; }));
    EXPECT_EQ(MyCall::instances(), 2);
    destroySipService(service);
    // The fixture's member outlives the service, so it is cleared to keep TearDown from using a
    // dangling pointer.
    service = nullptr;
    EXPECT_EQ(MyCall::instances(), 0);
    EXPECT_TRUE(bob.waitEvent("CALL_CLOSED", 10000));
}

TEST_F(Calls, IncomingCallFromBaresipAnsweredAndEndedByTheCaller) {
    Baresip carol({.user = "carol", .autoAnswer = false});
    ASSERT_TRUE(carol.ok()) << carol.error();
    startRegistered();
    listener.clear();
    ASSERT_TRUE(carol.dial("sip:alice@127.0.0.1:" + std::to_string(localPort())));
    ASSERT_TRUE(listener.waitForEvent("incoming", [](const Event&) { return true; }));
    const Event in = listener.events("incoming")[0];
    EXPECT_EQ(in.accountId, alice);
    EXPECT_EQ(in.a.rfind("sip:carol@127.0.0.1", 0), 0u) << in.a;
    EXPECT_EQ(in.c, "");
    EXPECT_TRUE(listener.hasLog("[PJSIP] onIncomingCall: callId=" + std::to_string(in.callId), 4));
    EXPECT_TRUE(listener.hasLog("[PJSIP] Answer-Mode=[]", 4));
    // The notice follows the report on the stack's thread: wait for it.
    EXPECT_TRUE(coretest::waitUntil([&] {
        return listener.hasLog("Incoming call - remoteUri=[" + in.a + "] displayName=[" + in.b + "]", 3);
    }));

    // The caller is told that we ring, before any answer and without sendRinging.
    EXPECT_TRUE(carol.waitEvent("CALL_RINGING", 10000));
    EXPECT_EQ(carol.eventCount("CALL_ESTABLISHED"), 0);
    EXPECT_TRUE(service->answerCall(in.callId));
    ASSERT_TRUE(waitState(in.callId, "CONNECTED"));
    EXPECT_TRUE(carol.waitEvent("CALL_ESTABLISHED", 10000));
    EXPECT_EQ(carol.eventCount("CALL_RINGING"), 1);
    EXPECT_TRUE(carol.hangup());
    EXPECT_TRUE(waitState(in.callId, "DISCONNECTED"));
    EXPECT_EQ(states(in.callId).back(), "DISCONNECTED");

    // A second call declined after it rang: the caller gets the 603.
    listener.clear();
    const int closed = carol.eventCount("CALL_CLOSED");
    ASSERT_TRUE(carol.dial("sip:alice@127.0.0.1:" + std::to_string(localPort())));
    ASSERT_TRUE(listener.waitForEvent("incoming", [](const Event&) { return true; }));
    const Event again = listener.events("incoming")[0];
    EXPECT_TRUE(carol.waitEvent("CALL_RINGING", 10000));
    EXPECT_TRUE(service->hangupCall(again.callId));
    EXPECT_TRUE(coretest::waitUntil([&] { return carol.eventCount("CALL_CLOSED") > closed; }, 10000));
    const auto messages = carol.messages();
    EXPECT_NE(messages.back().find("603"), std::string::npos) << messages.back();
}

// Hand-made INVITEs: the display name and the first of two Answer-Mode headers reach the
// listener, and declining an unanswered call answers 603.
TEST_F(Calls, IncomingHeadersAndDecline) {
    startRegistered();
    RawSip caller;
    ASSERT_TRUE(caller.ok());
    listener.clear();
    ASSERT_TRUE(caller.send(localPort(),
                            inviteText("\"Carol Chen\" <sip:carol@127.0.0.1:$LPORT>",
                                       {"answer-mode: Auto;require", "Answer-Mode: Manual"}, "in-1")));
    ASSERT_TRUE(listener.waitForEvent("incoming", [](const Event&) { return true; }));
    const Event in = listener.events("incoming")[0];
    EXPECT_EQ(in.a, "sip:carol@127.0.0.1:" + std::to_string(caller.localPort()));
    EXPECT_EQ(in.b, "Carol Chen");
    EXPECT_EQ(in.c, "Auto;require");
    EXPECT_TRUE(listener.hasLog("[PJSIP] Answer-Mode=[Auto;require]", 4));

    // 100, then one 180 once the listener was told, then the decline's 603.
    EXPECT_TRUE(service->hangupCall(in.callId));
    std::vector<int> answers;
    std::string last;
    for (std::string m; answers.size() < 5 && !(m = caller.receive(5000)).empty();) {
        answers.push_back(vorlane::test::statusOf(m));
        last = m;
        if (answers.back() >= 200) break;
    }
    EXPECT_EQ(answers, (std::vector<int>{100, 180, 603}));
    // a whole message: the headers end, with the length of the empty body
    EXPECT_NE(last.find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos) << last;
    EXPECT_TRUE(waitState(in.callId, "DISCONNECTED"));
}

// With nobody to report the call to it could never be answered, so the caller gets a final 500
// instead of ringing on. initialize is called directly because this test must not set a listener.
TEST_F(Calls, IncomingCallWithoutAListenerIsAnswered500) {
    ASSERT_TRUE(service->initialize(path));  // no listener: the registry and accounts have none
    const std::string id = service->addAccount(account("alice", k.port()));
    ASSERT_TRUE(service->registerAccount(id));
    RawSip caller;
    ASSERT_TRUE(caller.send(localPort(), inviteText("<sip:carol@127.0.0.1:$LPORT>", {}, "in-2")));
    EXPECT_EQ(finalStatus(caller, 5000), 500);
}

// The stack holds four calls; the fifth makeCall fails with the library's error.
TEST_F(Calls, FifthSimultaneousCallFails) {
    startRegistered();
    // As this peer sends no answers, the four calls keep their places for as long as the test
    // needs them.
    RawSip silent;  // never answers: the calls stay in CALLING
    ASSERT_TRUE(silent.ok());
    const std::string target = "sip:nobody@127.0.0.1:" + std::to_string(silent.localPort());
    std::vector<int> ids;
    for (int i = 0; i < 4; ++i) {
        const int id = service->makeCall(target);
        ASSERT_GE(id, 0) << i;
        ids.push_back(id);
    }
    listener.clear();
    EXPECT_EQ(service->makeCall(target), -1);
    bool errorLine = false;
    // Just the fixed beginning is compared; the rest of the line is the library's own wording.
    for (const Event& e : listener.events("log"))
        errorLine = errorLine || (e.level == 1 && e.a.rfind("Make call error: ", 0) == 0);
    EXPECT_TRUE(errorLine);
    for (const int id : ids) EXPECT_TRUE(service->hangupCall(id));
    // The next makeCall needs a free place, so every call must have reported its end first.
    for (const int id : ids) EXPECT_TRUE(waitState(id, "DISCONNECTED"));
    // The ids are free again; the failed fifth call left no object behind.
    const int again = service->makeCall(target);
    EXPECT_GE(again, 0);
    // Exactly one object means that the four ended calls were freed and that only the new call
    // remains.
    EXPECT_EQ(MyCall::instances(), 1);
    EXPECT_TRUE(service->hangupCall(again));
}

TEST_F(Calls, BadUriAndUnregisteredAccount) {
    startRegistered();
    listener.clear();
    // The URI contains a line break followed by header text. makeCall has to return -1 and log an
    // error at level 1 rather than dial.
    EXPECT_EQ(service->makeCall("sip:bob@127.0.0.1\r\nX-Injected: 1"), -1);
    bool errorLine = false;
    for (const Event& e : listener.events("log"))
        errorLine = errorLine || (e.level == 1 && e.a.rfind("Make call error: ", 0) == 0);
    EXPECT_TRUE(errorLine);
    // bob is added but never registered, while alice is registered and the default. The failure
    // shows that a named account is used as given, with no fallback to the default one.
    const std::string other = service->addAccount(account("bob", k.port()));
    listener.clear();
    EXPECT_EQ(service->makeCall("sip:carol@127.0.0.1", other), -1);
    EXPECT_TRUE(listener.hasLog("[SipService] makeCall FAIL: account not registered", 1));
    // The refusal comes before any call exists, so no state may be reported.
    EXPECT_TRUE(listener.events("state").empty());
}
