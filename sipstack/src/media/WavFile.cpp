/*
 * Reads a 16-bit PCM WAV file into memory as mono samples at the rate the caller asks for. It
 * walks the RIFF chunks, takes the layout from the fmt chunk, averages the channels of the first
 * data chunk and resamples the result if the rates differ. The fmt chunk must come before the
 * data.
 */
#include "media/WavFile.h"

#include <speex/speex_resampler.h>

#include <cstring>
#include <fstream>

namespace sipstack::media {

namespace {
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kMaxDataBytes = 256u * 1024 * 1024;  // refuse absurd sizes

uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before shifting, as a top byte of 128 or more shifted by 24 would not fit a
// signed int.
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
}  // namespace

// On success out.samples is mono at rate, while sampleRate and channels still describe the file.
// On failure why holds the reason and out may be partly filled, so use it only after true.
bool loadWav(const std::string& path, unsigned rate, WavAudio& out, std::string& why) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        why = "cannot open file " + path;
        return false;
    }
    unsigned char riff[12];
    if (!f.read(reinterpret_cast<char*>(riff), sizeof riff)) {
        why = "file too short for a WAV header: " + path;
        return false;
    }
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        why = "not a RIFF/WAVE file: " + path;
        return false;
    }
    bool haveFmt = false;
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t fileRate = 0;
    std::vector<int16_t> pcm;
    unsigned char hdr[8];
    while (f.read(reinterpret_cast<char*>(hdr), sizeof hdr)) {
        const uint32_t size = le32(hdr + 4);
        if (std::memcmp(hdr, "fmt ", 4) == 0) {
            // 16 bytes cover the fields read below, the last at offset 14; the upper bound keeps
            // the allocation small.
            if (size < 16 || size > 1024) {
                why = "bad fmt chunk";
                return false;
            }
            std::vector<unsigned char> fmt(size);
            if (!f.read(reinterpret_cast<char*>(fmt.data()), size)) break;
            format = le16(&fmt[0]);
            channels = le16(&fmt[2]);
            fileRate = le32(&fmt[4]);
            bits = le16(&fmt[14]);
            // The extensible format keeps the actual format code in the first two bytes of its
            // sub-format field, at offset 24.
            if (format == kFormatExtensible && size >= 26) format = le16(&fmt[24]);
            haveFmt = true;
            // RIFF pads chunks of odd size with one byte that the size does not count.
            if (size & 1) f.ignore(1);
        } else if (std::memcmp(hdr, "data", 4) == 0) {
            if (!haveFmt) {
                why = "data before fmt chunk";
                return false;
            }
            if (format != kFormatPcm || bits != 16) {
                why = "not 16-bit PCM (format " + std::to_string(format) + ", " +
                      std::to_string(bits) + " bits)";
                return false;
            }
            // Ruling out zero protects the divisions by channels and fileRate below.
            if (channels == 0 || channels > 16 || fileRate < 1000 || fileRate > 384000) {
                why = "bad channel count or sample rate";
                return false;
            }
            // Tested before the buffer is allocated, because the size comes straight from the
            // file.
            if (size > kMaxDataBytes) {
                why = "file too large";
                return false;
            }
            std::vector<unsigned char> raw(size);
            f.read(reinterpret_cast<char*>(raw.data()), size);
            raw.resize(size_t(f.gcount()));  // a truncated last chunk keeps what is there
            // An incomplete last frame is dropped: 10 bytes of stereo give 2 frames.
            const size_t frames = raw.size() / (2u * channels);
            pcm.resize(frames);
            for (size_t i = 0; i < frames; ++i) {
                int32_t sum = 0;
                for (unsigned c = 0; c < channels; ++c)
                    sum += int16_t(le16(&raw[(i * channels + c) * 2]));
                pcm[i] = int16_t(sum / int32_t(channels));
            }
            break;
        } else {
            // Widened before the pad byte is added, so the largest 32-bit size cannot wrap to 0.
            f.ignore(std::streamsize(size) + (size & 1));
        }
    }
    if (!haveFmt) {
        why = "no fmt chunk: " + path;
        return false;
    }
    if (pcm.empty()) {
        why = "no samples in " + path;
        return false;
    }
    out.sampleRate = fileRate;
    out.channels = channels;
    if (fileRate == rate) {
        out.samples = std::move(pcm);
        return true;
    }
    int err = 0;
    SpeexResamplerState* rs = speex_resampler_init(1, fileRate, rate, 5, &err);
    if (!rs) {
        why = "cannot resample";
        return false;
    }
    speex_resampler_skip_zeros(rs);
    // The 64-bit product avoids overflow on long files. 8000 samples going from 8000 to 16000 Hz
    // get room for 16064, and the resize below trims that to what was produced.
    out.samples.resize(size_t(uint64_t(pcm.size()) * rate / fileRate) + 64);
    spx_uint32_t inLen = spx_uint32_t(pcm.size());
    spx_uint32_t outLen = spx_uint32_t(out.samples.size());
    speex_resampler_process_int(rs, 0, pcm.data(), &inLen, out.samples.data(), &outLen);
    speex_resampler_destroy(rs);
    out.samples.resize(outLen);
    if (out.samples.empty()) {
        why = "no samples in " + path;
        return false;
    }
    return true;
}

}  // namespace sipstack::media
