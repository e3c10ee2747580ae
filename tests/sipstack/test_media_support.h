// Helpers of the media tests: a port that records what the bridge sends it, tone analysis, WAV
// writing and SDP text to and from a libre session.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sipstack/AudDevManager.hpp"

#include "Re.h"
#include "media/ConfPort.h"
#include "WaitUntil.h"

namespace mediatest {

// Records every frame the bridge mixes for it; brings nothing into the bridge unless given a
// tone to send.
class RecorderPort : public sipstack::media::ConfPort {
public:
    explicit RecorderPort(double toneHz = 0, double amplitude = 0) : hz(toneHz), amp(amplitude) {}

    bool getFrame(int16_t* frame, size_t n) override {
        std::lock_guard<std::mutex> lk(m);
        if (hz <= 0) return false;
        for (size_t i = 0; i < n; ++i, ++phase)
            frame[i] = int16_t(amp * 32767.0 * std::sin(2 * M_PI * hz * double(phase) / 8000.0));
        ++sent;
        return true;
    }
    void putFrame(const int16_t* frame, size_t n) override {
        std::lock_guard<std::mutex> lk(m);
        got.insert(got.end(), frame, frame + n);
    }
    const char* name() const override { return "test-recorder"; }

    std::vector<int16_t> samples() {
        std::lock_guard<std::mutex> lk(m);
        return got;
    }
    void clear() {
        std::lock_guard<std::mutex> lk(m);
        got.clear();
    }
    void setTone(double toneHz, double amplitude) {
        std::lock_guard<std::mutex> lk(m);
        hz = toneHz;
        amp = amplitude;
    }

private:
    std::mutex m;
    std::vector<int16_t> got;
    double hz, amp;
    uint64_t phase = 0;
    uint64_t sent = 0;
};

// Relative power of `hz` in the samples (Goertzel), 0..~1 for a full-scale pure tone.
inline double tonePower(const std::vector<int16_t>& s, double hz, double rate = 8000) {
    if (s.empty()) return 0;
    const double w = 2 * M_PI * hz / rate;
    const double c = 2 * std::cos(w);
    double q1 = 0, q2 = 0;
    for (int16_t v : s) {
        const double q0 = c * q1 - q2 + double(v) / 32768.0;
        q2 = q1;
        q1 = q0;
    }
    const double power = q1 * q1 + q2 * q2 - c * q1 * q2;
    return 4 * power / (double(s.size()) * double(s.size()));
}

// The strongest frequency between lo and hi (Hz), in steps of `step`.
inline double dominantFrequency(const std::vector<int16_t>& s, double lo, double hi, double step) {
    double best = lo, bestP = -1;
    for (double f = lo; f <= hi; f += step) {
        const double p = tonePower(s, f);
        if (p > bestP) {
            bestP = p;
            best = f;
        }
    }
    return best;
}

inline void writeLe(std::ofstream& f, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.put(char((v >> (8 * i)) & 0xff));
}

// The session's SDP decoded from `text` (libre's error code) and encoded to text ("" on error).
inline int decodeSdp(sdp_session* sess, const std::string& text, bool offer) {
    mbuf* mb = mbuf_alloc(text.size());
    mbuf_write_str(mb, text.c_str());
    mb->pos = 0;
    const int err = sdp_decode(sess, mb, offer);
    mem_deref(mb);
    return err;
}

inline std::string encodeSdp(sdp_session* sess, bool offer) {
    mbuf* mb = nullptr;
    if (sdp_encode(&mb, sess, offer) != 0) return {};
    std::string s(reinterpret_cast<const char*>(mb->buf), mb->end);
    mem_deref(mb);
    return s;
}

// A 16-bit PCM WAV of interleaved samples.
inline void writeWav(const std::string& path, unsigned rate, unsigned channels, const std::vector<int16_t>& samples) {
    const uint32_t bytes = uint32_t(samples.size() * 2);
    std::ofstream f(path, std::ios::binary);
    f.write("RIFF", 4);
    writeLe(f, 36 + bytes, 4);
    f.write("WAVEfmt ", 8);
    writeLe(f, 16, 4);
    writeLe(f, 1, 2);
    writeLe(f, channels, 2);
    writeLe(f, rate, 4);
    writeLe(f, rate * channels * 2, 4);
    writeLe(f, channels * 2, 2);
    writeLe(f, 16, 2);
    f.write("data", 4);
    writeLe(f, bytes, 4);
    for (int16_t v : samples) writeLe(f, uint16_t(v), 2);
}

// A 16-bit PCM WAV of a sine tone (the same in every channel).
inline void writeToneWav(const std::string& path, unsigned rate, unsigned channels, double hz,
                         double seconds, double amplitude = 0.5) {
    const uint32_t frames = uint32_t(rate * seconds);
    std::vector<int16_t> samples;
    samples.reserve(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t v = int16_t(amplitude * 32767 * std::sin(2 * M_PI * hz * i / rate));
        samples.insert(samples.end(), channels, v);
    }
    writeWav(path, rate, channels, samples);
}

using vorlane::test::waitUntil;

// The canceller as the program sets it: the software canceller with noise suppression.
constexpr unsigned kSoftwareCancellerWithNoiseSuppression =
    pj::PJMEDIA_ECHO_USE_SW_ECHO | pj::PJMEDIA_ECHO_USE_NOISE_SUPPRESSOR;

// Whether a thread of this process is named `name` (/proc/self/task/*/comm).
inline bool threadNamed(const std::string& name) {
    DIR* d = opendir("/proc/self/task");
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string n;
        if (std::getline(comm, n) && n == name) found = true;
    }
    closedir(d);
    return found;
}

// The shared objects mapped into this process whose path contains `part`, one per line.
inline std::string mappedObjects(const std::string& part) {
    std::ifstream maps("/proc/self/maps");
    std::string out, line, last;
    while (std::getline(maps, line)) {
        const size_t at = line.find('/');
        if (at == std::string::npos) continue;
        const std::string path = line.substr(at);
        if (path.find(part) != std::string::npos && path != last) out += path + "\n";
        last = path;
    }
    return out;
}

inline std::string tempPath(const std::string& name) {
    char tmpl[] = "/tmp/vorlane-media-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp") + "/" + name;
}

}  // namespace mediatest
