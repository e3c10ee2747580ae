#include "media/SoundDevice.h"

#include <portaudio.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/SoundLibLog.h"
#include "pj/log.h"
#include "pj/types.h"

namespace sipstack::media {

namespace {
const char* const kSender = "aud_dev";

// PortAudio's own calls are not thread-safe; every Pa_* call outside the callbacks holds this.
std::mutex paMtx;
// PortAudio starts at the first device list or the first open (its ALSA probe loads every
// plugin, which an idle program need not pay for) and stays up to the end of the process:
// terminating it unloads ALSA's plugins, and re-reading the list is what refreshDevices is for.
bool paUp = false;

bool paStart() {
    routeSoundLibraryOutput();
    const PaError err = Pa_Initialize();
    if (err != paNoError) {
        PJ_LOG(2, (kSender, "Sound system unavailable (%s): using the null device",
                   Pa_GetErrorText(err)));
        return false;
    }
    PJ_LOG(4, (kSender, "Sound system up, %d devices", Pa_GetDeviceCount()));
    return true;
}

constexpr size_t kCallbackScratch = 8192;  // samples; bigger device buffers go in chunks
constexpr int kResampleQuality = 3;
constexpr unsigned kHistoryMs = 1000;  // echo reference kept: the longest path delay covered
constexpr unsigned kFirstWindow = 10;  // ticks before the first delay estimate
constexpr unsigned kWindow = 50;       // ticks per later estimate
}  // namespace

struct SoundDirection {
    bool capture = true;
    PaStream* stream = nullptr;
    int channels = 1;
    unsigned devRate = 0;
    SpscRing ring;
    SpeexResamplerState* rs = nullptr;
    std::vector<int16_t> carry;   // capture: device-rate samples not yet resampled
    std::vector<int16_t> tmp;     // playback: one frame at the device rate
    std::vector<int16_t> cbBuf;   // callback scratch, allocated before the stream starts
    size_t primeLevel = 0;        // playback starts once the ring holds a frame
    size_t keepLevel = 0;         // older samples beyond this are dropped
    bool primed = false;          // callback thread only
    // Set by the callback once samples move: the sound server may start a stream's data a
    // second or more after it opened, while the playback ring fills up to its keep level.
    std::atomic<bool> flowing{false};
    // Playback: samples of silence played for want of sound once flowing (an underrun).
    std::atomic<uint64_t> silence{0};
    unsigned latency = 0;         // the device's own latency, in bridge-rate samples

    ~SoundDirection() {
        if (rs) speex_resampler_destroy(rs);
    }
};

namespace {

int captureCallback(const void* input, void*, unsigned long frames,
                    const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) {
    auto* d = static_cast<SoundDirection*>(user);
    const auto* in = static_cast<const int16_t*>(input);
    if (!in) return paContinue;
    if (frames > 0) d->flowing.store(true, std::memory_order_relaxed);
    while (frames > 0) {
        const size_t n = std::min<size_t>(frames, kCallbackScratch);
        if (d->channels == 1) {
            d->ring.write(in, n);
        } else {
            for (size_t i = 0; i < n; ++i) {
                int32_t sum = 0;
                for (int c = 0; c < d->channels; ++c) sum += in[i * d->channels + c];
                d->cbBuf[i] = static_cast<int16_t>(sum / d->channels);
            }
            d->ring.write(d->cbBuf.data(), n);
        }
        in += n * d->channels;
        frames -= n;
    }
    return paContinue;
}

int playbackCallback(const void*, void* output, unsigned long frames,
                     const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) {
    auto* d = static_cast<SoundDirection*>(user);
    auto* out = static_cast<int16_t*>(output);
    if (!d->primed && d->ring.available() >= d->primeLevel) d->primed = true;
    while (frames > 0) {
        const size_t n = std::min<size_t>(frames, kCallbackScratch);
        size_t got = d->primed ? d->ring.read(d->cbBuf.data(), n) : 0;
        if (got > 0) d->flowing.store(true, std::memory_order_relaxed);
        if (got < n) {  // underrun: silence, and wait for a frame again
            std::fill(d->cbBuf.begin() + got, d->cbBuf.begin() + n, int16_t(0));
            d->primed = false;
            if (d->flowing.load(std::memory_order_relaxed))
                d->silence.fetch_add(n - got, std::memory_order_relaxed);
        }
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < d->channels; ++c) out[i * d->channels + c] = d->cbBuf[i];
        out += n * d->channels;
        frames -= n;
    }
    return paContinue;
}

void closeDirection(std::unique_ptr<SoundDirection> d) {
    if (!d || !d->stream) return;
    std::lock_guard<std::mutex> lk(paMtx);
    Pa_AbortStream(d->stream);
    Pa_CloseStream(d->stream);
    d->stream = nullptr;
}

}  // namespace

SoundDevice::SoundDevice(unsigned clockRate, unsigned samples)
    : rate(clockRate), frameSamples(samples), history(size_t(clockRate) * kHistoryMs / 1000),
      loopRef(samples, 0), refFrame(samples, 0) {}

SoundDevice::~SoundDevice() { deactivate(); }

bool SoundDevice::initAudio() {
    std::lock_guard<std::mutex> lk(paMtx);
    if (!paUp) paUp = paStart();
    return paUp;
}

int SoundDevice::refreshDevices() {
    std::lock_guard<std::mutex> cl(cfgMtx);
    const bool wasActive = isActive.load();
    std::unique_ptr<SoundDirection> c, p;
    {
        std::lock_guard<std::mutex> lk(mtx);
        c = std::move(cap);
        p = std::move(play);
    }
    closeDirection(std::move(c));
    closeDirection(std::move(p));
    {
        std::lock_guard<std::mutex> lk(paMtx);
        if (paUp) Pa_Terminate();
        paUp = paStart();
    }
    // Indexes may have changed: the defaults take the place of the chosen devices.
    if (capChoice.load() != kNullDev) capChoice = kDefaultCapture;
    if (playChoice.load() != kNullDev) playChoice = kDefaultPlayback;
    if (!wasActive) return PJ_SUCCESS;
    int st = PJ_SUCCESS;
    for (bool capture : {true, false}) {
        const int dev = capture ? capChoice.load() : playChoice.load();
        if (dev == kNullDev) continue;
        std::string why;
        auto d = openStream(capture, dev, why);
        if (!d && st == PJ_SUCCESS) st = PJ_EUNKNOWN;
        install(capture, std::move(d));
    }
    return st;
}

std::vector<SoundDeviceInfo> SoundDevice::devices() {
    std::vector<SoundDeviceInfo> list;
    initAudio();
    std::lock_guard<std::mutex> lk(paMtx);
    if (!paUp) return list;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info) continue;
        SoundDeviceInfo d;
        d.name = info->name ? info->name : "";
        d.inputCount = unsigned(std::max(0, info->maxInputChannels));
        d.outputCount = unsigned(std::max(0, info->maxOutputChannels));
        d.defaultRate = unsigned(info->defaultSampleRate);
        const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        d.driver = api && api->name ? api->name : "";
        list.push_back(std::move(d));
    }
    return list;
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
    const char* dir = capture ? "Capture" : "Playback";
    auto fail = [&](int status, const std::string& text) {
        PJ_LOG(2, (kSender, "%s device %d: %s; using the null device", dir, dev, text.c_str()));
        if (why) *why = text;
        choice = kNullDev;
        return status;
    };
    if (dev == kNullDev) {
        choice = kNullDev;
        install(capture, nullptr);
        PJ_LOG(4, (kSender, "%s: null device", dir));
        return PJ_SUCCESS;
    }
    if (!initAudio()) return fail(PJ_EINVALIDOP, "sound system not available");
    {
        std::lock_guard<std::mutex> lk(paMtx);
        int index = dev;
        if (dev == kDefaultCapture || dev == kDefaultPlayback)
            index = capture ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
        if (index == paNoDevice) return fail(PJ_ENOTFOUND, "no default device");
        if (index < 0 || index >= Pa_GetDeviceCount()) return fail(PJ_EINVAL, "no such device");
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        const int maxCh = info ? (capture ? info->maxInputChannels : info->maxOutputChannels) : 0;
        if (maxCh < 1)
            return fail(PJ_EINVAL, capture ? "device cannot capture" : "device cannot play");
    }
    choice = dev;
    if (!isActive.load()) return PJ_SUCCESS;  // opened when something uses the device
    // Close the old stream first: the same hardware may not open twice.
    install(capture, nullptr);
    std::string text;
    auto d = openStream(capture, dev, text);
    if (!d) return fail(PJ_EUNKNOWN, text);
    install(capture, std::move(d));
    return PJ_SUCCESS;
}

void SoundDevice::install(bool capture, std::unique_ptr<SoundDirection> d) {
    std::unique_ptr<SoundDirection> old;
    {
        std::lock_guard<std::mutex> lk(mtx);
        old = std::move(capture ? cap : play);
        (capture ? cap : play) = std::move(d);
        resetEchoState();  // the path delay changes with the stream
    }
    closeDirection(std::move(old));
}

std::unique_ptr<SoundDirection> SoundDevice::openStream(bool capture, int dev, std::string& why) {
    const char* dir = capture ? "Capture" : "Playback";
    auto fail = [&](const std::string& text) {
        PJ_LOG(2, (kSender, "%s device %d: %s; using the null device", dir, dev, text.c_str()));
        why = text;
        return std::unique_ptr<SoundDirection>();
    };
    if (!initAudio()) return fail("sound system not available");
    auto d = std::make_unique<SoundDirection>();
    d->capture = capture;
    std::lock_guard<std::mutex> lk(paMtx);
    if (dev == kDefaultCapture || dev == kDefaultPlayback)
        dev = capture ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    if (dev == paNoDevice) return fail("no default device");
    if (dev < 0 || dev >= Pa_GetDeviceCount()) return fail("no such device");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(dev);
    const int maxCh = info ? (capture ? info->maxInputChannels : info->maxOutputChannels) : 0;
    if (maxCh < 1) return fail(capture ? "device cannot capture" : "device cannot play");

    PaStreamParameters p{};
    p.device = dev;
    p.sampleFormat = paInt16;
    p.suggestedLatency = capture ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    auto supported = [&](int channels, double r) {
        p.channelCount = channels;
        return Pa_IsFormatSupported(capture ? &p : nullptr, capture ? nullptr : &p, r) ==
               paFormatIsSupported;
    };
    // The bridge's own rate where the device takes it (the sound server resamples better and
    // cheaper than a second resampler here), else the device's rate and a resampler.
    double devRate = rate;
    if (!supported(1, devRate) && !(maxCh >= 2 && supported(2, devRate))) {
        devRate = info->defaultSampleRate > 0 ? info->defaultSampleRate : 48000.0;
        if (!supported(1, devRate) && maxCh >= 2) p.channelCount = 2;
        else p.channelCount = 1;
    }
    d->channels = p.channelCount;
    d->devRate = unsigned(devRate);
    const size_t devFrame = size_t(d->devRate) * frameSamples / rate;
    d->ring.reset(d->devRate / 2);  // 500 ms
    d->cbBuf.assign(kCallbackScratch, 0);
    d->primeLevel = devFrame;
    d->keepLevel = capture ? size_t(d->devRate) * 80 / 1000 : size_t(d->devRate) * 100 / 1000;
    d->tmp.assign(devFrame + 64, 0);
    if (d->devRate != rate) {
        int err = 0;
        d->rs = capture ? speex_resampler_init(1, d->devRate, rate, kResampleQuality, &err)
                        : speex_resampler_init(1, rate, d->devRate, kResampleQuality, &err);
        if (!d->rs) return fail("resampler failed");
        speex_resampler_skip_zeros(d->rs);
    }
    PaError err = Pa_OpenStream(&d->stream, capture ? &p : nullptr, capture ? nullptr : &p,
                                devRate, d->devRate / 50, paClipOff,
                                capture ? captureCallback : playbackCallback, d.get());
    if (err != paNoError) {
        d->stream = nullptr;
        return fail(std::string("cannot open: ") + Pa_GetErrorText(err));
    }
    if (const PaStreamInfo* si = Pa_GetStreamInfo(d->stream)) {
        const double secs = capture ? si->inputLatency : si->outputLatency;
        d->latency = unsigned(std::max(0.0, secs) * rate);
    }
    err = Pa_StartStream(d->stream);
    if (err != paNoError) {
        Pa_CloseStream(d->stream);
        d->stream = nullptr;
        return fail(std::string("cannot start: ") + Pa_GetErrorText(err));
    }
    PJ_LOG(4, (kSender, "%s device %d \"%s\" open: %u Hz, %d channel(s), latency %u ms", dir, dev,
               info->name, d->devRate, d->channels, d->latency * 1000 / rate));
    return d;
}

void SoundDevice::activate() {
    std::lock_guard<std::mutex> cl(cfgMtx);
    if (isActive.load()) return;
    for (bool capture : {true, false}) {
        const int dev = capture ? capChoice.load() : playChoice.load();
        if (dev == kNullDev) continue;
        std::string why;
        install(capture, openStream(capture, dev, why));
    }
    isActive = true;
    PJ_LOG(4, (kSender, "Sound device in use"));
}

void SoundDevice::deactivate() {
    std::lock_guard<std::mutex> cl(cfgMtx);
    if (!isActive.exchange(false)) return;
    install(true, nullptr);
    install(false, nullptr);
    PJ_LOG(4, (kSender, "Sound device closed"));
}

void SoundDevice::setEchoCanceller(unsigned tailMs, unsigned options) {
    std::unique_ptr<EchoCanceller> fresh;
    if (tailMs > 0)
        fresh = std::make_unique<EchoCanceller>(rate, frameSamples, tailMs, (options & 0x80) != 0);
    std::unique_ptr<EchoCanceller> old;
    {
        std::lock_guard<std::mutex> lk(mtx);
        old = std::move(ec);
        ec = std::move(fresh);
        ecTailMs = tailMs;
        ecOpts = options;
        resetEchoState();
    }
    PJ_LOG(4, (kSender, "Echo canceller %s (tail %u ms, options 0x%x)", tailMs ? "on" : "off",
               tailMs, options));
}

void SoundDevice::resetEchoState() {
    std::fill(history.begin(), history.end(), int16_t(0));
    historyEnd = 0;
    refDelay = -1;
    windowMin = -1;
    windowTicks = 0;
    refDelayShown = -1;
    pendingShifts.clear();
    silentRef = 0;
    playSilenceSeen = play ? play->silence.load(std::memory_order_relaxed) : 0;
    if (ec) ec->reset();
}

void SoundDevice::notePlaybackShift(uint64_t at, int by) {
    if (!ec || refDelay < 0) return;  // the first estimate measures the path as it is then
    pendingShifts.push_back({at, by});
}

bool SoundDevice::getFrame(int16_t* frame, size_t samples) {
    std::lock_guard<std::mutex> lk(mtx);
    if (!cap) return false;  // null device: silence
    SoundDirection& d = *cap;
    // Overrun: the oldest samples go, and this frame was captured that much later.
    const size_t dropped = d.ring.dropOldestBeyond(d.keepLevel);
    if (dropped > 0 && refDelay >= 0) refDelay -= int(dropped * rate / d.devRate);
    size_t produced = 0;
    if (!d.rs) {
        produced = d.ring.read(frame, samples);
    } else {
        const size_t need = samples * d.devRate / rate + 8;
        if (d.carry.size() < need) {
            const size_t have = d.carry.size();
            d.carry.resize(need);
            d.carry.resize(have + d.ring.read(d.carry.data() + have, need - have));
        }
        spx_uint32_t inLen = spx_uint32_t(d.carry.size());
        spx_uint32_t outLen = spx_uint32_t(samples);
        speex_resampler_process_int(d.rs, 0, d.carry.data(), &inLen, frame, &outLen);
        d.carry.erase(d.carry.begin(), d.carry.begin() + inLen);
        produced = outLen;
    }
    std::fill(frame + produced, frame + samples, int16_t(0));  // underrun: silence
    // A frame of nothing but silence put in is not given to the canceller: it would take the
    // missing echo for a changed path.
    if (ec && play && samples == frameSamples && produced > 0) cancelEcho(frame, samples);
    // The silence put in: the microphone's later samples come that much later.
    if (produced < samples && refDelay >= 0) refDelay += int(samples - produced);
    return true;
}

// The frame just read left the microphone's converter (capture ring + capture latency) ago;
// at that moment the speaker played what was put out (playback ring + playback latency) before
// the newest reference sample. Holding the reference back by the sum leaves the canceller only
// the acoustic part of the path, which its filter covers.
void SoundDevice::cancelEcho(int16_t* frame, size_t samples) {
    const SoundDirection& c = *cap;
    const SoundDirection& p = *play;
    if (refDelay < 0 && !(c.flowing.load(std::memory_order_relaxed) &&
                          p.flowing.load(std::memory_order_relaxed))) {
        // Not both running yet: their ring levels say nothing about the path (and no echo
        // comes back). The microphone passes as it is.
        windowMin = -1;
        windowTicks = 0;
        return;
    }
    const size_t capFill = (c.ring.available() + c.carry.size()) * rate / c.devRate;
    const size_t playFill = p.ring.available() * rate / p.devRate;
    const int delay = int(capFill + c.latency + playFill + p.latency);
    windowMin = windowMin < 0 ? delay : std::min(windowMin, delay);
    if (++windowTicks >= (refDelay < 0 ? kFirstWindow : kWindow)) {
        const int slack = int(2 * frameSamples);
        if (refDelay < 0 || std::abs(windowMin - refDelay) > slack) {
            if (refDelay >= 0) ec->reset();
            pendingShifts.clear();
            silentRef = 0;
            PJ_LOG(5, (kSender, "Echo reference delay %d ms", windowMin * 1000 / int(rate)));
            refDelay = windowMin;
            refDelayShown = refDelay;
        }
        windowMin = -1;
        windowTicks = 0;
    }
    if (refDelay < 0) {  // no estimate yet: the microphone passes as it is
        playSilenceSeen = p.silence.load(std::memory_order_relaxed);
        return;
    }
    // Silence the speaker played since the last frame follows what is still in its ring.
    const uint64_t silence = p.silence.load(std::memory_order_relaxed);
    if (silence != playSilenceSeen) {
        notePlaybackShift(historyEnd - std::min<uint64_t>(historyEnd, playFill),
                          int((silence - playSilenceSeen) * rate / p.devRate));
        playSilenceSeen = silence;
    }
    const int64_t oldest = int64_t(historyEnd) - int64_t(history.size());
    for (size_t i = 0; i < samples; ++i) {
        int64_t at = int64_t(historyEnd) - refDelay - int64_t(samples) + int64_t(i);
        while (!pendingShifts.empty() && at >= int64_t(pendingShifts.front().at)) {
            const int by = pendingShifts.front().by;
            refDelay += by;
            if (by > 0) silentRef += size_t(by);  // the speaker played silence here
            pendingShifts.pop_front();
            at = int64_t(historyEnd) - refDelay - int64_t(samples) + int64_t(i);
        }
        if (silentRef > 0) {
            refFrame[i] = 0;
            --silentRef;
            continue;
        }
        refFrame[i] = at >= 0 && at >= oldest ? history[size_t(at) % history.size()] : int16_t(0);
    }
    refDelayShown = refDelay;
    ec->process(frame, refFrame.data());
}

void SoundDevice::putEchoReference(const int16_t* frame, size_t samples) {
    std::lock_guard<std::mutex> lk(mtx);
    if (samples != loopRef.size()) return;
    std::copy(frame, frame + samples, loopRef.begin());
    loopRefThisTick = true;
}

void SoundDevice::putFrame(const int16_t* frame, size_t samples) {
    std::lock_guard<std::mutex> lk(mtx);
    if (ec && samples == loopRef.size()) {
        const int16_t* ref = loopRefThisTick ? loopRef.data() : frame;
        const size_t size = history.size();
        for (size_t i = 0; i < samples; ++i) history[(historyEnd + i) % size] = ref[i];
        historyEnd += samples;
    }
    loopRefThisTick = false;
    if (!play) return;  // null device: discarded
    SoundDirection& d = *play;
    const int16_t* out = frame;
    size_t outLen = samples;
    if (d.rs) {
        spx_uint32_t inLen = spx_uint32_t(samples);
        spx_uint32_t len = spx_uint32_t(d.tmp.size());
        speex_resampler_process_int(d.rs, 0, frame, &inLen, d.tmp.data(), &len);
        out = d.tmp.data();
        outLen = len;
    }
    // The ring keeps at most keepLevel: a frame that does not fit is not played (the sound
    // server takes less than we give), and what follows it plays a frame earlier.
    const size_t room = d.keepLevel > d.ring.available() ? d.keepLevel - d.ring.available() : 0;
    const size_t written = d.ring.write(out, std::min(outLen, room));
    if (written < outLen && ec && samples == loopRef.size()) {
        const int lost = int((outLen - written) * rate / d.devRate);
        notePlaybackShift(historyEnd - uint64_t(lost), -lost);
    }
}

}  // namespace sipstack::media
