// One open direction of the sound device, between a sound system's stream and the bridge: the
// stream moves bridge-rate samples (mono, 16 bit, the sound system converts) through the ring.
// All streams of one sound system call back on one thread of that system; the device's
// handlers run there and may call flush() of another stream of the same system.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "media/SpscRing.h"

namespace sipstack::media {

struct SoundDeviceInfo {
    std::string name;  // what the user's sound settings call the device
    std::string id;    // what the sound system opens it by
    unsigned inputCount = 0;
    unsigned outputCount = 0;
    unsigned defaultRate = 0;
    std::string driver;
};

class SoundStream {
public:
    SoundStream(bool isCapture, unsigned rate) : capture(isCapture), ring(rate / 2) {}
    virtual ~SoundStream() = default;  // the sound system's stream is stopped and closed
    SoundStream(const SoundStream&) = delete;
    SoundStream& operator=(const SoundStream&) = delete;

    // Starts calling onData (set the handlers first). Not on the sound system's thread.
    virtual void start() {}
    // Playback, on the sound system's thread: hands what the ring holds to the stream, as far
    // as the stream's buffer takes it.
    virtual void flush() {}
    // Brings `latency` up to this moment from the stream's timing (the sound system's thread).
    virtual void updateTiming() {}

    const bool capture;
    SpscRing ring;
    // Capture: after the samples went into the ring. Playback: the stream wants `n` samples
    // more. Set before the stream starts; called on the sound system's thread.
    std::function<void(SoundStream&, size_t n)> onData;
    // The stream broke (the sound server went away); called on the sound system's thread.
    std::function<void(SoundStream&)> onFailed;

    // Samples move (a server may start a stream's data a second after it opened; playback
    // stops flowing while it underruns).
    std::atomic<bool> flowing{false};
    std::atomic<bool> failed{false};
    // Samples between the converter and the ring: for capture, captured but not yet in the
    // ring; for playback, taken from the ring but not yet played. Kept up to date by the
    // sound system from the stream's own timing.
    std::atomic<unsigned> latency{0};
    // Playback samples the stream's buffer refused (they were not played).
    std::atomic<unsigned long long> refused{0};
};

}  // namespace sipstack::media
