// Media path figures: CPU time of a running bridge (sound device, echo canceller, one call's
// RTP stream at each end) and the latency a tone onset takes from one port through RTP and the
// jitter buffer to the other end's port. Prints the figures; asserts nothing.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Loop.h"
#include "PulseServer.h"
#include "Re.h"
#include "StackLock.h"
#include "media/ConfPort.h"
#include "media/MediaEngine.h"
#include "media/MediaInternal.h"
#include "pj/log.h"
#include "sipstack/AudDevManager.hpp"
#include "sipstack/AudioMedia.hpp"

using sipstack::StackLock;
using sipstack::media::AudioStream;

namespace {

class SlotMedia : public pj::AudioMedia {
public:
    explicit SlotMedia(int slot) : pj::AudioMedia(slot) {}
};

// User and system time of the whole process, so the work of every thread counts, not just the
// caller's. Callers take two readings and divide the difference by the elapsed wall time: 0.5 s of
// CPU over 5 s gives 0.10, printed as 10 % of a core.
double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Sends silence until armed, then a tone; remembers the tick of the onset.
class OnsetSource : public sipstack::media::ConfPort {
public:
    bool getFrame(int16_t* f, size_t n) override {
        const bool on = armed.load();
        // Noted once per arming: main writes -1 before it arms the source, and later frames leave
        // the value alone. The unit is bridge ticks, which main turns into samples.
        if (on && onsetTick < 0) onsetTick = int64_t(sipstack::media::engine()->bridge.tickCount());
        // The phase also advances through silence and carries over between frames, so the tone has
        // no jump at a frame boundary. 1000 Hz at 8000 samples per second is 8 samples a cycle: 0,
        // 8485, 12000, 8485, 0 and so on.
        for (size_t i = 0; i < n; ++i, ++phase)
            f[i] = on ? int16_t(12000 * std::sin(2 * M_PI * 1000 * double(phase) / 8000)) : 0;
        return true;
    }
    void putFrame(const int16_t*, size_t) override {}
    const char* name() const override { return "bench-source"; }
    std::atomic<bool> armed{false};
    std::atomic<int64_t> onsetTick{-1};
    uint64_t phase = 0;
};

// Notes the tick and sample of the first loud sample after it is reset.
class OnsetSink : public sipstack::media::ConfPort {
public:
    bool getFrame(int16_t*, size_t) override { return false; }
    void putFrame(const int16_t* f, size_t n) override {
        // After the first hit, later frames are ignored until main writes -1 again.
        if (arrivalSample.load() >= 0) return;
        for (size_t i = 0; i < n; ++i) {
            // A quarter of the tone's peak of 12000, so faint noise is not taken for the onset.
            if (std::abs(int(f[i])) > 3000) {
                const int64_t tick = int64_t(sipstack::media::engine()->bridge.tickCount());
                // Position on the bridge's sample clock. With frames of 160 samples, tick 50 and
                // index 3 give 50 * 160 + 3 = 8003.
                arrivalSample = tick * int64_t(n) + int64_t(i);
                return;
            }
        }
    }
    const char* name() const override { return "bench-sink"; }
    std::atomic<int64_t> arrivalSample{-1};
};

int decode(sdp_session* s, mbuf* mb, bool offer) {
    // Parsing starts at the buffer's current position, so it is rewound first.
    mb->pos = 0;
    return sdp_decode(s, mb, offer);
}

}  // namespace

int main() {
    std::unique_ptr<vorlane::test::PulseServer> pulse;
    // VORLANE_BENCH_NULL_DEVICE=1: measure on the null sound device.
    if (vorlane::test::PulseServer::available() && !std::getenv("VORLANE_BENCH_NULL_DEVICE")) {
        pulse = std::make_unique<vorlane::test::PulseServer>();
        if (!pulse->ok()) pulse.reset();
    }
    if (!pulse) vorlane::test::PulseServer::disableForProcess();
    pj_log_set_level(std::getenv("VORLANE_BENCH_LOG") ? 4 : 2);

    libre_init();
    sipstack::startLoop();
    sdp_session *sessA = nullptr, *sessB = nullptr;
    std::unique_ptr<AudioStream> a, b;
    struct sa laddr;
    sa_set_str(&laddr, "127.0.0.1", 5060);
    {
        StackLock lk;
        pj::MediaConfig cfg;
        cfg.clockRate = 8000;
        cfg.ecTailLen = 200;
        cfg.ecOptions = pj::PJMEDIA_ECHO_USE_SW_ECHO | pj::PJMEDIA_ECHO_USE_NOISE_SUPPRESSOR;
        sipstack::media::startMedia(cfg);
    }
    auto eng = sipstack::media::engine();
    std::printf("sound device: %s, echo canceller tail %u ms options 0x%X\n",
                pulse ? "PulseAudio (test server)" : "null device", eng->sound->echoTail(),
                eng->sound->echoOptions());
    // Microphone to speaker as a call would have it, so the canceller always works.
    eng->bridge.connect(0, 0);

    std::this_thread::sleep_for(std::chrono::seconds(2));  // let the device settle
    double c0 = cpuSeconds();
    auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double idle = (cpuSeconds() - c0) /
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();

    {
        StackLock lk;
        sdp_session_alloc(&sessA, &laddr);
        sdp_session_alloc(&sessB, &laddr);
        a = AudioStream::create(sessA, &laddr, false, nullptr);
        b = AudioStream::create(sessB, &laddr, false, nullptr);
        mbuf* mb = nullptr;
        sdp_encode(&mb, sessA, true);
        decode(sessB, mb, true);
        mem_deref(mb);
        mb = nullptr;
        sdp_encode(&mb, sessB, false);
        decode(sessA, mb, false);
        mem_deref(mb);
        a->update();
        b->update();
    }
    auto src = std::make_shared<OnsetSource>();
    auto sink = std::make_shared<OnsetSink>();
    const int srcSlot = eng->bridge.addPort(src);
    const int sinkSlot = eng->bridge.addPort(sink);
    // The call as the core joins it: device <-> stream A; the source speaks into A as well.
    eng->bridge.connect(0, a->confSlot());
    eng->bridge.connect(a->confSlot(), 0);
    eng->bridge.connect(srcSlot, a->confSlot());
    eng->bridge.connect(b->confSlot(), sinkSlot);

    std::this_thread::sleep_for(std::chrono::seconds(1));
    c0 = cpuSeconds();
    w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double busy = (cpuSeconds() - c0) /
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();

    std::printf("CPU, bridge with device and echo canceller, no call: %.2f %% of a core\n",
                idle * 100);
    std::printf("CPU, same plus one call (both RTP ends in this process): %.2f %% of a core\n",
                busy * 100);
    std::printf("CPU added per RTP stream: %.2f %% of a core\n", (busy - idle) * 50);
    eng->sound->setEchoCanceller(0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    c0 = cpuSeconds();
    w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double noEc = (cpuSeconds() - c0) /
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    std::printf("CPU, the call with the echo canceller off: %.2f %% of a core "
                "(canceller and noise suppressor: %.2f %%)\n", noEc * 100, (busy - noEc) * 100);
    eng->sound->setEchoCanceller(200, 0xC0);

    std::vector<double> lat;
    for (int i = 0; i < 15; ++i) {
        src->armed = false;
        // Quiet first: nothing loud may arrive for 300 ms before the next onset.
        for (int quiet = 0; quiet < 30;) {
            sink->arrivalSample = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            quiet = sink->arrivalSample.load() < 0 ? quiet + 1 : 0;
        }
        src->onsetTick = -1;
        sink->arrivalSample = -1;
        src->armed = true;
        for (int w = 0; w < 100 && sink->arrivalSample.load() < 0; ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (sink->arrivalSample.load() < 0 || src->onsetTick.load() < 0) continue;
        const int64_t sent = src->onsetTick.load() * int64_t(eng->bridge.samplesPerFrame());
        lat.push_back(double(sink->arrivalSample.load() - sent) * 1000.0 / 8000.0);
    }
    if (lat.empty()) {
        std::printf("latency: no tone arrived\n");
    } else {
        std::sort(lat.begin(), lat.end());
        double sum = 0;
        for (double v : lat) sum += v;
        std::printf("latency port -> RTP -> jitter buffer (min prefetch 1 frame) -> port: "
                    "min %.1f ms, median %.1f ms, max %.1f ms (%zu onsets)\n",
                    lat.front(), lat[lat.size() / 2], lat.back(), lat.size());
    }
    pj::StreamStat st;
    {
        StackLock lk;
        st = b->stat();
    }
    std::printf("receiving end: %u packets, %u lost, %u discarded\n", st.rtcp.rxStat.pkt,
                st.rtcp.rxStat.loss, st.rtcp.rxStat.discard);

    {
        StackLock lk;
        a.reset();
        b.reset();
        mem_deref(sessA);
        mem_deref(sessB);
        eng.reset();
        sipstack::media::stopMedia();
    }
    sipstack::stopLoop();
    libre_close();
    return 0;
}
