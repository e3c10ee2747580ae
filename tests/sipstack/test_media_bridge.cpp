// Conference bridge on the null sound device: mixing, rx/tx levels, loopback, errors.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "PulseServer.h"
#include "media/MediaEngine.h"
#include "media/MediaInternal.h"
#include "pjsua-lib/pjsua.h"
#include "sipstack/AudDevManager.hpp"
#include "sipstack/AudioMediaPlayer.hpp"
#include "sipstack/Error.hpp"
#include "test_media_support.h"

using namespace mediatest;
using sipstack::media::engine;

namespace {

// An AudioMedia for any slot (the class hands out slots only to the stack's own classes).
class SlotMedia : public pj::AudioMedia {
public:
    explicit SlotMedia(int slot) : pj::AudioMedia(slot) {}
};

// Root mean square in raw sample units, from sample `from` on. A range with no samples gives 0,
// which also keeps the division below from dividing by zero.
double rms(const std::vector<int16_t>& s, size_t from = 0) {
    if (s.size() <= from) return 0;
    double sum = 0;
    for (size_t i = from; i < s.size(); ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(s.size() - from));
}

class BridgeTest : public ::testing::Test {
protected:
    // Runs once, before the first SetUp, so it comes ahead of each startMedia in this suite.
    static void SetUpTestSuite() { vorlane::test::PulseServer::disableForProcess(); }

    void SetUp() override {
        pj::MediaConfig cfg;
        cfg.clockRate = 8000;
        // 8000 Hz and 20 ms make frames of 160 samples; the sample counts in the tests follow from
        // it, for instance 8000 samples are one second or 50 ticks.
        cfg.audioFramePtime = 20;
        cfg.ecTailLen = 0;
        sipstack::media::startMedia(cfg);
        ASSERT_TRUE(sipstack::media::mediaRunning());
        wav = tempPath("tone1000.wav");
        // One second of 1000 Hz at half of full scale. The level tests compute their expected rms
        // from the 0.5.
        writeToneWav(wav, 8000, 1, 1000, 1.0, 0.5);
    }
    void TearDown() override { sipstack::media::stopMedia(); }

    // A recorder in the bridge; returns its slot.
    int addRecorder(std::shared_ptr<RecorderPort>& rec, double hz = 0, double amp = 0) {
        // The test and the bridge share the recorder, so samples can still be read after its port
        // is disconnected. With `hz` and `amp` left at 0 it only listens; otherwise it also feeds
        // that tone into the bridge.
        rec = std::make_shared<RecorderPort>(hz, amp);
        return engine()->bridge.addPort(rec);
    }

    std::string wav;
};

TEST_F(BridgeTest, PlayerToneReachesConnectedPortWithLevels) {
    pj::AudioMediaPlayer player;
    player.createPlayer(wav, 0);
    std::shared_ptr<RecorderPort> rec;
    const int slot = addRecorder(rec);
    ASSERT_GT(slot, 0);
    SlotMedia sink(slot);
    player.startTransmit(sink);

    ASSERT_TRUE(waitUntil([&] { return rec->samples().size() >= 8000; }, 3000));
    const auto got = rec->samples();
    EXPECT_NEAR(dominantFrequency(got, 200, 3800, 50), 1000, 25);
    // The first 800 samples (100 ms) are skipped so that the start does not pull the value down. A
    // sine with peak 0.5 * 32767 = 16383.5 has an rms of about 11585; 600 is roughly 5 % of that.
    EXPECT_NEAR(rms(got, 800), 0.5 * 32767 / std::sqrt(2.0), 600);
    // Levels are named from the bridge's side: rx is what a port brings in, tx is what the bridge
    // hands to it. So the player shows its signal on rx and the sink on tx.
    EXPECT_GT(player.getRxLevel(), 100u);
    EXPECT_GT(sink.getTxLevel(), 100u);
    unsigned tx = 0, rx = 0;
    ASSERT_EQ(pjsua_conf_get_signal_level(slot, &tx, &rx), PJ_SUCCESS);
    EXPECT_GT(tx, 100u);
    EXPECT_EQ(rx, 0u);  // the recorder brings nothing in

    // The last connection gone: the clock stands still and the levels fall to 0.
    player.stopTransmit(sink);
    // Checked with no wait: the clock has to be stopped by the time stopTransmit returns.
    EXPECT_FALSE(engine()->bridge.running());
    rec->clear();
    // A condition that never holds turns waitUntil into a plain pause. A clock still running would
    // deliver about ten frames in these 200 ms.
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(rec->samples().empty());
    EXPECT_EQ(sink.getTxLevel(), 0u);
    EXPECT_EQ(player.getRxLevel(), 0u);
}

TEST_F(BridgeTest, TxAndRxLevelsScaleTheSignal) {
    struct Case {
        bool rxSide;
        float level;
        double factor;  // expected rms relative to unchanged
    };
    // A table of gains with the factor each should produce. Zero is tested on both sides because
    // there the reported level must be exactly 0, not just small.
    const Case cases[] = {{false, 1.0f, 1.0}, {false, 0.5f, 0.5}, {false, 0.0f, 0.0},
                          {true, 1.0f, 1.0},  {true, 0.25f, 0.25}, {true, 0.0f, 0.0}};
    pj::AudioMediaPlayer player;
    player.createPlayer(wav, 0);
    std::shared_ptr<RecorderPort> rec;
    const int slot = addRecorder(rec);
    SlotMedia sink(slot);
    player.startTransmit(sink);
    const double full = 0.5 * 32767 / std::sqrt(2.0);
    // The connection stays up through all the cases, so a gain set by one case lasts into the
    // next. That is why each branch first puts the other side back to 1.0: otherwise the tx 0.0
    // case would leave the sink mute for the rx 1.0 case after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rxSide ? "rx " : "tx ") + std::to_string(c.level));
        if (c.rxSide) {
            sink.adjustTxLevel(1.0f);
            player.adjustRxLevel(c.level);
        } else {
            player.adjustRxLevel(1.0f);
            sink.adjustTxLevel(c.level);
        }
        // Three frames' time for audio mixed at the previous gain to pass before the recording
        // restarts.
        waitUntil([] { return false; }, 60);
        rec->clear();
        ASSERT_TRUE(waitUntil([&] { return rec->samples().size() >= 3200; }, 2000));
        // The tolerance is absolute, as a relative one would shrink to nothing for factor 0. For
        // 0.25 the expected value is about 2896, so 300 still tells the steps apart.
        EXPECT_NEAR(rms(rec->samples()), full * c.factor, 300);
        if (c.level == 0.0f) EXPECT_EQ(sink.getTxLevel(), 0u);
        else EXPECT_GT(sink.getTxLevel(), 0u);
        if (c.rxSide && c.level == 0.0f) EXPECT_EQ(player.getRxLevel(), 0u);
    }
}

TEST_F(BridgeTest, MixesSeveralSourcesAndLoopsBackAPortToItself) {
    // Each port has a tone of its own, so a tone's power in the recording shows which sources were
    // mixed in.
    std::shared_ptr<RecorderPort> a, b, rec;
    const int sa = addRecorder(a, 500, 0.3);
    const int sb = addRecorder(b, 1500, 0.3);
    const int sr = addRecorder(rec, 2500, 0.3);
    ASSERT_EQ(pjsua_conf_connect(sa, sr), PJ_SUCCESS);
    ASSERT_EQ(pjsua_conf_connect(sb, sr), PJ_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return rec->samples().size() >= 4000; }, 2000));
    auto got = rec->samples();
    EXPECT_GT(tonePower(got, 500), 0.01);
    EXPECT_GT(tonePower(got, 1500), 0.01);
    EXPECT_LT(tonePower(got, 2500), 0.001);  // its own tone only when looped back

    ASSERT_EQ(pjsua_conf_connect(sr, sr), PJ_SUCCESS);
    // Drops what was recorded before the self-connection; those samples lack the 2500 Hz tone and
    // would weaken the measurement.
    rec->clear();
    ASSERT_TRUE(waitUntil([&] { return rec->samples().size() >= 4000; }, 2000));
    EXPECT_GT(tonePower(rec->samples(), 2500), 0.01);

    // Slot 0 to slot 0 is the microphone loopback; on the null device it carries silence.
    EXPECT_EQ(pjsua_conf_connect(0, 0), PJ_SUCCESS);
    EXPECT_EQ(pjsua_conf_disconnect(0, 0), PJ_SUCCESS);
}

TEST_F(BridgeTest, BadSlotsAreErrorsAndRemovedPortsAreGone) {
    // Constructing a SlotMedia checks nothing, so any number is accepted here; the error comes
    // only when the slot is used.
    SlotMedia nowhere(17);
    SlotMedia none(-1);
    SlotMedia dev(0);
    EXPECT_THROW(dev.startTransmit(nowhere), pj::Error);
    EXPECT_THROW(none.startTransmit(dev), pj::Error);
    EXPECT_THROW(nowhere.adjustTxLevel(0.0f), pj::Error);
    EXPECT_THROW(nowhere.getRxLevel(), pj::Error);
    EXPECT_EQ(pjsua_conf_connect(0, 99), PJ_EINVAL);
    EXPECT_EQ(pjsua_conf_adjust_rx_level(-5, 1.0f), PJ_EINVAL);
    unsigned tx = 7, rx = 7;
    EXPECT_EQ(pjsua_conf_get_signal_level(31, &tx, &rx), PJ_EINVAL);

    // Kept outside the block so the number can be tried again after the player is destroyed.
    int slot = -1;
    {
        pj::AudioMediaPlayer player;
        player.createPlayer(wav, 0);
        slot = player.getPortId();
        ASSERT_GT(slot, 0);
        // The player is still transmitting when the block ends, so its destructor has to remove a
        // connected port, not just an idle one.
        player.startTransmit(dev);
        EXPECT_THROW(player.createPlayer(wav, 0), pj::Error);  // one file per player
    }
    EXPECT_FALSE(engine()->bridge.hasPort(slot));
    EXPECT_EQ(pjsua_conf_connect(slot, 0), PJ_EINVAL);
}

TEST_F(BridgeTest, ClockRunsOnlyWhileSomethingIsConnectedAndStoppedMediaRefusesWork) {
    EXPECT_FALSE(engine()->bridge.running());
    {
        // A player playing to a port runs on the clock alone; the sound device stays closed.
        pj::AudioMediaPlayer player;
        player.createPlayer(wav, 0);
        std::shared_ptr<RecorderPort> rec;
        SlotMedia sink(addRecorder(rec));
        player.startTransmit(sink);
        // The counter is compared with a starting value, since only its growth proves the clock
        // runs. Ten ticks take 200 ms.
        const uint64_t t0 = engine()->bridge.tickCount();
        EXPECT_TRUE(waitUntil([&] { return engine()->bridge.tickCount() >= t0 + 10; }, 2000));
        EXPECT_FALSE(engine()->sound->active());
    }
    // The recorder's port was never removed, so this also shows that a port without connections
    // does not keep the clock going.
    EXPECT_FALSE(engine()->bridge.running());  // the player's port went with its connection

    // Held by pointer so that it can outlive stopMedia and be destroyed at a chosen moment in the
    // next run.
    auto survivor = std::make_unique<pj::AudioMediaPlayer>();
    survivor->createPlayer(wav, 0);
    sipstack::media::stopMedia();
    EXPECT_FALSE(sipstack::media::mediaRunning());
    // Stopped media has its own code, PJ_EINVALIDOP; a bad slot while media runs gives PJ_EINVAL.
    EXPECT_EQ(pjsua_conf_connect(0, 0), PJ_EINVALIDOP);
    SlotMedia dev(0);
    EXPECT_THROW(dev.startTransmit(dev), pj::Error);
    pj::AudioMediaPlayer late;
    EXPECT_THROW(late.createPlayer(wav, 0), pj::Error);
    pj::AudDevManager mgr;
    EXPECT_THROW(mgr.enumDev2(), pj::Error);

    // A player from the previous run must not remove a port of the next one.
    pj::MediaConfig cfg;
    cfg.clockRate = 8000;
    sipstack::media::startMedia(cfg);
    pj::AudioMediaPlayer fresh;
    fresh.createPlayer(wav, 0);
    const int freshSlot = fresh.getPortId();
    // Fatal on purpose: unless both players hold the same number, the check after the reset proves
    // nothing.
    ASSERT_EQ(freshSlot, survivor->getPortId());  // the same slot number again
    survivor.reset();
    EXPECT_TRUE(engine()->bridge.hasPort(freshSlot));
}

TEST_F(BridgeTest, ConcurrentChangesWhileTheClockRuns) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it while the threads start; the rest
        // is shared by reference and stays alive until the join.
        threads.emplace_back([&, t] {
            while (!stop) {
                pj::AudioMediaPlayer p;
                p.createPlayer(wav, 0);
                SlotMedia dev(0);
                p.startTransmit(dev);
                // The threads write different gains (0, 0.25, 0.5, 0.75) to the same slot, so no
                // particular level can be expected afterwards. The test asks only that everything
                // finishes and slot 0 survives.
                pjsua_conf_adjust_tx_level(0, float(t) / 4);
                unsigned tx, rx;
                pjsua_conf_get_signal_level(0, &tx, &rx);
                p.stopTransmit(dev);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    for (auto& th : threads) th.join();
    EXPECT_TRUE(engine()->bridge.hasPort(0));
}

}  // namespace
