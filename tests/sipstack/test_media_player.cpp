// WAV player: resampling and mix-down to the bridge's 8000 Hz mono, looping, bad files.
#include <gtest/gtest.h>

#include <fstream>

#include "PulseServer.h"
#include "media/MediaEngine.h"
#include "media/MediaInternal.h"
#include "media/WavFile.h"
#include "sipstack/AudioMediaPlayer.hpp"
#include "sipstack/Error.hpp"
#include "test_media_support.h"

using namespace mediatest;

namespace {

// Gives the tests an AudioMedia for a slot number that the bridge returned.
class SlotMedia : public pj::AudioMedia {
public:
    explicit SlotMedia(int slot) : pj::AudioMedia(slot) {}
};

class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vorlane::test::PulseServer::disableForProcess(); }
    void SetUp() override {
        pj::MediaConfig cfg;
        cfg.clockRate = 8000;
        sipstack::media::startMedia(cfg);
    }
    void TearDown() override { sipstack::media::stopMedia(); }

    // Plays `path` into a recorder and returns about `samples` of what arrived.
    std::vector<int16_t> play(const std::string& path, unsigned options, size_t samples) {
        pj::AudioMediaPlayer player;
        player.createPlayer(path, options);
        auto rec = std::make_shared<RecorderPort>();
        const int slot = sipstack::media::engine()->bridge.addPort(rec);
        SlotMedia sink(slot);
        player.startTransmit(sink);
        // The outcome of the wait is ignored, so after 5 s the result may be shorter than asked;
        // callers check the size first. Audio comes in whole frames, so it may also be longer.
        waitUntil([&] { return rec->samples().size() >= samples; }, 5000);
        // Takes the port out before the samples are read, so the recording no longer grows.
        sipstack::media::engine()->bridge.removePort(slot);
        return rec->samples();
    }
};

TEST_F(PlayerTest, AnyRateAndChannelCountPlaysAtThePitchOfTheFile) {
    struct Case {
        unsigned rate, channels;
        double hz;
    };
    // All tones lie below 4000 Hz, the highest an 8000 Hz bridge can carry. A 16000 Hz file played
    // without resampling would turn 440 Hz into 220 Hz, and stereo samples read as mono would
    // halve the pitch once more.
    const Case cases[] = {{16000, 1, 440}, {16000, 2, 1000}, {44100, 2, 750}, {8000, 1, 2000},
                          {48000, 1, 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz x" + std::to_string(c.channels));
        const std::string path = tempPath("tone.wav");
        writeToneWav(path, c.rate, c.channels, c.hz, 0.5);
        const auto got = play(path, 0, 4000);
        ASSERT_GE(got.size(), 4000u);
        EXPECT_NEAR(dominantFrequency(got, 100, 3900, 10), c.hz, 15);
        EXPECT_GT(tonePower(got, c.hz), 0.02);
    }
}

TEST_F(PlayerTest, LoopsByDefaultAndStopsWithNoLoop) {
    const std::string path = tempPath("short.wav");
    writeToneWav(path, 8000, 1, 1000, 0.2);  // 10 frames
    // 8000 samples are five passes of the 1600-sample file, so the last 1600 are reached only by
    // looping.
    auto looped = play(path, 0, 8000);
    ASSERT_GE(looped.size(), 8000u);
    std::vector<int16_t> tail(looped.end() - 1600, looped.end());
    EXPECT_GT(tonePower(tail, 1000), 0.02);

    auto once = play(path, pj::PJMEDIA_FILE_NO_LOOP, 8000);
    // The size is required here too: a finished player must go on delivering frames, now silent,
    // instead of stalling the recording.
    ASSERT_GE(once.size(), 8000u);
    std::vector<int16_t> after(once.end() - 1600, once.end());
    EXPECT_LT(tonePower(after, 1000), 1e-6);
}

TEST_F(PlayerTest, MissingEmptyAndNonWavFilesThrow) {
    // An empty name yields the directory prefix, to which the file names are appended directly.
    const std::string dir = tempPath("");
    std::ofstream(dir + "empty.wav");
    std::ofstream(dir + "text.wav") << "this is not a sound file at all, just words\n";
    {
        // A valid header with no samples.
        std::ofstream f(dir + "nodata.wav", std::ios::binary);
        // The byte count is given because the data contains zero bytes, where writing it as a C
        // string would stop. The enclosing block closes the file, so its content is on disk before
        // a player opens it.
        f.write("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\0\0\0\0",
                44);
    }
    {
        // 8-bit PCM: not supported.
        std::ofstream f(dir + "8bit.wav", std::ios::binary);
        f.write("RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0data\x04\0\0\0\x80\x80\x80\x80",
                48);
    }
    for (const char* name : {"missing.wav", "empty.wav", "text.wav", "nodata.wav", "8bit.wav"}) {
        SCOPED_TRACE(name);
        pj::AudioMediaPlayer player;
        EXPECT_THROW(player.createPlayer(dir + name, 0), pj::Error);
        // A failed createPlayer must leave the player without a slot.
        EXPECT_EQ(player.getPortId(), -1);
    }
    // A good file loads at the bridge rate.
    sipstack::media::WavAudio wav;
    std::string why;
    const std::string ok = dir + "ok.wav";
    writeToneWav(ok, 16000, 1, 500, 0.1);
    EXPECT_TRUE(sipstack::media::loadWav(ok, 8000, wav, why)) << why;
    // 0.1 s at 16000 Hz is 1600 samples, so about 800 after conversion to 8000 Hz; the margin of
    // 40 leaves room for the resampler's edges.
    EXPECT_NEAR(double(wav.samples.size()), 800, 40);
}

}  // namespace
