// The sound-device helper on the stack's own devices (the null device when there is no
// sound server), with the SIP service initialised as the application does it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>

#include "AudioDeviceHelper.h"
#include "CoreTestUtil.h"
#include "PulseServer.h"
#include "SoundServerGate.h"
#include "SipService.h"

using coretest::TempDir;

namespace {

// Exercises the device helper through two fixtures: one takes whatever devices the stack offers,
// the other needs a PulseAudio server of its own with known names. Both bring up the SIP service
// before the helper is made, since the helper works on the library that the service initialises.
// On the way down the sounds are stopped first, then the service is destroyed, then the helper is
// freed. The start and stop tests go by return values, because false tells a refused or needless
// call from one that changed something.
void writeWav(const std::string& path, int rate, int seconds) {
    std::ofstream out(path, std::ios::binary);
    // One channel, so samples equal rate times seconds: 8000 Hz for 1 s gives 8000 samples and
    // 16000 data bytes.
    const uint32_t samples = static_cast<uint32_t>(rate * seconds);
    // Numbers are written in the byte order of the host, which is what WAV expects on a
    // little-endian machine.
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The size of all that follows this field: 36 header bytes plus the data, 16036 for the
    // one-second tone.
    u32(36 + samples * 2);
    out.write("WAVEfmt ", 8);
    // The format block: 16 bytes long, PCM, one channel, the sample rate, bytes per second, bytes
    // per sample frame and bits per sample. The rate is doubled because a sample takes two bytes.
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * 2));
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(samples * 2);
    // A step of 0.3 radians per sample is a tone of about 382 Hz at 8000 Hz. The value goes
    // through int16_t first, because turning a negative double straight into an unsigned type is
    // undefined.
    for (uint32_t i = 0; i < samples; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 0.3))));
}

// The stack's own lines stay off the error stream, which the tests read.
void quietWriter(int, const char*, int) {}

class AudioHelper : public ::testing::Test {
protected:
    void SetUp() override {
        // Done before the service starts, so the stack does not pick up the sound settings of the
        // user who runs the tests.
        coretest::isolateUserConfig(home.path());
        setSipLogWriter(&quietWriter);
        // A failed ASSERT ends SetUp before the helper exists, but TearDown still runs, which is
        // why it tests the pointer.
        ASSERT_TRUE(service->initialize(dir.file("vorlane_accounts.json")));
        helper = std::make_unique<AudioDeviceHelper>();
        wav = dir.file("tone.wav");
        writeWav(wav, 8000, 1);
    }
    void TearDown() override {
        if (helper) helper->stopAll();
        destroySipService(service);
        helper.reset();  // after the endpoint is gone: stops find nothing running
        // Reset last, so that lines the stack writes while it shuts down are kept quiet too.
        setSipLogWriter(nullptr);
    }
    TempDir home, dir;
    // Created with the fixture object, before SetUp, so TearDown has a service to destroy even
    // when initialising failed.
    SipService* service = createSipService();
    std::unique_ptr<AudioDeviceHelper> helper;
    std::string wav;
};

}  // namespace

TEST_F(AudioHelper, MicLoopbackStateTable) {
    EXPECT_FALSE(helper->stopMicTest());  // off: stop gives false
    EXPECT_TRUE(helper->startMicTest());  // off -> on
    EXPECT_FALSE(helper->startMicTest()); // on: a second start gives false
    EXPECT_TRUE(helper->stopMicTest());   // on -> off
    EXPECT_FALSE(helper->stopMicTest());
    EXPECT_TRUE(helper->startMicTest());
    // The loopback is running here, yet the result is false: stopAll reports only whether a sound
    // was being played. The next start succeeds only because the loopback was stopped all the
    // same.
    EXPECT_FALSE(helper->stopAll()) << "nothing played, so stopAll is false";
    EXPECT_TRUE(helper->startMicTest()) << "stopAll stopped the loopback";
}

TEST_F(AudioHelper, PlayerStateTable) {
    EXPECT_FALSE(helper->isSpeakerTestRunning());
    EXPECT_FALSE(helper->stopSpeakerTest());
    EXPECT_TRUE(helper->startSpeakerTest(wav));
    EXPECT_TRUE(helper->isSpeakerTestRunning());
    // The refused start must leave the first sound playing, as the next line checks.
    EXPECT_FALSE(helper->startSpeakerTest(wav)) << "one sound at a time";
    EXPECT_TRUE(helper->isSpeakerTestRunning());
    EXPECT_TRUE(helper->stopSpeakerTest());
    EXPECT_FALSE(helper->isSpeakerTestRunning());
    EXPECT_TRUE(helper->startSpeakerTest(wav));
    // True this time, because a sound was playing.
    EXPECT_TRUE(helper->stopAll());
    EXPECT_FALSE(helper->isSpeakerTestRunning());
}

TEST_F(AudioHelper, BadFilesWriteOneErrorLine) {
    const std::string text = dir.file("notes.txt");
    coretest::writeFile(text, "this is not a wav file");
    // Two ways to fail: a path that does not exist and a file that exists but is not in WAV
    // format.
    for (const std::string& p : {dir.file("missing.wav"), text}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(helper->startSpeakerTest(p)) << p;
        const std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 looks only at the start of the text, so this means "begins with".
        EXPECT_EQ(err.rfind("[AudioDeviceHelper] createPlayer failed: ", 0), 0u) << err;
        EXPECT_EQ(err.back(), '\n');
        // Together with the check of the last character this means one complete line. It holds
        // only because the quiet writer keeps the stack's own lines off the stream.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        EXPECT_FALSE(helper->isSpeakerTestRunning());
    }
    EXPECT_TRUE(helper->startSpeakerTest(wav)) << "a failed start holds no player";
}

TEST_F(AudioHelper, DevicesLevelsAndNames) {
    // No sound server here (see the Pulse fixture below): whatever is listed, nothing breaks.
    const auto devices = helper->listDevices();  // may be empty without a sound server
    for (const AudioDeviceEntry& d : devices) {
        EXPECT_GE(d.inputCount, 0);
        EXPECT_GE(d.outputCount, 0);
    }
    EXPECT_FALSE(helper->setCaptureDevice("no such device"));
    EXPECT_FALSE(helper->setPlaybackDevice(""));
    if (!devices.empty()) {
        std::string upper = devices[0].name;
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which plain char can hold in non-ASCII names.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // Names must match to the letter: an added space or other case is refused. A name with no
        // lower-case letters equals its upper-case form, so that one is skipped.
        for (const std::string& near : {" " + devices[0].name, devices[0].name + " ", upper})
            if (near != devices[0].name) EXPECT_FALSE(helper->setCaptureDevice(near)) << near;
    }
    EXPECT_TRUE(helper->setCaptureLevel(0.5f));
    EXPECT_TRUE(helper->setPlaybackLevel(1.0f));
    // Neither the loopback nor a player is running; the meters must still stay within 0 and 1 at
    // each reading.
    for (int i = 0; i < 5; ++i) {
        const float mic = helper->getMicLevel(), spk = helper->getSpeakerLevel();
        EXPECT_GE(mic, 0.0f);
        EXPECT_LE(mic, 1.0f);
        EXPECT_GE(spk, 0.0f);
        EXPECT_LE(spk, 1.0f);
    }
}

// After the library is gone every operation fails quietly.
TEST_F(AudioHelper, WithoutTheLibrary) {
    ASSERT_TRUE(helper->startSpeakerTest(wav));
    // The sound is stopped while the library is still there to stop it.
    helper->stopAll();
    service->shutdown();
    // Made only after the shutdown, so this helper has never had a running library under it.
    AudioDeviceHelper orphan;
    EXPECT_TRUE(orphan.listDevices().empty());
    EXPECT_FALSE(orphan.setCaptureDevice("x"));
    EXPECT_FALSE(orphan.setCaptureLevel(1.0f));
    EXPECT_EQ(orphan.getMicLevel(), 0.0f);
    EXPECT_EQ(orphan.getSpeakerLevel(), 0.0f);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(orphan.startMicTest());
    EXPECT_FALSE(orphan.startSpeakerTest(wav));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[AudioDeviceHelper] startMicTest failed: "), std::string::npos) << err;
    EXPECT_FALSE(orphan.stopAll());
}

// Real devices from a private PulseAudio server: exact names only, and the meters move.
class PulseAudioHelper : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first, before anything is set up that needs the server.
        VORLANE_GTEST_NEED_SOUND_SERVER();
        coretest::isolateUserConfig(home.path());
        // The server has to be up before the service is initialised, so that the stack finds its
        // devices.
        pulse = std::make_unique<vorlane::test::PulseServer>();
        ASSERT_TRUE(pulse->ok()) << pulse->error();
        setSipLogWriter(&quietWriter);
        ASSERT_TRUE(service->initialize(dir.file("vorlane_accounts.json")));
        helper = std::make_unique<AudioDeviceHelper>();
    }
    void TearDown() override {
        if (helper) helper->stopAll();
        destroySipService(service);
        helper.reset();
        setSipLogWriter(nullptr);
        // Stopped last, once the service that used its devices is gone.
        pulse.reset();
    }
    TempDir home, dir;
    std::unique_ptr<vorlane::test::PulseServer> pulse;
    SipService* service = createSipService();
    std::unique_ptr<AudioDeviceHelper> helper;
};

TEST_F(PulseAudioHelper, NamesMatchExactlyAndTheMicMeterMoves) {
    using vorlane::test::PulseServer;
    const std::string speaker = PulseServer::kSpeakerName;
    // PulseAudio gives each sink a monitor source that carries what is played into it. The
    // microphone here is such a monitor, so a tone can stand in for speech.
    const std::string mic = std::string("Monitor of ") + PulseServer::kMicFeedName;
    // The server's devices by their descriptions, the default sink and source first.
    const auto devices = helper->listDevices();
    // An ASSERT, because the lines below index the first two entries.
    ASSERT_GE(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, speaker);
    EXPECT_GT(devices[0].outputCount, 0);
    EXPECT_EQ(devices[0].inputCount, 0);
    EXPECT_EQ(devices[1].name, mic);
    EXPECT_GT(devices[1].inputCount, 0);
    // Near misses in case, outer spaces, a missing last letter and a trailing tab; each must be
    // refused.
    for (const std::string& near : {"speaker", "SPEAKER", " Speaker", "Speaker ", "Speake", "Speaker\t"})
        EXPECT_FALSE(helper->setPlaybackDevice(near)) << near;
    EXPECT_FALSE(helper->setCaptureDevice(speaker)) << "a sink is no microphone";
    EXPECT_TRUE(helper->setCaptureDevice(mic));
    EXPECT_TRUE(helper->setPlaybackDevice(speaker));

    // The meter moves during the microphone test (the device is open only while in use).
    ASSERT_TRUE(pulse->startTone(440, 0.5, 20));
    ASSERT_TRUE(helper->startMicTest());
    // Polled with a limit, because the level rises only once the device is open and the tone has
    // come through.
    EXPECT_TRUE(coretest::waitUntil([&] { return helper->getMicLevel() > 0.02f; }, 8000)) << helper->getMicLevel();
    // A new reading, which may differ from the one that passed the threshold, so only the upper
    // bound is checked.
    const float level = helper->getMicLevel();
    EXPECT_LE(level, 1.0f);
    EXPECT_TRUE(helper->stopMicTest());
    pulse->stopTone();
}
