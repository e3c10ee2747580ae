#include "media/StreamPort.h"

#include <algorithm>

#include "media/SignalLevel.h"

namespace sipstack::media {

namespace {
constexpr unsigned kMaxConcealed = 5;  // 100 ms of fading repetition, then silence
constexpr size_t kRingFrames = 10;
constexpr unsigned kBacklogLimit = 10;  // 200 ms
}  // namespace

StreamPort::StreamPort(size_t samples)
    : rx(samples * kRingFrames), tx(samples * kRingFrames), frameSamples(samples), last(samples, 0) {}

bool StreamPort::getFrame(int16_t* frame, size_t samples) {
    if (!receiving.load() || samples != frameSamples) {
        rx.dropOldestBeyond(0);
        return false;
    }
    // A frame more than needed waiting for 200 ms on end is standing delay (left by a burst
    // from the stack thread): drop it.
    if (rx.available() >= 2 * samples) {
        if (++backlogTicks >= kBacklogLimit) {
            rx.read(nullptr, samples);
            backlogTicks = 0;
        }
    } else {
        backlogTicks = 0;
    }
    const size_t got = rx.read(frame, samples);
    if (got == samples) {
        std::copy(frame, frame + samples, last.begin());
        concealed = 0;
        heard = true;
        return true;
    }
    if (!heard) {
        std::fill(frame + got, frame + samples, int16_t(0));
        return got > 0;
    }
    // Lost or late: repeat the last frame, halving it each time, then fall silent.
    starved.fetch_add(1);
    if (concealed < kMaxConcealed) {
        ++concealed;
        for (size_t i = 0; i < samples; ++i) last[i] = int16_t(last[i] / 2);
        std::copy(last.begin() + got, last.end(), frame + got);
    } else {
        std::fill(frame + got, frame + samples, int16_t(0));
    }
    return true;
}

void StreamPort::putFrame(const int16_t* frame, size_t samples) {
    if (!sending.load()) return;
    // The stack thread fell behind: the oldest samples make room (it drops them on read).
    tx.write(frame, samples);
}

}  // namespace sipstack::media
