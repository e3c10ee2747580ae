// Sound devices on a private PulseAudio server, and the null device when there is no server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <speex/speex_echo.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "PulseServer.h"
#include "SoundServerGate.h"
#include "media/MediaEngine.h"
#include "media/MediaInternal.h"
#include "pj/log.h"
#include "sipstack/AudDevManager.hpp"
#include "sipstack/AudioMediaPlayer.hpp"
#include "sipstack/Error.hpp"
#include "test_media_support.h"

using namespace mediatest;
using vorlane::test::PulseServer;

namespace {

// Runs the device manager against a sound server that each fixture test gets for itself, then once
// more with the server disabled for the process. A fixture test calls start() on its own, after
// any tone is set up, because start() brings up media and then reads the device list. Playback is
// judged by the signal level at the device's port, polled until a deadline, since opening a device
// takes time. Teardown stops media before the server goes, so no open device outlives its server.
int indexOf(const pj::AudioDevInfoVector2& devs, const std::string& name) {
    for (size_t i = 0; i < devs.size(); ++i)
        if (devs[i].name == name) return int(i);
    return -1;
}

// Whether a stream plays on the sink named `sink` (and on no other).
bool playsOn(PulseServer& server, const std::string& sink) {
    std::string index;
    std::istringstream sinks(server.pactl({"list", "short", "sinks"}));
    for (std::string line; std::getline(sinks, line);) {
        std::istringstream cols(line);
        std::string i, name;
        cols >> i >> name;
        if (name == sink) index = i;
    }
    std::istringstream inputs(server.pactl({"list", "short", "sink-inputs"}));
    int on = 0, elsewhere = 0;
    for (std::string line; std::getline(inputs, line);) {
        std::istringstream cols(line);
        std::string i, s;
        cols >> i >> s;
        ++(s == index ? on : elsewhere);
    }
    return !index.empty() && on == 1 && elsewhere == 0;
}

class PulseDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        VORLANE_GTEST_NEED_SOUND_SERVER();
        server = std::make_unique<PulseServer>();
        ASSERT_TRUE(server->ok()) << server->error();
    }
    void TearDown() override {
        sipstack::media::stopMedia();
        server.reset();
    }
    void start(unsigned ecTail = 0, unsigned ecOptions = 0) {
        pj::MediaConfig cfg;
        cfg.clockRate = 8000;
        cfg.ecTailLen = ecTail;
        cfg.ecOptions = ecOptions;
        sipstack::media::startMedia(cfg);
        // The sound system lives as long as the process: read the list of this server.
        mgr.refreshDevs();
    }

    std::unique_ptr<PulseServer> server;
    pj::AudDevManager mgr;
};

TEST_F(PulseDeviceTest, ListsTheServersDevicesByDescriptionDefaultFirstAndSwitchesWhilePlaying) {
    start();
    const auto devs = mgr.enumDev2();
    std::string names;
    for (const auto& d : devs) names += d.name + "; ";
    // The default sink, then the default source (a sink's monitor here), then the others; the
    // monitor of a sink that is not the default source is no microphone to choose.
    ASSERT_EQ(devs.size(), 4u) << names;
    struct Want {
        const std::string name;
        bool input, output;
    } const want[] = {
        {PulseServer::kSpeakerName, false, true},
        {std::string("Monitor of ") + PulseServer::kMicFeedName, true, false},
        {PulseServer::kMicFeedName, false, true},
        {PulseServer::kSilenceName, true, false},
    };
    for (size_t i = 0; i < devs.size(); ++i) {
        SCOPED_TRACE(names);
        EXPECT_EQ(devs[i].name, want[i].name);
        EXPECT_EQ(devs[i].inputCount > 0, want[i].input);
        EXPECT_EQ(devs[i].outputCount > 0, want[i].output);
        EXPECT_EQ(devs[i].driver, "PulseAudio");
        EXPECT_GT(devs[i].defaultSamplesPerSec, 0u);
    }
    EXPECT_EQ(mgr.getDevCount(), devs.size());
    EXPECT_THROW(mgr.setCaptureDev(0), pj::Error) << "a sink is no microphone";
    EXPECT_EQ(mgr.getCaptureDev(), pj::PJMEDIA_AUD_NULL_DEV);

    // The speaker level rises while a player plays, across device switches; the stream goes
    // to the device chosen.
    const std::string wav = tempPath("tone.wav");
    writeToneWav(wav, 16000, 1, 800, 1.0);
    pj::AudioMediaPlayer player;
    player.createPlayer(wav, 0);
    player.startTransmit(mgr.getPlaybackDevMedia());
    for (int dev : {2, 0}) {
        SCOPED_TRACE(devs[dev].name);
        mgr.setCaptureDev(dev == 2 ? 3 : 1);
        mgr.setPlaybackDev(dev);
        EXPECT_EQ(mgr.getPlaybackDev(), dev);
        EXPECT_TRUE(waitUntil([&] { return mgr.getPlaybackDevMedia().getTxLevel() > 0; }, 4000));
        EXPECT_TRUE(waitUntil([&] { return playsOn(*server, dev == 2 ? "mic" : "speaker"); }, 4000))
            << server->pactl({"list", "short", "sink-inputs"});
    }
    // The microphone loopback runs alongside.
    mgr.getCaptureDevMedia().startTransmit(mgr.getPlaybackDevMedia());
    waitUntil([] { return false; }, 1000);
    EXPECT_GT(mgr.getPlaybackDevMedia().getTxLevel(), 0u);
    mgr.getCaptureDevMedia().stopTransmit(mgr.getPlaybackDevMedia());
    EXPECT_EQ(mgr.getCaptureDevMedia().getPortId(), 0);
}

TEST_F(PulseDeviceTest, ToneIntoTheSourceRaisesTheMicLevelWithTheEchoCancellerOn) {
    ASSERT_TRUE(server->startTone(1000, 0.5));
    start(200, kSoftwareCancellerWithNoiseSuppression);
    EXPECT_EQ(mgr.getEcTail(), 200u);
    EXPECT_EQ(mgr.getEcOptions(), kSoftwareCancellerWithNoiseSuppression);
    pj::AudioMedia& mic = mgr.getCaptureDevMedia();
    // The microphone test: the device opens, the meter moves.
    mic.startTransmit(mgr.getPlaybackDevMedia());
    ASSERT_TRUE(waitUntil([&] { return mic.getRxLevel() > 60; }, 6000)) << mic.getRxLevel();

    // The deliberate loopback is not cancelled as if it were echo.
    waitUntil([] { return false; }, 1500);
    EXPECT_GT(mic.getRxLevel(), 60u);
    EXPECT_GT(mgr.getPlaybackDevMedia().getTxLevel(), 60u);

    // Capture level 0 silences the microphone.
    mic.adjustRxLevel(0.0f);
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(mic.getRxLevel(), 0u);
    server->stopTone();
}

TEST_F(PulseDeviceTest, DeviceThatCannotOpenLeavesTheNullDevice) {
    start();
    const auto devs = mgr.enumDev2();
    EXPECT_THROW(mgr.setCaptureDev(int(devs.size()) + 5), pj::Error);
    EXPECT_EQ(mgr.getCaptureDev(), pj::PJMEDIA_AUD_NULL_DEV);
    EXPECT_THROW(mgr.setPlaybackDev(-7), pj::Error);
    EXPECT_EQ(mgr.getPlaybackDev(), pj::PJMEDIA_AUD_NULL_DEV);
    // In use, the device runs on the null device in both directions.
    pj::AudioMedia& dev = mgr.getPlaybackDevMedia();
    dev.startTransmit(dev);
    const auto e = sipstack::media::engine();
    EXPECT_TRUE(waitUntil([&] { return e->sound->active(); }, 2000));
    EXPECT_FALSE(e->sound->captureOpen());
    EXPECT_FALSE(e->sound->playbackOpen());
    const uint64_t t0 = e->bridge.tickCount();
    EXPECT_TRUE(waitUntil([&] { return e->bridge.tickCount() > t0 + 5; }, 2000));
    // No stream to clock the bridge: its own timer does.
    EXPECT_FALSE(e->sound->clocking());
    EXPECT_TRUE(threadNamed("media-clock"));
    dev.stopTransmit(dev);
    mgr.setNullDev();
    mgr.setEcOptions(0, 0);
    EXPECT_EQ(mgr.getEcTail(), 0u);
}

TEST(NoSoundServer, ListIsEmptyOrAlsaOnlyAndTheBridgeRunsOnTheNullDevice) {
    PulseServer::disableForProcess();
    pj::MediaConfig cfg;
    cfg.clockRate = 8000;
    sipstack::media::startMedia(cfg);
    pj::AudDevManager mgr;
    // The sound libraries' complaints about the missing server (and card) go to the log at
    // debug level, never to the terminal; so do speexdsp's warnings.
    static std::string logged;
    logged.clear();
    pj_log_func* oldFunc = pj_log_get_log_func();
    const int oldLevel = pj_log_get_level();
    pj_log_set_log_func([](int, const char* data, int len) { logged.append(data, size_t(len)); });
    pj_log_set_level(4);
    const std::string errFile = tempPath("stderr.txt");
    fflush(stderr);
    const int savedErr = dup(2);
    const int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(errFd, 2);
    pj::AudioDevInfoVector2 devs;
    try {
        mgr.refreshDevs();  // an earlier test of this process may have seen a server
        devs = mgr.enumDev2();  // no server: ALSA's default device, which this machine lacks
    } catch (const pj::Error&) {
    }
    SpeexEchoState* echo = speex_echo_state_init(160, 1600);
    int unused = 0;
    EXPECT_EQ(speex_echo_ctl(echo, 4711, &unused), -1);  // warns of the unknown request
    speex_echo_state_destroy(echo);
    fflush(stderr);
    dup2(savedErr, 2);
    close(savedErr);
    close(errFd);
    pj_log_set_log_func(oldFunc);
    pj_log_set_level(oldLevel);
    std::ifstream errIn(errFile);
    const std::string terminal((std::istreambuf_iterator<char>(errIn)), std::istreambuf_iterator<char>());
    EXPECT_EQ(terminal.find("ALSA"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("jack"), std::string::npos) << terminal;
    EXPECT_NE(logged.find("alsa "), std::string::npos) << "ALSA's complaint is logged";
    EXPECT_EQ(terminal.find("speex_echo_ctl"), std::string::npos) << terminal;
    EXPECT_NE(logged.find("speexdsp warning: Unknown speex_echo_ctl request"), std::string::npos)
        << logged;
    for (const auto& d : devs) EXPECT_EQ(d.driver, "ALSA");
    const std::string wav = tempPath("tone.wav");
    writeToneWav(wav, 8000, 1, 800, 0.5);
    pj::AudioMediaPlayer player;
    player.createPlayer(wav, 0);
    player.startTransmit(mgr.getPlaybackDevMedia());
    EXPECT_TRUE(waitUntil([&] { return mgr.getPlaybackDevMedia().getTxLevel() > 0; }, 2000));
    EXPECT_EQ(mgr.getCaptureDevMedia().getRxLevel(), 0u);
    sipstack::media::stopMedia();
}

}  // namespace
