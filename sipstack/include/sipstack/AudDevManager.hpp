// Sound devices (the sound server's sinks and sources, or ALSA's default device without a
// server) behind conference slot 0. With no usable device the bridge runs
// on a null device that reads silence, discards what it plays and keeps the clock.
#pragma once

#include <string>
#include <vector>

#include "sipstack/AudioMedia.hpp"

namespace pj {

struct AudioDevInfo {
    std::string name;
    unsigned inputCount = 0;
    unsigned outputCount = 0;
    unsigned defaultSamplesPerSec = 0;
    std::string driver;  // the host API, e.g. "ALSA"
    unsigned caps = 0;
};
using AudioDevInfoVector2 = std::vector<AudioDevInfo>;

// echo canceller options
enum {
    PJMEDIA_ECHO_DEFAULT = 0,
    PJMEDIA_ECHO_SPEEX = 1,
    PJMEDIA_ECHO_SIMPLE = 2,
    PJMEDIA_ECHO_USE_SW_ECHO = 0x40,
    PJMEDIA_ECHO_USE_NOISE_SUPPRESSOR = 0x80
};

// Device index meaning "none": the null device.
constexpr int PJMEDIA_AUD_NULL_DEV = -99;
constexpr int PJMEDIA_AUD_DEFAULT_CAPTURE_DEV = -1;
constexpr int PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV = -2;

class DevAudioMedia : public AudioMedia {
public:
    DevAudioMedia() : AudioMedia(0) {}
};

class AudDevManager {
public:
    // The sound server's sinks and sources by their descriptions, the default sink first and
    // the default source next; the index is the one setCaptureDev takes.
    AudioDevInfoVector2 enumDev2() const;
    unsigned getDevCount() const;
    void refreshDevs();

    // Reopens the sound device on the given device without stopping calls. A device that fails
    // to open leaves the null device in its place and throws pj::Error.
    void setCaptureDev(int captureDev);
    void setPlaybackDev(int playbackDev);
    int getCaptureDev() const;
    int getPlaybackDev() const;
    void setNullDev();

    // Both are the slot-0 port.
    AudioMedia& getCaptureDevMedia();
    AudioMedia& getPlaybackDevMedia();

    unsigned getEcTail() const;
    unsigned getEcOptions() const;
    // tailMsec 0 turns the canceller off; options 0xC0: software canceller with noise suppression.
    void setEcOptions(unsigned tailMsec, unsigned options);

private:
    DevAudioMedia devMedia;
};

}  // namespace pj
