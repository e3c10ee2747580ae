// The sound device behind conference slot 0: a PortAudio input stream (microphone) and output
// stream (speaker), each on its own device, or the null device in their place. The device
// callbacks only move samples through lock-free rings; the bridge's clock thread resamples
// between the device rate and the bridge rate and runs the echo canceller.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/ConfPort.h"
#include "media/EchoCanceller.h"
#include "media/SpscRing.h"

struct SpeexResamplerState_;
typedef void PaStream;

namespace sipstack::media {

struct SoundDeviceInfo {
    std::string name;
    unsigned inputCount = 0;
    unsigned outputCount = 0;
    unsigned defaultRate = 0;
    std::string driver;
};

// One direction of the device: its stream, ring and resampler.
struct SoundDirection;

class SoundDevice : public ConfPort {
public:
    static constexpr int kNullDev = -99;
    static constexpr int kDefaultCapture = -1;
    static constexpr int kDefaultPlayback = -2;

    SoundDevice(unsigned clockRate, unsigned frameSamples);
    ~SoundDevice() override;

    // Starts PortAudio once for the process (later calls only report whether it is up).
    static bool initAudio();
    static std::vector<SoundDeviceInfo> devices();
    // Closes the streams, reads the device list anew and reopens the default devices in place
    // of open ones.
    int refreshDevices();

    // Opens `dev` (a PortAudio index, a default or kNullDev). A device that fails to open leaves
    // the null device in its place; the result is then a pj_status_t error and `why` says why.
    int openCapture(int dev, std::string* why = nullptr);
    int openPlayback(int dev, std::string* why = nullptr);
    void closeAll();
    int captureDev() const { return capDevId.load(); }
    int playbackDev() const { return playDevId.load(); }

    // tailMs 0 turns the echo canceller off.
    void setEchoCanceller(unsigned tailMs, unsigned options);
    unsigned echoTail() const { return ecTailMs.load(); }
    unsigned echoOptions() const { return ecOpts.load(); }

    bool getFrame(int16_t* frame, size_t samples) override;
    void putFrame(const int16_t* frame, size_t samples) override;
    void putEchoReference(const int16_t* frame, size_t samples) override;
    const char* name() const override { return "sound-device"; }

private:
    int open(bool capture, int dev, std::string* why);

    const unsigned rate;
    const unsigned frameSamples;

    std::mutex mtx;  // the two directions' configuration and the echo canceller
    std::unique_ptr<SoundDirection> cap;
    std::unique_ptr<SoundDirection> play;
    std::atomic<int> capDevId{kNullDev};
    std::atomic<int> playDevId{kNullDev};

    std::unique_ptr<EchoCanceller> ec;
    std::atomic<unsigned> ecTailMs{0};
    std::atomic<unsigned> ecOpts{0};
    std::vector<int16_t> echoRef;  // what went to the speaker last tick (without loopback)
    bool refThisTick = false;
};

}  // namespace sipstack::media
