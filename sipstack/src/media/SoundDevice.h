// The sound device behind conference slot 0: a PortAudio input stream (microphone) and output
// stream (speaker), each on its own device, or the null device in their place. The streams are
// open only while the device is active (something is connected to slot 0); the device choice
// is kept while they are closed. The device callbacks only move samples through lock-free
// rings; the bridge's clock thread resamples between the device rate and the bridge rate
// (where the device refuses the bridge's rate) and runs the echo canceller.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/ConfPort.h"
#include "media/EchoCanceller.h"
#include "media/SpscRing.h"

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

    // Starts PortAudio once for the process, on first need (later calls only report whether
    // it is up).
    static bool initAudio();
    static std::vector<SoundDeviceInfo> devices();
    // Reads the device list anew; open streams are reopened on the default devices, which
    // also become the choice (indexes may have changed).
    int refreshDevices();

    // Chooses `dev` (a PortAudio index, a default or kNullDev); opens it at once while the
    // device is active. A device that does not exist, cannot serve the direction or fails to
    // open makes the null device the choice; the result is then a pj_status_t error and `why`
    // says why.
    int openCapture(int dev, std::string* why = nullptr);
    int openPlayback(int dev, std::string* why = nullptr);
    int captureDev() const { return capChoice.load(); }
    int playbackDev() const { return playChoice.load(); }

    // Opens the chosen devices (a device that fails leaves the null device for that direction
    // until the next activation) / closes them.
    void activate();
    void deactivate();
    bool active() const { return isActive.load(); }
    // Open streams (tests): true when the direction has a real stream.
    bool captureOpen() const;
    bool playbackOpen() const;

    // tailMs 0 turns the echo canceller off.
    void setEchoCanceller(unsigned tailMs, unsigned options);
    unsigned echoTail() const { return ecTailMs.load(); }
    unsigned echoOptions() const { return ecOpts.load(); }
    // Samples (bridge rate) the canceller's reference is held back by, -1 before the first
    // estimate (tests).
    int echoDelay() const { return refDelayShown.load(); }

    bool getFrame(int16_t* frame, size_t samples) override;
    void putFrame(const int16_t* frame, size_t samples) override;
    void putEchoReference(const int16_t* frame, size_t samples) override;
    const char* name() const override { return "sound-device"; }

private:
    int choose(bool capture, int dev, std::string* why);
    // Opens a stream on `dev` (an index or a default); null and `why` set on failure.
    std::unique_ptr<SoundDirection> openStream(bool capture, int dev, std::string& why);
    void install(bool capture, std::unique_ptr<SoundDirection> d);
    void resetEchoState();  // mtx held
    void cancelEcho(int16_t* frame, size_t samples);  // mtx held

    const unsigned rate;
    const unsigned frameSamples;

    std::mutex cfgMtx;  // device choice, activation and reopening, one at a time
    std::atomic<bool> isActive{false};
    std::atomic<int> capChoice{kDefaultCapture};
    std::atomic<int> playChoice{kDefaultPlayback};

    mutable std::mutex mtx;  // the two directions in use and the echo canceller
    std::unique_ptr<SoundDirection> cap;
    std::unique_ptr<SoundDirection> play;

    std::unique_ptr<EchoCanceller> ec;
    std::atomic<unsigned> ecTailMs{0};
    std::atomic<unsigned> ecOpts{0};

    // What went to the speaker (without a deliberate loopback), newest last, so the canceller
    // gets the part that is coming back through the microphone now.
    std::vector<int16_t> history;
    uint64_t historyEnd = 0;       // samples ever written
    std::vector<int16_t> loopRef;  // this tick's reference when the port loops to itself
    bool loopRefThisTick = false;
    std::vector<int16_t> refFrame;
    // Delay estimate: the least path delay seen over a window of ticks, applied when it moves
    // by more than kDelaySlack (a changing delay costs the canceller its convergence).
    int refDelay = -1;
    int windowMin = -1;
    unsigned windowTicks = 0;
    std::atomic<int> refDelayShown{-1};
    // A dropped or inserted stretch of sound moves the real path by its length: the
    // reference follows it exactly (a small move is not re-estimated, and the canceller would
    // have to learn the moved path again). Playback moves take effect once the reference
    // reaches the history position where they happened.
    struct PathShift {
        uint64_t at;  // history position
        int by;       // samples added to the delay
    };
    std::deque<PathShift> pendingShifts;
    size_t silentRef = 0;          // reference samples still to give as the speaker's silence
    uint64_t playSilenceSeen = 0;  // the playback direction's silence count already accounted
    void notePlaybackShift(uint64_t at, int by);
};

}  // namespace sipstack::media
