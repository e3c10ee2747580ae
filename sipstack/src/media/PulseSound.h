// The desktop's sound server (PulseAudio, or PipeWire's pulse server) through libpulse's
// asynchronous API: one context on one threaded main loop for the process, connected at the
// first need and again after the server went away. Every stream calls back on that loop's
// thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media/SoundStream.h"

namespace sipstack::media::pulse {

// Connects when not connected; false when no sound server answers.
bool up();

// The server's sinks and sources by their descriptions: the default sink first, then the
// default source, then the other sinks and the other sources (monitors of sinks left out,
// unless one is the default source). Empty without a server.
std::vector<SoundDeviceInfo> devices();

// A playback or record stream on `id` (a sink or source name; empty: the server's default) at
// `rate` Hz mono, 16 bit, with buffers of about `frameSamples`; null with `why` on failure.
std::unique_ptr<SoundStream> open(bool capture, const std::string& id, unsigned rate,
                                  unsigned frameSamples, std::string& why);

// Drops the connection (no stream may be open); the next use connects anew.
void restart();

}  // namespace sipstack::media::pulse
