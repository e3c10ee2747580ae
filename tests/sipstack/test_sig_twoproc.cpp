// Two instances of the stack, in two processes, calling each other: the callee plays a tone
// into the call and the caller's bridge hears it. Also a call that the caller cancels.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "CallTestUtil.h"
#include "Process.h"
#include "WaitUntil.h"

using namespace std::chrono_literals;

namespace {

// The callee's call: answers, and once media is up plays the tone into it.
class ToneCall : public pj::Call {
public:
    // Holds the player by reference, so the player must outlive the call. calleeProcess ensures
    // this by declaring it before the account that owns the calls.
    ToneCall(pj::Account& acc, int id, pj::AudioMediaPlayer& p) : pj::Call(acc, id), player(p) {}
    void onCallMediaState(pj::OnCallMediaStateParam&) override {
        pj::CallInfo ci = getInfo();
        // The callback can come while no media is running yet, so the tone is connected only once
        // the first stream is active.
        if (!ci.media.empty() && ci.media[0].status == pj::PJSUA_CALL_MEDIA_ACTIVE)
            player.startTransmit(getAudioMedia(0));
    }

private:
    pj::AudioMediaPlayer& player;
};

class ToneAccount : public pj::Account {
public:
    explicit ToneAccount(pj::AudioMediaPlayer& p) : player(p) {}
    void onIncomingCall(pj::OnIncomingCallParam& prm) override {
        // The call is stored before it is answered: answering leads to media callbacks on this
        // object, which the vector keeps alive until the account goes.
        calls.push_back(std::make_unique<ToneCall>(*this, prm.callId, player));
        pj::CallOpParam op(true);
        op.statusCode = 200;
        calls.back()->answer(op);
    }
    std::vector<std::unique_ptr<ToneCall>> calls;

private:
    pj::AudioMediaPlayer& player;
};

// Runs in the child: a second stack that answers with a tone until the parent closes the pipe.
[[noreturn]] void calleeProcess(int toParent, int fromParent, const std::string& wav) {
    int code = 0;
    try {
        pj::Endpoint ep;
        sigtest::startEndpoint(ep);
        pj::AudioMediaPlayer player;
        player.createPlayer(wav);
        ToneAccount acc(player);
        acc.create(sigtest::localAccount("bob"));
        // The port is sent only once the account exists, so the parent's blocking read also serves
        // as the ready signal.
        uint16_t port = sigtest::udpPortOf(ep);
        if (write(toParent, &port, sizeof port) != sizeof port) _exit(3);
        char c;
        // Nothing is ever written to this pipe. The read returns 0 once every write end is closed,
        // which is how the parent ends the callee.
        while (read(fromParent, &c, 1) > 0) {
        }
        ep.libDestroy();
    } catch (const pj::Error& e) {
        fprintf(stderr, "callee: %s\n", e.info().c_str());
        code = 2;
    }
    // _exit leaves without returning into the forked copy of the test runner and without running
    // its exit handlers. The code tells the parent the outcome: 0 normal end, 2 library error, 3
    // failed pipe write.
    _exit(code);
}

}  // namespace

TEST(TwoStacks, ToneHeardAcrossProcesses) {
    vorlane::test::TempDir tmp;
    std::string wav = tmp.file("tone.wav");
    sigtest::writeToneWav(wav, 440, 5);
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(up[0]);
        close(down[1]);
        calleeProcess(up[1], down[0], wav);
    }
    close(up[1]);
    close(down[0]);
    uint16_t port = 0;
    ASSERT_EQ(read(up[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    {
        pj::Endpoint ep;
        sigtest::startEndpoint(ep);
        sigtest::CallAccount acc;
        acc.create(sigtest::localAccount("alice"));
        sigtest::RecordingCall call(acc);
        call.makeCall("sip:bob@127.0.0.1:" + std::to_string(port), pj::CallOpParam(true));
        ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_CONFIRMED, 10000));
        ASSERT_TRUE(call.waitMedia(1, 5000));
        // Heard in the speaker, as a program connects a call: the bridge runs while it is.
        call.getAudioMedia(0).startTransmit(ep.audDevManager().getPlaybackDevMedia());
        unsigned level = 0;
        vorlane::test::waitUntil([&] {
            level = call.getAudioMedia(0).getRxLevel();
            return level > 20;
        }, 5000, 100);
        EXPECT_GT(level, 20u);  // the tone, well above silence
        EXPECT_TRUE(vorlane::test::waitUntil([&] { return call.getStreamStat(0).rtcp.rxStat.pkt > 20; }, 3000));
        call.hangup(pj::CallOpParam(true));
        ep.libDestroy();
    }
    close(down[1]);  // the callee ends
    int status = 0;
    bool ended = vorlane::test::waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 10000);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(up[0]);
}

TEST(TwoStacks, CallerCancelsBeforeAnswer) {
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // a callee that lets the call ring: 180 and no answer
        close(up[0]);
        close(down[1]);
        int code = 0;
        {
            pj::Endpoint ep;
            sigtest::startEndpoint(ep);
            sigtest::CallAccount acc;
            acc.answerCode = 180;
            acc.create(sigtest::localAccount("bob"));
            uint16_t p = sigtest::udpPortOf(ep);
            if (write(up[1], &p, sizeof p) != sizeof p) _exit(3);
            sigtest::RecordingCall* in = acc.waitIncoming(10000);
            if (!in || !in->waitState(pj::PJSIP_INV_STATE_DISCONNECTED, 10000)) code = 4;
            else if (in->lastCode() != 487) code = 5;
            const char done = 'd';  // the caller may stop its stack now
            if (write(up[1], &done, 1) != 1) code = 6;
            char c;
            while (read(down[0], &c, 1) > 0) {
            }
            ep.libDestroy();
        }
        _exit(code);
    }
    close(up[1]);
    close(down[0]);
    uint16_t port = 0;
    ASSERT_EQ(read(up[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    {
        pj::Endpoint ep;
        sigtest::startEndpoint(ep);
        sigtest::CallAccount acc;
        acc.create(sigtest::localAccount("alice"));
        sigtest::RecordingCall call(acc);
        call.makeCall("sip:bob@127.0.0.1:" + std::to_string(port), pj::CallOpParam(true));
        ASSERT_TRUE(call.waitState(pj::PJSIP_INV_STATE_EARLY, 10000));
        call.hangup(pj::CallOpParam(true));  // CANCEL
        EXPECT_EQ(call.allStates().back(), pj::PJSIP_INV_STATE_DISCONNECTED);
        // Keep the stack up until the callee has seen the CANCEL answered with 487 (bounded).
        pollfd pf{up[0], POLLIN, 0};
        char done = 0;
        EXPECT_TRUE(poll(&pf, 1, 20000) == 1 && read(up[0], &done, 1) == 1 && done == 'd');
        ep.libDestroy();
    }
    close(down[1]);
    int status = 0;
    bool ended = vorlane::test::waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 15000);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "callee exit " << WEXITSTATUS(status);
    close(up[0]);
}
