// A call's port on the bridge. Between the bridge's clock thread and the stack thread it only
// carries samples, through two lock-free rings; the RTP side lives in AudioStreamImpl.
#pragma once

#include <atomic>
#include <vector>

#include "media/ConfPort.h"
#include "media/SpscRing.h"

namespace sipstack::media {

class StreamPort : public ConfPort {
public:
    explicit StreamPort(size_t frameSamples);

    // Clock thread.
    bool getFrame(int16_t* frame, size_t samples) override;
    void putFrame(const int16_t* frame, size_t samples) override;
    const char* name() const override { return "call-stream"; }

    // Stack thread: decoded samples in, mixed samples out.
    SpscRing rx;  // stack thread -> bridge
    SpscRing tx;  // bridge -> stack thread
    std::atomic<bool> receiving{false};
    std::atomic<bool> sending{false};
    std::atomic<unsigned> starved{0};  // ticks the bridge found no frame (after the first)

private:
    const size_t frameSamples;
    std::vector<int16_t> last;  // last frame heard, for concealment
    unsigned concealed = 0;     // frames concealed in a row
    bool heard = false;
    unsigned backlogTicks = 0;  // ticks in a row with more than one frame waiting
};

}  // namespace sipstack::media
