/*
 * Moves 16-bit mono sound between ALSA's default PCM and a stream's ring buffer, with one blocking
 * thread per stream. openPcm sets up the device both for the probe in devices() and for open(),
 * which hands the handle to an AlsaStream. The thread begins with start() and runs until the
 * destructor stops it or an error cannot be recovered. Capture calls onData after filling the
 * ring, playback before draining it.
 */
#include "media/AlsaSound.h"

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "media/SoundLibLog.h"
#include "pj/log.h"

namespace sipstack::media::alsa {

namespace {

const char* const kSender = "alsa";
const char* const kPcm = "default";
constexpr unsigned kLatencyUs = 60000;

snd_pcm_t* openPcm(bool capture, unsigned rate, std::string& why) {
    routeSoundLibraryOutput();
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, kPcm, capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
        why = std::string("cannot open: ") + snd_strerror(err);
        return nullptr;
    }
    // The plug layer converts rate, format and channels where the card cannot.
    err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate,
                             1, kLatencyUs);
    if (err < 0) {
        why = std::string("cannot set up: ") + snd_strerror(err);
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

class AlsaStream : public SoundStream {
public:
    AlsaStream(bool capture, unsigned rate, unsigned frame, snd_pcm_t* p)
        : SoundStream(capture, rate), pcm(p), frameSamples(frame), buf(frame) {}
    ~AlsaStream() override {
        // The thread must have ended before the PCM it reads or writes is closed. A stream that
        // was never started has no thread to join.
        stopping = true;
        if (worker.joinable()) worker.join();
        snd_pcm_close(pcm);
    }

    void start() override {
        // Call once per stream: assigning to a thread that is still joinable ends the process.
        worker = std::thread([this] {
            pthread_setname_np(pthread_self(), capture ? "alsa-capture" : "alsa-playback");
            capture ? runCapture() : runPlayback();
        });
    }

private:
    bool recover(snd_pcm_sframes_t n) {
        // An overrun or underrun (-EPIPE) is repaired by snd_pcm_recover and the loop goes on; an
        // error it does not handle comes back negative and ends the thread.
        if (n >= 0 || snd_pcm_recover(pcm, int(n), 1) >= 0) return true;
        PJ_LOG(2, (kSender, "%s stream broke: %s", capture ? "Capture" : "Playback",
                   snd_strerror(int(n))));
        failed = true;
        // Runs on the worker thread, so it must not destroy the stream: the destructor would join
        // its own thread.
        if (onFailed) onFailed(*this);
        return false;
    }

    void noteLatency() {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm, &delay) == 0 && delay >= 0) latency = unsigned(delay);
    }

    void runCapture() {
        while (!stopping) {
            const snd_pcm_sframes_t n = snd_pcm_readi(pcm, buf.data(), frameSamples);
            if (n <= 0) {
                if (!recover(n)) return;
                continue;
            }
            ring.write(buf.data(), size_t(n));
            flowing = true;
            noteLatency();
            if (onData) onData(*this, size_t(n));
        }
    }

    void runPlayback() {
        while (!stopping) {
            if (onData) onData(*this, frameSamples);
            const size_t got = ring.read(buf.data(), frameSamples);
            // A whole frame is written even when the ring runs short: with 160 samples wanted and
            // 100 read, the last 60 are silence.
            std::fill(buf.begin() + long(got), buf.end(), int16_t(0));
            if (got > 0) flowing = true;
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm, buf.data(), frameSamples);
            if (n < 0 && !recover(n)) return;
            noteLatency();
        }
    }

    snd_pcm_t* const pcm;
    const unsigned frameSamples;
    std::vector<int16_t> buf;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

}  // namespace

std::vector<SoundDeviceInfo> devices() {
    SoundDeviceInfo d;
    d.name = d.id = kPcm;
    d.driver = "ALSA";
    for (bool capture : {true, false}) {
        std::string why;
        snd_pcm_t* pcm = openPcm(capture, 8000, why);
        if (!pcm) continue;
        snd_pcm_close(pcm);
        (capture ? d.inputCount : d.outputCount) = 1;
        d.defaultRate = 8000;
    }
    if (d.inputCount == 0 && d.outputCount == 0) return {};
    return {d};
}

std::unique_ptr<SoundStream> open(bool capture, unsigned rate, unsigned frameSamples,
                                  std::string& why) {
    snd_pcm_t* pcm = openPcm(capture, rate, why);
    if (!pcm) return nullptr;
    // The stream owns the PCM from here and closes it when destroyed.
    return std::make_unique<AlsaStream>(capture, rate, frameSamples, pcm);
}

}  // namespace sipstack::media::alsa
