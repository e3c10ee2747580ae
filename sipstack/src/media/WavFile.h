// Reads a 16-bit PCM WAV file into mono samples at the bridge's rate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sipstack::media {

struct WavAudio {
    unsigned sampleRate = 0;  // of the file
    unsigned channels = 0;
    std::vector<int16_t> samples;  // mono, at the rate asked for
};

// Reads `path`, mixes it down to mono and resamples it to `rate`. Returns false with a reason
// for a file that is missing, empty, not RIFF/WAVE, not 16-bit PCM or without samples.
bool loadWav(const std::string& path, unsigned rate, WavAudio& out, std::string& why);

}  // namespace sipstack::media
