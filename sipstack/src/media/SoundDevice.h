// The sound device behind conference slot 0: a record stream (microphone) and a playback
// stream (speaker) on the desktop's sound server, or on ALSA's default device where no server
// answers, or the null device in their place. The streams are open only while the device is
// active (something is connected to slot 0); the device choice is kept while they are closed.
// While a stream is open it clocks the bridge: the record stream's callback runs the bridge's
// ticks as its frames arrive (the playback stream's requests do when there is no record
// stream), and the frames mixed for the speaker go straight to the playback stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/ConfPort.h"
#include "media/EchoPath.h"
#include "media/SoundStream.h"

namespace sipstack::media {

class SoundDevice : public ConfPort {
public:
    static constexpr int kNullDev = -99;
    static constexpr int kDefaultCapture = -1;
    static constexpr int kDefaultPlayback = -2;

    SoundDevice(unsigned clockRate, unsigned frameSamples);
    ~SoundDevice() override;

    // The sound server's sinks and sources (the default sink first, then the default source),
    // or ALSA's default device without a server; empty with neither. Asked anew each time.
    static std::vector<SoundDeviceInfo> devices();
    // Connects to the sound server anew and reads the device list again; open streams are
    // reopened on the default devices, which also become the choice (indexes may have changed).
    int refreshDevices();

    // Chooses `dev` (an index of devices(), a default or kNullDev); opens it at once while the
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

    // The bridge's clock: `tick` runs one tick of the bridge; `clocked(true)` is called before
    // the device starts calling it and `clocked(false)` after it stopped, outside the device's
    // locks. Set before the first activation, cleared after the last.
    void setClock(std::function<void()> tick, std::function<void(bool)> clocked);
    bool clocking() const { return driving.load(); }

    // tailMs 0 turns the echo canceller off.
    void setEchoCanceller(unsigned tailMs, unsigned options);
    unsigned echoTail() const;
    unsigned echoOptions() const;
    // Samples (bridge rate) the canceller's reference is held back by, -1 before the first
    // estimate (tests).
    int echoDelay() const { return echo.delay(); }

    bool getFrame(int16_t* frame, size_t samples) override;
    void putFrame(const int16_t* frame, size_t samples) override;
    void putEchoReference(const int16_t* frame, size_t samples) override;
    const char* name() const override { return "sound-device"; }

private:
    int choose(bool capture, int dev, std::string* why);
    // Opens a stream on `dev` (the chosen device; an empty id: the default); null and `why`
    // set on failure.
    std::unique_ptr<SoundStream> openStream(bool capture, const SoundDeviceInfo& dev,
                                            std::string& why);
    void install(bool capture, std::unique_ptr<SoundStream> s);  // cfgMtx held
    void updateClock();                                           // cfgMtx held
    void onStreamData(SoundStream& s, size_t n);   // the sound system's thread
    void onStreamFailed(SoundStream& s);           // the sound system's thread

    const unsigned rate;
    const unsigned frameSamples;

    std::mutex cfgMtx;  // device choice, activation and reopening, one at a time
    std::atomic<bool> isActive{false};
    std::atomic<int> capChoice{kDefaultCapture};
    std::atomic<int> playChoice{kDefaultPlayback};
    SoundDeviceInfo capDev, playDev;  // the chosen devices; an empty id is the default

    std::function<void()> clockTick;
    std::function<void(bool)> clockedHook;
    std::atomic<bool> driving{false};  // the streams tick the bridge

    mutable std::mutex mtx;  // the two directions in use and the echo path
    std::unique_ptr<SoundStream> cap;
    std::unique_ptr<SoundStream> play;
    EchoPath echo;
    uint64_t captured = 0;  // capture samples taken or dropped since the streams changed
    std::vector<int16_t> loopRef;  // this tick's reference when the port loops to itself
    bool loopRefThisTick = false;
};

}  // namespace sipstack::media
