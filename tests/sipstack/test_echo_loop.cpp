// Echo on a real loop: the private PulseAudio server routes what the program plays back into
// what it captures, 100 ms later (module-loopback). A far end (a second RTP stream, fed and
// recorded through a bridge port) speaks; what comes back to it is the echo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "Loop.h"
#include "Re.h"
#include "StackLock.h"
#include "PulseServer.h"
#include "SoundServerGate.h"
#include "media/AudioStreamImpl.h"
#include "media/MediaEngine.h"
#include "sipstack/AudDevManager.hpp"
#include "PulseMediaTest.h"
#include "test_media_support.h"

using namespace mediatest;
using sipstack::StackLock;
using sipstack::media::AudioStream;
using vorlane::test::PulseServer;

namespace {

class SlotMedia : public pj::AudioMedia {
public:
    explicit SlotMedia(int slot) : pj::AudioMedia(slot) {}
};

constexpr size_t kFrame = 160;  // 20 ms at 8000 Hz

// Speech-like sound at 8000 Hz: voiced syllables (harmonics of a gliding pitch under two
// moving formants, a little breath noise) of `syllableMs` with `gapMs` pauses.
std::vector<int16_t> speech(double seconds, int syllableMs, int gapMs, double level, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 1);
    const size_t n = size_t(seconds * 8000);
    std::vector<int16_t> out(n, 0);
    const size_t syl = size_t(syllableMs) * 8, period = syl + size_t(gapMs) * 8;
    double phase = 0;
    std::vector<double> raw(n, 0);
    double peak = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t at = i % period;
        if (at >= syl) continue;
        const size_t k = i / period;
        const double t = double(at) / double(syl);
        const double f0 = 110 + 40 * std::sin(double(k) * 1.7) + 30 * t;
        const double f1 = 500 + 250 * std::sin(double(k) * 2.3), f2 = 1500 + 600 * std::cos(double(k) * 1.1);
        phase += 2 * M_PI * f0 / 8000;
        double v = 0;
        for (int h = 1; f0 * h < 3500; ++h) {
            const double f = f0 * h;
            const double w = 1 / (1 + std::pow((f - f1) / 150, 2)) + 0.6 / (1 + std::pow((f - f2) / 250, 2));
            v += w * std::sin(phase * h);
        }
        v += 0.05 * noise(rng);
        v *= std::sin(M_PI * t);  // syllable envelope
        raw[i] = v;
        peak = std::max(peak, std::abs(v));
    }
    for (size_t i = 0; i < n; ++i) out[i] = int16_t(raw[i] / peak * level * 32767);
    return out;
}

double energy(const std::vector<int16_t>& s, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < std::min(to, s.size()); ++i) e += double(s[i]) * s[i];
    return e / double(std::max<size_t>(1, std::min(to, s.size()) - std::min(from, s.size())));
}

double db(double ratio) { return 10 * std::log10(std::max(ratio, 1e-12)); }

// The far end's bridge port: plays its script into its stream and records what comes back,
// one frame per tick, so sample i of the record is the tick i of the script.
class FarEnd : public sipstack::media::ConfPort {
public:
    bool getFrame(int16_t* frame, size_t n) override {
        std::lock_guard<std::mutex> lk(m);
        for (size_t i = 0; i < n; ++i) frame[i] = pos + i < script.size() ? script[pos + i] : 0;
        pos += n;
        return true;
    }
    void putFrame(const int16_t* frame, size_t n) override {
        std::lock_guard<std::mutex> lk(m);
        heard.insert(heard.end(), frame, frame + n);
    }
    const char* name() const override { return "far-end"; }

    // Plays `s` from now; the record restarts with it.
    void say(std::vector<int16_t> s) {
        std::lock_guard<std::mutex> lk(m);
        script = std::move(s);
        pos = 0;
        heard.clear();
    }
    std::vector<int16_t> record() {
        std::lock_guard<std::mutex> lk(m);
        return heard;
    }
    size_t recorded() {
        std::lock_guard<std::mutex> lk(m);
        return heard.size();
    }

private:
    std::mutex m;
    std::vector<int16_t> script;
    size_t pos = 0;
    std::vector<int16_t> heard;
};

class EchoLoopTest : public PulseMediaTest {
protected:
    void releaseMedia() override {
        near.reset();
        far.reset();
        mem_deref(sessNear);
        mem_deref(sessFar);
    }

    // What the program plays comes back into what it captures, `ms` later. `steady`: the
    // module never corrects its latency (by default it does, about 10 s after it loaded, and
    // the echo path then jumps as a room's never does).
    void loopSpeakerToMicrophone(int ms, bool steady = false) {
        std::vector<std::string> args{"load-module", "module-loopback", "source=speaker.monitor",
                                      "sink=mic", "latency_msec=" + std::to_string(ms)};
        if (steady) args.push_back("adjust_time=0");
        const std::string idx = server->pactl(args);
        ASSERT_FALSE(idx.empty()) << "module-loopback did not load";
    }

    // The call: `near` is this program's (connected to the sound device as a call's audio
    // is), `far` the other side's, connected to the far-end port.
    void startCall() {
        StackLock lk;
        sa laddr{};
        sa_set_str(&laddr, "127.0.0.1", 5060);
        ASSERT_EQ(sdp_session_alloc(&sessNear, &laddr), 0);
        ASSERT_EQ(sdp_session_alloc(&sessFar, &laddr), 0);
        near = AudioStream::create(sessNear, &laddr, false, nullptr);
        far = AudioStream::create(sessFar, &laddr, false, nullptr);
        ASSERT_TRUE(near && far);
        ASSERT_EQ(decodeSdp(sessFar, encodeSdp(sessNear, true), true), 0);
        ASSERT_EQ(decodeSdp(sessNear, encodeSdp(sessFar, false), false), 0);
        ASSERT_TRUE(near->update());
        ASSERT_TRUE(far->update());
        const int farPort = sipstack::media::engine()->bridge.addPort(farEnd);
        ASSERT_GT(farPort, 0);
        SlotMedia(farPort).startTransmit(SlotMedia(far->confSlot()));
        SlotMedia(far->confSlot()).startTransmit(SlotMedia(farPort));
        SlotMedia media(near->confSlot());
        mgr.getCaptureDevMedia().startTransmit(media);
        media.startTransmit(mgr.getPlaybackDevMedia());
    }

    // Bursts from the far end until their echo comes back: the loop and both streams carry
    // sound (a null sink's monitor may take a second or two to deliver its first data).
    void waitForTheLoop() {
        const auto burst = speech(0.3, 250, 50, 0.5, 3);
        ASSERT_TRUE(waitUntil([&] {
            const auto r = farEndSays(burst, 900);
            return db(energy(r, 0, r.size()) / (32768.0 * 32768.0)) > -45;
        }, 10000)) << "no echo came back";
        farEndSays({}, 1000);  // the last one fades
    }

    // Plays `s` at the far end and returns what it heard meanwhile plus `tailMs`.
    std::vector<int16_t> farEndSays(const std::vector<int16_t>& s, int tailMs) {
        std::vector<int16_t> padded = s;
        padded.resize(s.size() + size_t(tailMs) * 8, 0);
        farEnd->say(padded);
        const size_t want = padded.size();
        waitUntil([&] { return farEnd->recorded() >= want; }, int(want / 8) + 5000);
        auto r = farEnd->record();
        r.resize(std::min(r.size(), want));
        return r;
    }

    sdp_session* sessNear = nullptr;
    sdp_session* sessFar = nullptr;
    std::unique_ptr<AudioStream> near, far;
    std::shared_ptr<FarEnd> farEnd = std::make_shared<FarEnd>();
};

// Energy per 20 ms frame, in dB full scale.
std::vector<double> envelope(const std::vector<int16_t>& s) {
    std::vector<double> e;
    for (size_t i = 0; i + kFrame <= s.size(); i += kFrame)
        e.push_back(db(energy(s, i, i + kFrame) / (32768.0 * 32768.0)));
    return e;
}

// Runs of frames above `floorDb` separated by at least `gapFrames` quieter frames.
int bursts(const std::vector<double>& env, double floorDb, size_t gapFrames) {
    int count = 0;
    size_t quiet = gapFrames;
    for (double e : env) {
        if (e > floorDb) {
            if (quiet >= gapFrames) ++count;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return count;
}

TEST_F(EchoLoopTest, ABurstComesBackOnceWithTheCancellerOff) {
    loopSpeakerToMicrophone(100);
    startCall();
    const auto burst = speech(0.3, 250, 50, 0.5, 1);
    waitForTheLoop();
    const auto heard = farEndSays(burst, 3000);
    EXPECT_EQ(bursts(envelope(heard), -50, 3), 1);
}

// The far end talks for 4.5 s, first with the canceller off, then on (software canceller with noise suppression, a fresh one).
TEST_F(EchoLoopTest, CancellerRemovesTheEchoWithinTwoSecondsAndLetsTheNearEndThrough) {
    loopSpeakerToMicrophone(100);
    startCall();
    waitForTheLoop();
    const auto talk = speech(4.5, 250, 80, 0.5, 7);
    const auto off = farEndSays(talk, 300);
    mgr.setEcOptions(200, kSoftwareCancellerWithNoiseSuppression);
    const auto on = farEndSays(talk, 300);

    const size_t from = 2 * 8000, to = 4500 * 8;  // after 2 s of talk
    const double talkLevel = energy(talk, from, to);
    const double echoOff = energy(off, from, to), echoOn = energy(on, from, to);
    EXPECT_GT(db(echoOff / talkLevel), -20) << "without the canceller the echo is there";
    EXPECT_GE(db(echoOff / echoOn), 20) << "echo return loss enhancement after 2 s";
    EXPECT_GE(sipstack::media::engine()->sound->echoDelay(), 0);

    // The far end silent, the near end talks: it reaches the far end as with the canceller off.
    const std::string wav = tempPath("near.wav");
    writeWav(wav, 8000, 1, speech(12, 300, 100, 0.4, 11));
    ASSERT_TRUE(server->playFile(wav, "mic"));
    ASSERT_TRUE(waitUntil([&] {
        const auto r = farEndSays({}, 200);
        return db(energy(r, 0, r.size()) / (32768.0 * 32768.0)) > -40;
    }, 8000)) << "the near end's talk never arrived";
    const auto nearOn = farEndSays({}, 2500);
    mgr.setEcOptions(0, 0);
    const auto nearOff = farEndSays({}, 2500);
    server->stopFile();
    EXPECT_GT(db(energy(nearOn, 0, nearOn.size()) / energy(nearOff, 0, nearOff.size())), -6);
}

// The canceller on before the call, as the program has it: the sound server starts the new
// streams' data a moment after they open. The reference is aligned from the streams' timing
// once both run and then follows the path without restarting the canceller: once the echo is
// 20 dB down it stays so in every half second up to the end of 8 s of talk.
TEST_F(EchoLoopTest, CancellerOnFromTheCallsStartAlignsOnceTheStreamsRun) {
    loopSpeakerToMicrophone(100, true);
    mgr.setEcOptions(200, kSoftwareCancellerWithNoiseSuppression);
    startCall();
    const auto talk = speech(8, 250, 80, 0.5, 7);
    std::vector<int> delays;
    std::thread watch([&] {
        for (int i = 0; i < 80; ++i) {
            delays.push_back(sipstack::media::engine()->sound->echoDelay());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto heard = farEndSays(talk, 300);
    watch.join();
    std::ostringstream seen;
    int first = -1, moves = 0;
    for (int d : delays) {
        seen << d << ' ';
        if (d < 0) continue;
        if (first < 0) first = d;
        else if (std::abs(d - first) > int(2 * kFrame)) ++moves;
    }
    EXPECT_GE(first, 0) << "no delay estimate: " << seen.str();
    // Aligned once the streams run; one later correction (a path that moved by a frame or two on
    // a loaded machine) is allowed, the estimates of streams not yet running moved it twice.
    EXPECT_LE(moves, 1) << "the reference was re-aligned: " << seen.str();
    // The echo per half second, in dB against the talk: at least 20 dB down by 5 s (the device
    // opens and its streams settle in the first second or two; a loaded machine takes longer),
    // and from then on in every half second to the end: no relapse.
    std::ostringstream levels;
    size_t learnt = 16;
    double worstAfter = -100;
    for (size_t q = 0; q < 16; ++q) {
        const double l = db(energy(heard, q * 4000, (q + 1) * 4000) / energy(talk, q * 4000, (q + 1) * 4000));
        if (learnt == 16 && l < -20) learnt = q;
        if (q > learnt) worstAfter = std::max(worstAfter, l);
        levels << l << ' ';
    }
    EXPECT_LE(learnt, 10u) << "not learnt by 5 s: " << levels.str();
    EXPECT_LT(worstAfter, -20) << "the echo came back: " << levels.str();
}

// A far end whose own playback reaches the looped sink (two parties sharing one sound server,
// or one room) closes a second loop: without the canceller a burst circulates and builds up
// to a howl; with it, the burst dies after one faint return.
TEST_F(EchoLoopTest, FarEndSharingTheLoopHowlsOnlyWithoutTheCanceller) {
    loopSpeakerToMicrophone(100);
    mgr.setEcOptions(200, kSoftwareCancellerWithNoiseSuppression);
    startCall();
    waitForTheLoop();
    SlotMedia(far->confSlot()).startTransmit(mgr.getPlaybackDevMedia());
    farEndSays(speech(3, 250, 80, 0.5, 7), 1500);  // the canceller learns the loop
    const auto burst = speech(0.3, 250, 50, 0.5, 1);
    const size_t lastSecond = 2500 * 8;  // 2.5 s after the burst began, for one second
    const double fullScale = 32768.0 * 32768.0;

    const auto on = farEndSays(burst, 3200);
    EXPECT_LT(db(energy(on, lastSecond, lastSecond + 8000) / fullScale), -50);
    mgr.setEcOptions(0, 0);
    const auto off = farEndSays(burst, 3200);
    EXPECT_GT(db(energy(off, lastSecond, lastSecond + 8000) / fullScale), -35);
}

}  // namespace
