// A port of the conference bridge: something that brings one frame into the bridge per tick and
// takes the frame the bridge mixed for it. Both calls come from the bridge's clock thread with
// the bridge's lock held, so they must be quick and must never take the stack lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sipstack::media {

class ConfPort {
public:
    virtual ~ConfPort() = default;

    // Fills `frame` with what the port brings into the bridge; false when it has nothing
    // (the bridge then counts it as silence).
    virtual bool getFrame(int16_t* frame, size_t samples) = 0;

    // What the bridge sends out through the port this tick.
    virtual void putFrame(const int16_t* frame, size_t samples) = 0;

    // For a port connected to itself: the part of this tick's output that did not come from
    // the port itself (the echo canceller's reference must not contain the deliberate loopback).
    virtual void putEchoReference(const int16_t* frame, size_t samples) {
        (void)frame;
        (void)samples;
    }

    virtual const char* name() const = 0;
};

}  // namespace sipstack::media
