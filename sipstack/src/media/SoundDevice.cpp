#include "media/SoundDevice.h"

#include <algorithm>

#include "media/AlsaSound.h"
#include "media/PulseSound.h"
#include "pj/log.h"
#include "pj/types.h"

namespace sipstack::media {

namespace {
const char* const kSender = "aud_dev";
constexpr unsigned kMaxTicksPerCallback = 5;  // a late callback catches up, a stall does not burst
constexpr unsigned kCaptureKeepMs = 80;       // older microphone samples are dropped
constexpr unsigned kPlaybackKeepMs = 100;
}  // namespace

SoundDevice::SoundDevice(unsigned clockRate, unsigned samples)
    : rate(clockRate), frameSamples(samples), echo(clockRate, samples), loopRef(samples, 0) {}

SoundDevice::~SoundDevice() { deactivate(); }

std::vector<SoundDeviceInfo> SoundDevice::devices() {
    if (pulse::up()) return pulse::devices();
    return alsa::devices();
}

void SoundDevice::setClock(std::function<void()> tick, std::function<void(bool)> clocked) {
    std::lock_guard<std::mutex> cl(cfgMtx);
    clockTick = std::move(tick);
    clockedHook = std::move(clocked);
}

int SoundDevice::refreshDevices() {
    std::lock_guard<std::mutex> cl(cfgMtx);
    install(true, nullptr);
    install(false, nullptr);
    pulse::restart();
    // Indexes may have changed: the defaults take the place of the chosen devices.
    if (capChoice.load() != kNullDev) capChoice = kDefaultCapture;
    if (playChoice.load() != kNullDev) playChoice = kDefaultPlayback;
    capDev = playDev = SoundDeviceInfo{};
    const bool up = pulse::up();
    PJ_LOG(4, (kSender, "Sound devices refreshed: %s", up ? "sound server" : "no sound server"));
    int st = PJ_SUCCESS;
    if (isActive.load()) {
        for (bool capture : {true, false}) {
            if ((capture ? capChoice : playChoice).load() == kNullDev) continue;
            std::string why;
            auto s = openStream(capture, SoundDeviceInfo{}, why);
            if (!s && st == PJ_SUCCESS) st = PJ_EUNKNOWN;
            install(capture, std::move(s));
        }
    }
    updateClock();
    return st;
}

int SoundDevice::openCapture(int dev, std::string* why) { return choose(true, dev, why); }
int SoundDevice::openPlayback(int dev, std::string* why) { return choose(false, dev, why); }

bool SoundDevice::captureOpen() const {
    std::lock_guard<std::mutex> lk(mtx);
    return cap != nullptr;
}

bool SoundDevice::playbackOpen() const {
    std::lock_guard<std::mutex> lk(mtx);
    return play != nullptr;
}

int SoundDevice::choose(bool capture, int dev, std::string* why) {
    std::lock_guard<std::mutex> cl(cfgMtx);
    std::atomic<int>& choice = capture ? capChoice : playChoice;
    SoundDeviceInfo& chosen = capture ? capDev : playDev;
    const char* dir = capture ? "Capture" : "Playback";
    auto fail = [&](int status, const std::string& text) {
        PJ_LOG(2, (kSender, "%s device %d: %s; using the null device", dir, dev, text.c_str()));
        if (why) *why = text;
        choice = kNullDev;
        chosen = SoundDeviceInfo{};
        install(capture, nullptr);
        updateClock();
        return status;
    };
    SoundDeviceInfo info;  // the default unless an index names a device
    if (dev == kNullDev) {
        choice = kNullDev;
        chosen = info;
        install(capture, nullptr);
        updateClock();
        PJ_LOG(4, (kSender, "%s: null device", dir));
        return PJ_SUCCESS;
    }
    if (dev != kDefaultCapture && dev != kDefaultPlayback) {
        const auto list = devices();
        if (dev < 0 || size_t(dev) >= list.size()) return fail(PJ_EINVAL, "no such device");
        info = list[size_t(dev)];
        if ((capture ? info.inputCount : info.outputCount) == 0)
            return fail(PJ_EINVAL, capture ? "device cannot capture" : "device cannot play");
    } else if (!pulse::up() && alsa::devices().empty()) {
        return fail(PJ_ENOTFOUND, "no default device");
    }
    choice = dev;
    chosen = info;
    if (!isActive.load()) return PJ_SUCCESS;  // opened when something uses the device
    // Close the old stream first: the same hardware may not open twice.
    install(capture, nullptr);
    std::string text;
    auto s = openStream(capture, info, text);
    if (!s) return fail(PJ_EUNKNOWN, text);
    install(capture, std::move(s));
    updateClock();
    return PJ_SUCCESS;
}

void SoundDevice::install(bool capture, std::unique_ptr<SoundStream> s) {
    std::unique_ptr<SoundStream> old;
    SoundStream* fresh = s.get();
    {
        std::lock_guard<std::mutex> lk(mtx);
        old = std::move(capture ? cap : play);
        (capture ? cap : play) = std::move(s);
        echo.restart();  // the path delay changes with the stream
        captured = 0;
    }
    old.reset();  // stops its callbacks (outside mtx: a callback may be waiting for it)
    if (fresh) fresh->start();
}

void SoundDevice::updateClock() {
    bool streams;
    {
        std::lock_guard<std::mutex> lk(mtx);
        streams = (cap && !cap->failed) || (play && !play->failed);
    }
    const bool want = streams && isActive.load() && clockTick;
    if (want == driving.load()) return;
    // The bridge's own clock stops before the streams tick, and starts after they stopped.
    if (want) {
        if (clockedHook) clockedHook(true);
        driving = true;
    } else {
        driving = false;
        if (clockedHook) clockedHook(false);
    }
    PJ_LOG(4, (kSender, "The bridge is clocked by %s", want ? "the sound device" : "its own timer"));
}

std::unique_ptr<SoundStream> SoundDevice::openStream(bool capture, const SoundDeviceInfo& dev,
                                                     std::string& why) {
    const char* dir = capture ? "Capture" : "Playback";
    std::unique_ptr<SoundStream> s;
    if (dev.driver == "ALSA" || (dev.id.empty() && !pulse::up()))
        s = alsa::open(capture, rate, frameSamples, why);
    else
        s = pulse::open(capture, dev.id, rate, frameSamples, why);
    if (!s) {
        PJ_LOG(2, (kSender, "%s device \"%s\": %s; using the null device", dir,
                   dev.id.empty() ? "default" : dev.name.c_str(), why.c_str()));
        return nullptr;
    }
    s->onData = [this](SoundStream& st, size_t n) { onStreamData(st, n); };
    s->onFailed = [this](SoundStream& st) { onStreamFailed(st); };
    PJ_LOG(4, (kSender, "%s device \"%s\" open: %u Hz mono", dir,
               dev.id.empty() ? "default" : dev.name.c_str(), rate));
    return s;
}

void SoundDevice::activate() {
    std::lock_guard<std::mutex> cl(cfgMtx);
    if (isActive.load()) return;
    for (bool capture : {true, false}) {
        if ((capture ? capChoice : playChoice).load() == kNullDev) continue;
        std::string why;
        install(capture, openStream(capture, capture ? capDev : playDev, why));
    }
    isActive = true;
    updateClock();
    PJ_LOG(4, (kSender, "Sound device in use"));
}

void SoundDevice::deactivate() {
    std::lock_guard<std::mutex> cl(cfgMtx);
    if (!isActive.exchange(false)) return;
    // The streams stop ticking before they close.
    updateClock();
    install(true, nullptr);
    install(false, nullptr);
    PJ_LOG(4, (kSender, "Sound device closed"));
}

void SoundDevice::onStreamData(SoundStream& s, size_t n) {
    if (s.capture) {
        // The record stream clocks the bridge: one tick per frame that arrived.
        if (driving.load()) {
            {
                std::lock_guard<std::mutex> lk(mtx);
                if (play) play->updateTiming();
            }
            for (unsigned i = 0; i < kMaxTicksPerCallback && s.ring.available() >= frameSamples; ++i)
                clockTick();
        }
        std::lock_guard<std::mutex> lk(mtx);
        if (!driving.load() && &s == cap.get())  // nothing takes the frames: keep the newest
            captured += s.ring.dropOldestBeyond(size_t(rate) * kCaptureKeepMs / 1000);
        if (play) play->flush();
        return;
    }
    // The playback stream clocks it when there is no record stream.
    bool clocks = driving.load();
    if (clocks) {
        std::lock_guard<std::mutex> lk(mtx);
        clocks = !cap || cap->failed;
    }
    for (unsigned i = 0; clocks && i < kMaxTicksPerCallback && s.ring.available() < n; ++i)
        clockTick();
    s.flush();
}

void SoundDevice::onStreamFailed(SoundStream& s) {
    // The bridge goes back to its own clock at once if the broken stream was the one ticking;
    // the device is reopened at its next use.
    bool other;
    {
        std::lock_guard<std::mutex> lk(mtx);
        SoundStream* o = s.capture ? play.get() : cap.get();
        other = o && !o->failed;
    }
    if (other || !driving.exchange(false)) return;
    if (clockedHook) clockedHook(false);
}

void SoundDevice::setEchoCanceller(unsigned tailMs, unsigned options) {
    std::lock_guard<std::mutex> lk(mtx);
    echo.configure(tailMs, options);
}

unsigned SoundDevice::echoTail() const {
    std::lock_guard<std::mutex> lk(mtx);
    return echo.tail();
}

unsigned SoundDevice::echoOptions() const {
    std::lock_guard<std::mutex> lk(mtx);
    return echo.options();
}

bool SoundDevice::getFrame(int16_t* frame, size_t samples) {
    std::lock_guard<std::mutex> lk(mtx);
    if (!cap || cap->failed) return false;  // null device: silence
    SoundStream& c = *cap;
    captured += c.ring.dropOldestBeyond(size_t(rate) * kCaptureKeepMs / 1000);
    const size_t produced = c.ring.read(frame, samples);
    captured += produced;
    std::fill(frame + produced, frame + samples, int16_t(0));  // underrun: silence
    // A frame of nothing but silence put in is not given to the canceller: it would take the
    // missing echo for a changed path.
    if (echo.enabled() && play && produced > 0) {
        // The frame's last sample reached the ring (what is still in the ring) ago; the
        // speaker plays now what was put out (what the playback ring holds + the playback
        // latency) before the newest reference sample. The source's own latency is left to
        // the canceller's filter: it is fixed on a sound card, and a server's monitor source
        // reports it unsteadily while it settles.
        int delay = -1;
        if (c.flowing.load() && play->flowing.load())
            delay = int(c.ring.available() + play->ring.available() + play->latency.load());
        echo.cancel(frame, samples, captured, delay);
    }
    return true;
}

void SoundDevice::putEchoReference(const int16_t* frame, size_t samples) {
    std::lock_guard<std::mutex> lk(mtx);
    if (samples != loopRef.size()) return;
    std::copy(frame, frame + samples, loopRef.begin());
    loopRefThisTick = true;
}

void SoundDevice::putFrame(const int16_t* frame, size_t samples) {
    std::lock_guard<std::mutex> lk(mtx);
    echo.played(loopRefThisTick && samples == loopRef.size() ? loopRef.data() : frame, samples);
    loopRefThisTick = false;
    if (!play || play->failed) return;  // null device: discarded
    SoundStream& p = *play;
    // The ring keeps at most keepLevel: a frame that does not fit is not played (the stream
    // takes less than we give), and what follows it plays that much earlier.
    const size_t keep = size_t(rate) * kPlaybackKeepMs / 1000;
    const size_t room = keep > p.ring.available() ? keep - p.ring.available() : 0;
    const size_t written = p.ring.write(frame, std::min(samples, room));
    if (written < samples) p.refused.fetch_add(samples - written, std::memory_order_relaxed);
}

}  // namespace sipstack::media
