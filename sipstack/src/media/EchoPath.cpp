#include "media/EchoPath.h"

#include <algorithm>
#include <cstdlib>

#include "pj/log.h"
#include "sipstack/AudDevManager.hpp"

namespace sipstack::media {

namespace {
const char* const kSender = "echo_path";
constexpr unsigned kHistoryMs = 1000;  // the longest path delay covered
constexpr unsigned kFirstWindow = 5;   // ticks before the first delay
constexpr unsigned kWindow = 25;       // ticks per later estimate
constexpr int kSlackMs = 3;
constexpr int kDriftMs = 30;
}  // namespace

EchoPath::EchoPath(unsigned clockRate, unsigned samples)
    : rate(clockRate), frameSamples(samples), history(size_t(clockRate) * kHistoryMs / 1000),
      refFrame(samples, 0) {}

void EchoPath::configure(unsigned tail, unsigned options) {
    if (tail == tailMs && options == opts) return;
    tailMs = tail;
    opts = options;
    stale = true;
    if (tail == 0) ec.reset();
    restart();
    PJ_LOG(4, (kSender, "Echo canceller %s (tail %u ms, options 0x%x)", tail ? "on" : "off", tail,
               options));
}

void EchoPath::restart() {
    std::fill(history.begin(), history.end(), int16_t(0));
    historyEnd = 0;
    aligned = false;
    windowTicks = 0;
    lastWindow = INT64_MIN / 2;
    shown = -1;
    if (ec) ec->reset();
}

void EchoPath::played(const int16_t* frame, size_t samples) {
    if (!enabled() || samples != frameSamples) return;
    const size_t size = history.size();
    for (size_t i = 0; i < samples; ++i) history[(historyEnd + i) % size] = frame[i];
    historyEnd += samples;
}

void EchoPath::cancel(int16_t* mic, size_t samples, uint64_t captured, int delay) {
    if (!enabled() || samples != frameSamples) return;
    if (delay < 0) {  // a stream does not run (yet): no estimate from this frame
        windowTicks = 0;
    } else {
        // Where the capture stream's sample count meets the history's: constant while both
        // streams run on one clock, whatever the rings hold at the moment.
        const int64_t offset = int64_t(historyEnd) - delay - int64_t(captured);
        windowSum = windowTicks == 0 ? offset : windowSum + offset;
        if (++windowTicks >= (aligned ? kWindow : kFirstWindow)) {
            const int64_t slack = kSlackMs * int64_t(rate) / 1000;
            const int64_t windowMean = windowSum / int64_t(windowTicks);
            // The first alignment waits for two windows that agree: streams that just started
            // report latencies that settle over their first second. Later the reference jumps
            // only with a sudden move (an underrun, a dropped stretch: one window to the next)
            // or a drift the filter can no longer follow; a slow drift of the two streams'
            // clocks is the filter's to follow, and a jump would make it learn the path anew.
            const bool settled = std::abs(windowMean - lastWindow) <= slack;
            lastWindow = windowMean;
            const bool far = std::abs(windowMean - applied) > kDriftMs * int64_t(rate) / 1000;
            if (aligned ? !settled || far : settled) {
                PJ_LOG(5, (kSender, "Echo reference delay %d ms",
                           int((int64_t(historyEnd) - int64_t(captured) - windowMean) * 1000 / rate)));
                applied = windowMean;
                aligned = true;
            }
            windowTicks = 0;
        }
    }
    if (!aligned) return;
    shown = int(int64_t(historyEnd) - int64_t(captured) - applied);
    if (!ec || stale) {
        const bool denoise = (opts & pj::PJMEDIA_ECHO_USE_NOISE_SUPPRESSOR) != 0;
        ec = std::make_unique<EchoCanceller>(rate, frameSamples, tailMs, denoise);
        stale = false;
    }
    const int64_t oldest = int64_t(historyEnd) - int64_t(history.size());
    for (size_t i = 0; i < samples; ++i) {
        const int64_t at = int64_t(captured) - int64_t(samples) + int64_t(i) + applied;
        refFrame[i] = at >= 0 && at >= oldest && at < int64_t(historyEnd)
                          ? history[size_t(at) % history.size()]
                          : int16_t(0);
    }
    ec->process(mic, refFrame.data());
}

}  // namespace sipstack::media

