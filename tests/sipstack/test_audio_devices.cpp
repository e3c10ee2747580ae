// Sound devices on a private PulseAudio server (PortAudio over ALSA's pulse plugin), and the
// null device when there is no server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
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

int indexOf(const pj::AudioDevInfoVector2& devs, const std::string& name) {
    for (size_t i = 0; i < devs.size(); ++i)
        if (devs[i].name == name) return int(i);
    return -1;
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

TEST_F(PulseDeviceTest, ListsPulseDevicesAndSwitchesToThemWhilePlaying) {
    start();
    const auto devs = mgr.enumDev2();
    const int pulse = indexOf(devs, "pulse");
    const int def = indexOf(devs, "default");
    ASSERT_GE(pulse, 0);
    ASSERT_GE(def, 0);
    for (int i : {pulse, def}) {
        EXPECT_GT(devs[i].inputCount, 0u);
        EXPECT_GT(devs[i].outputCount, 0u);
        EXPECT_EQ(devs[i].driver, "ALSA");
        EXPECT_GT(devs[i].defaultSamplesPerSec, 0u);
    }
    EXPECT_EQ(mgr.getDevCount(), devs.size());

    // The speaker level rises while a player plays, across device switches.
    const std::string wav = tempPath("tone.wav");
    writeToneWav(wav, 16000, 1, 800, 1.0);
    pj::AudioMediaPlayer player;
    player.createPlayer(wav, 0);
    player.startTransmit(mgr.getPlaybackDevMedia());
    for (int dev : {pulse, def}) {
        SCOPED_TRACE(devs[dev].name);
        mgr.setCaptureDev(dev);
        mgr.setPlaybackDev(dev);
        EXPECT_EQ(mgr.getCaptureDev(), dev);
        EXPECT_EQ(mgr.getPlaybackDev(), dev);
        EXPECT_TRUE(waitUntil([&] { return mgr.getPlaybackDevMedia().getTxLevel() > 0; }, 4000));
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
    start(200, 0xC0);
    EXPECT_EQ(mgr.getEcTail(), 200u);
    EXPECT_EQ(mgr.getEcOptions(), 0xC0u);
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
    // The sound libraries' complaints about the missing server (and card, and JACK) go to the
    // log at debug level, never to the terminal.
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
    try {
        mgr.refreshDevs();  // an earlier test of this process may have seen a server
    } catch (const pj::Error&) {
    }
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
    EXPECT_NE(logged.find("alsa "), std::string::npos) << "the pulse plug-in's complaint is logged";
    const auto devs = mgr.enumDev2();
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
