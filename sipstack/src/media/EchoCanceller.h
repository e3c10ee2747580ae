// Software echo canceller (speexdsp) with optional noise suppression, on bridge-rate frames.
// Used from one thread at a time (under the sound device's lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace sipstack::media {

class EchoCanceller {
public:
    EchoCanceller(unsigned clockRate, unsigned frameSamples, unsigned tailMs, bool noiseSuppress);
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    // Removes the echo of `played` (what went to the speaker) from `mic`, in place.
    void process(int16_t* mic, const int16_t* played);
    // Forgets what it learnt of the echo path (the path changed).
    void reset();

private:
    SpeexEchoState_* echo = nullptr;
    SpeexPreprocessState_* pre = nullptr;
    std::vector<int16_t> out;
};

}  // namespace sipstack::media
