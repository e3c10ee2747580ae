// Signal level of a frame on the bridge's 0..255 scale.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sipstack::media {

// Mean absolute amplitude on a logarithmic 0..255 scale: 0 for silence, 255 for full scale.
unsigned frameLevel(const int16_t* frame, size_t samples);

// Multiplies in place, saturating; level 1.0 leaves the frame unchanged.
void scaleFrame(int16_t* frame, size_t samples, float level);

}  // namespace sipstack::media
