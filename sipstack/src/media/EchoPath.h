// The echo path between the speaker and the microphone: what went to the speaker (the
// reference history), how far back in it the microphone's frame lies (the delay, from the
// streams' own timing), and the canceller that removes that part of the reference from the
// microphone. The canceller is built at its first use and again only when its settings change.
// Used under the sound device's lock, from whatever thread ticks the bridge.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/EchoCanceller.h"

namespace sipstack::media {

class EchoPath {
public:
    EchoPath(unsigned clockRate, unsigned frameSamples);

    // tailMs 0 turns the canceller off. The same settings again change nothing.
    void configure(unsigned tailMs, unsigned options);
    bool enabled() const { return tailMs > 0; }
    unsigned tail() const { return tailMs; }
    unsigned options() const { return opts; }

    // The frame that went to the speaker this tick (without a deliberate loopback).
    void played(const int16_t* frame, size_t samples);

    // Removes the echo from the microphone's frame. `captured`: the capture stream's samples
    // up to the frame's end since the last restart (dropped ones included). `delay`: samples
    // between the newest reference sample and the one the speaker played when the frame's
    // last sample was captured, as the streams' timing gives it now; -1 while a stream does
    // not run (before the first estimate the microphone then passes as it is).
    void cancel(int16_t* mic, size_t samples, uint64_t captured, int delay);

    // The streams changed: the history and the delay are forgotten, the canceller starts
    // learning anew.
    void restart();

    // The delay in use, -1 before the first estimate (tests).
    int delay() const { return shown.load(); }

private:
    const unsigned rate;
    const unsigned frameSamples;
    unsigned tailMs = 0;
    unsigned opts = 0;
    bool stale = false;  // settings changed since the canceller was built
    std::unique_ptr<EchoCanceller> ec;

    std::vector<int16_t> history;  // newest last, as a ring
    uint64_t historyEnd = 0;       // samples ever written
    std::vector<int16_t> refFrame;

    // The reference is the history at the capture position plus `applied`: the two streams'
    // sample counts differ by a constant while both run on one clock, whatever their buffers
    // hold at a given moment. It is measured as the mean over a window of ticks; a sudden move
    // (an underrun, a dropped stretch) is followed at once, the canceller keeping what it
    // learnt (the acoustic part did not move); a slow drift within kDriftMs is left to the
    // canceller's filter.
    bool aligned = false;
    int64_t applied = 0;
    int64_t windowSum = 0;
    int64_t lastWindow = INT64_MIN / 2;  // the previous window's best
    unsigned windowTicks = 0;
    std::atomic<int> shown{-1};
};

}  // namespace sipstack::media
