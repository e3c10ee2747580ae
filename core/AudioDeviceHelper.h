// The core's front to the sound devices: device list and choice, levels, meters, the
// microphone loopback and one looping WAV player (speaker test and ringtone).
#pragma once

#include <string>
#include <vector>

namespace pj {
// A forward declaration spares users of this header the pjsua2 headers; the code that deletes the
// player needs the full type.
class AudioMediaPlayer;
}

struct AudioDeviceEntry {
    std::string name;
    // Channel counts as the library reports them; a device that records and plays has both above
    // zero.
    int inputCount = 0;
    int outputCount = 0;
};

struct AudioConfig {
    std::string microphone;
    std::string speaker;
    int micVolume = 50;
    int speakerVolume = 70;
};

class AudioDeviceHelper {
public:
    AudioDeviceHelper();
    ~AudioDeviceHelper();
    // Copying is barred because both copies would delete the same player.
    AudioDeviceHelper(const AudioDeviceHelper&) = delete;
    AudioDeviceHelper& operator=(const AudioDeviceHelper&) = delete;

    bool stopAll();
    std::vector<AudioDeviceEntry> listDevices();
    bool setCaptureDevice(const std::string& name);
    bool setPlaybackDevice(const std::string& name);
    bool setCaptureLevel(float level);
    bool setPlaybackLevel(float level);
    // Both meters return 0 to 1, and 0 on failure.
    float getMicLevel();
    float getSpeakerLevel();
    bool startMicTest();
    bool stopMicTest();
    bool startSpeakerTest(const std::string& wavPath);
    bool stopSpeakerTest();
    bool isSpeakerTestRunning();

    AudioConfig loadAudioConfig(const std::string& path);
    // false when the file was not written; errno then holds the system's reason, or 0.
    bool saveAudioConfig(const std::string& path, const AudioConfig& config);

private:
    bool micTestRunning = false;
    bool speakerTestRunning = false;
    // Owned by this object and non-null exactly while speakerTestRunning is true.
    pj::AudioMediaPlayer* player = nullptr;
};
