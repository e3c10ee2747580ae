#include "media/SignalLevel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sipstack::media {

unsigned frameLevel(const int16_t* frame, size_t samples) {
    if (samples == 0) return 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < samples; ++i) sum += static_cast<unsigned>(std::abs(int(frame[i])));
    const double avg = double(sum) / double(samples);
    if (avg < 1.0) return 0;
    // log2(1 + 32768) = 15: full scale maps to 255, one step of amplitude to about 17.
    const double level = 255.0 * std::log2(1.0 + avg) / 15.0;
    return static_cast<unsigned>(std::clamp(level, 0.0, 255.0));
}

void scaleFrame(int16_t* frame, size_t samples, float level) {
    if (level == 1.0f) return;
    if (!(level > 0.0f)) {  // 0, negative and NaN silence the frame
        std::fill(frame, frame + samples, int16_t(0));
        return;
    }
    for (size_t i = 0; i < samples; ++i) {
        const float v = float(frame[i]) * level;
        frame[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
}

}  // namespace sipstack::media
