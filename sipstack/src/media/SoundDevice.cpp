/*
 * Carries 16-bit samples between PortAudio streams and the bridge, with one ring per direction.
 * The capture callback mixes the device's channels to mono and fills a ring that getFrame empties,
 * resamples and passes through the echo canceller. putFrame does the reverse, and the playback
 * callback empties its ring into the speaker buffer. mtx guards the two directions, the canceller
 * and the echo reference; paMtx guards PortAudio and paUp. The two locks are taken one after the
 * other, never nested, so a slow device call does not hold up the clock thread.
 */
#include "media/SoundDevice.h"

#include <portaudio.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

#include "pj/log.h"
#include "pj/types.h"

namespace sipstack::media {

namespace {
const char* const kSender = "aud_dev";

// PortAudio's own calls are not thread-safe; every Pa_* call outside the callbacks holds this.
std::mutex paMtx;
// PortAudio stays initialised from the first start of the bridge to the end of the process:
// terminating it unloads ALSA's plugins, and re-reading the list is what refreshDevices is for.
bool paUp = false;

// The caller holds paMtx and stores the result in paUp.
bool paStart() {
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
}  // namespace

// The stream's callback gets a raw pointer to this object, so it must stay at one address and
// outlive the stream. The destructor frees only the resampler; the stream has to be closed before
// that. rs stays null when device and bridge rates are equal.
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

    ~SoundDirection() {
        if (rs) speex_resampler_destroy(rs);
    }
};

namespace {

int captureCallback(const void* input, void*, unsigned long frames,
                    const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) {
    auto* d = static_cast<SoundDirection*>(user);
    const auto* in = static_cast<const int16_t*>(input);
    // Without an input buffer there is nothing to store; paContinue keeps the stream running.
    if (!in) return paContinue;
    while (frames > 0) {
        const size_t n = std::min<size_t>(frames, kCallbackScratch);
        if (d->channels == 1) {
            // When the ring is full, write keeps only what fits and the rest of this block is
            // lost; the callback never waits.
            d->ring.write(in, n);
        } else {
            for (size_t i = 0; i < n; ++i) {
                // The 32-bit sum keeps loud channels from overflowing: 30000 and 20000 add up to
                // 50000, and the average of 25000 fits 16 bits again.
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
    // Waiting for a whole frame gives the clock thread some lead, so playback does not stutter
    // from one short read to the next.
    if (!d->primed && d->ring.available() >= d->primeLevel) d->primed = true;
    d->ring.dropOldestBeyond(d->keepLevel);
    while (frames > 0) {
        const size_t n = std::min<size_t>(frames, kCallbackScratch);
        size_t got = d->primed ? d->ring.read(d->cbBuf.data(), n) : 0;
        // Clearing primed also silences the remaining chunks of this callback; only a later
        // callback can set it again.
        if (got < n) {  // underrun: silence, and wait for a frame again
            std::fill(d->cbBuf.begin() + got, d->cbBuf.begin() + n, int16_t(0));
            d->primed = false;
        }
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < d->channels; ++c) out[i * d->channels + c] = d->cbBuf[i];
        out += n * d->channels;
        frames -= n;
    }
    return paContinue;
}

// Takes ownership so that the object dies after its stream is closed, when no callback can use it
// any more. Callers must not hold paMtx, which is locked here.
void closeDirection(std::unique_ptr<SoundDirection> d) {
    if (!d || !d->stream) return;
    std::lock_guard<std::mutex> lk(paMtx);
    Pa_AbortStream(d->stream);
    Pa_CloseStream(d->stream);
    d->stream = nullptr;
}

}  // namespace

SoundDevice::SoundDevice(unsigned clockRate, unsigned samples)
    : rate(clockRate), frameSamples(samples), echoRef(samples, 0) {}

SoundDevice::~SoundDevice() { closeAll(); }

bool SoundDevice::initAudio() {
    std::lock_guard<std::mutex> lk(paMtx);
    // A failed start leaves paUp false, so the next call tries again.
    if (!paUp) paUp = paStart();
    return paUp;
}

int SoundDevice::refreshDevices() {
    // Noted before closeAll, which sets both ids to kNullDev.
    const bool hadCap = capDevId.load() != kNullDev;
    const bool hadPlay = playDevId.load() != kNullDev;
    closeAll();
    {
        std::lock_guard<std::mutex> lk(paMtx);
        // The streams are closed by now; terminating PortAudio would otherwise leave their
        // pointers dangling.
        if (paUp) Pa_Terminate();
        paUp = paStart();
    }
    // Indexes may have changed: the defaults take the place of what was open.
    int st = PJ_SUCCESS;
    // Playback is reopened even if capture fails, and the first error is the one returned.
    if (hadCap) st = openCapture(kDefaultCapture);
    if (hadPlay) {
        const int p = openPlayback(kDefaultPlayback);
        if (st == PJ_SUCCESS) st = p;
    }
    return st;
}

std::vector<SoundDeviceInfo> SoundDevice::devices() {
    std::vector<SoundDeviceInfo> list;
    std::lock_guard<std::mutex> lk(paMtx);
    if (!paUp) return list;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info) continue;
        SoundDeviceInfo d;
        // The text is copied because PortAudio's info structures do not outlive Pa_Terminate.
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

int SoundDevice::openCapture(int dev, std::string* why) { return open(true, dev, why); }
int SoundDevice::openPlayback(int dev, std::string* why) { return open(false, dev, why); }

// Empties the slot, closes the old stream, then builds the new direction completely before putting
// it in place. Until that last step getFrame and putFrame see the null device.
int SoundDevice::open(bool capture, int dev, std::string* why) {
    // Close the old stream first: the same hardware may not open twice.
    std::unique_ptr<SoundDirection> old;
    {
        std::lock_guard<std::mutex> lk(mtx);
        old = std::move(capture ? cap : play);
        (capture ? capDevId : playDevId).store(kNullDev);
    }
    closeDirection(std::move(old));
    if (dev == kNullDev) {
        PJ_LOG(4, (kSender, "%s: null device", capture ? "Capture" : "Playback"));
        return PJ_SUCCESS;
    }

    // The slot was emptied above, so returning an error is enough to leave the null device there.
    auto fail = [&](int status, const std::string& text) {
        PJ_LOG(2, (kSender, "%s device %d: %s; using the null device",
                   capture ? "Capture" : "Playback", dev, text.c_str()));
        if (why) *why = text;
        return status;
    };

    auto d = std::make_unique<SoundDirection>();
    d->capture = capture;
    {
        std::lock_guard<std::mutex> lk(paMtx);
        if (!paUp) return fail(PJ_EINVALIDOP, "sound system not available");
        // Must come before the paNoDevice test, as kDefaultCapture has the same value, -1. Either
        // constant picks the default of the direction being opened.
        if (dev == kDefaultCapture || dev == kDefaultPlayback)
            dev = capture ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
        if (dev == paNoDevice) return fail(PJ_ENOTFOUND, "no default device");
        if (dev < 0 || dev >= Pa_GetDeviceCount()) return fail(PJ_EINVAL, "no such device");
        const PaDeviceInfo* info = Pa_GetDeviceInfo(dev);
        const int maxCh = info ? (capture ? info->maxInputChannels : info->maxOutputChannels) : 0;
        if (maxCh < 1)
            return fail(PJ_EINVAL, capture ? "device cannot capture" : "device cannot play");

        PaStreamParameters p{};
        p.device = dev;
        p.sampleFormat = paInt16;
        p.suggestedLatency = capture ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
        const double devRate = info->defaultSampleRate > 0 ? info->defaultSampleRate : 48000.0;
        // Mono is preferred; stereo is used only if the device refuses mono and has at least two
        // channels. The callbacks convert between the two.
        p.channelCount = 1;
        if (Pa_IsFormatSupported(capture ? &p : nullptr, capture ? nullptr : &p, devRate) !=
                paFormatIsSupported &&
            maxCh >= 2)
            p.channelCount = 2;
        d->channels = p.channelCount;
        d->devRate = unsigned(devRate);
        // One bridge frame counted in device samples: 320 samples at 16000 Hz become 960 at 48000
        // Hz.
        const size_t devFrame = size_t(d->devRate) * frameSamples / rate;
        d->ring.reset(d->devRate / 2);  // 500 ms
        d->cbBuf.assign(kCallbackScratch, 0);
        d->primeLevel = devFrame;
        // Limits the delay to 80 ms for capture and 100 ms for playback, which is 3840 and 4800
        // samples at 48000 Hz. Both stay below the ring's 500 ms.
        d->keepLevel = capture ? size_t(d->devRate) * 80 / 1000 : size_t(d->devRate) * 100 / 1000;
        d->tmp.assign(devFrame + 64, 0);
        if (d->devRate != rate) {
            int err = 0;
            d->rs = capture ? speex_resampler_init(1, d->devRate, rate, kResampleQuality, &err)
                            : speex_resampler_init(1, rate, d->devRate, kResampleQuality, &err);
            if (!d->rs) return fail(PJ_ENOMEM, "resampler failed");
            // Skips the zeros the filter would put out first, which would only add delay.
            speex_resampler_skip_zeros(d->rs);
        }
        // Asks for 20 ms buffers, 960 samples at 48000 Hz. The ring and cbBuf have to be ready by
        // now, since callbacks can run as soon as the stream starts.
        PaError err = Pa_OpenStream(&d->stream, capture ? &p : nullptr, capture ? nullptr : &p,
                                    devRate, d->devRate / 50, paClipOff,
                                    capture ? captureCallback : playbackCallback, d.get());
        if (err != paNoError) {
            d->stream = nullptr;
            return fail(PJ_EUNKNOWN, std::string("cannot open: ") + Pa_GetErrorText(err));
        }
        err = Pa_StartStream(d->stream);
        if (err != paNoError) {
            // Closed by hand because the destructor of SoundDirection does not do it.
            Pa_CloseStream(d->stream);
            d->stream = nullptr;
            return fail(PJ_EUNKNOWN, std::string("cannot start: ") + Pa_GetErrorText(err));
        }
        PJ_LOG(4, (kSender, "%s device %d \"%s\" open: %u Hz, %d channel(s)",
                   capture ? "Capture" : "Playback", dev, info->name, d->devRate, d->channels));
    }
    // Moving the unique_ptr leaves the object where it is, so the callback's pointer stays valid.
    // dev holds the resolved index here, not a default constant.
    std::lock_guard<std::mutex> lk(mtx);
    (capture ? cap : play) = std::move(d);
    (capture ? capDevId : playDevId).store(dev);
    return PJ_SUCCESS;
}

void SoundDevice::closeAll() {
    std::unique_ptr<SoundDirection> c, p;
    {
        std::lock_guard<std::mutex> lk(mtx);
        c = std::move(cap);
        p = std::move(play);
        capDevId = kNullDev;
        playDevId = kNullDev;
    }
    // Done after mtx is released, so getFrame and putFrame can go on with the null device
    // meanwhile.
    closeDirection(std::move(c));
    closeDirection(std::move(p));
}

void SoundDevice::setEchoCanceller(unsigned tailMs, unsigned options) {
    // The new canceller is built before the lock is taken and the old one destroyed after it is
    // released, which keeps the clock thread's wait to a pointer swap.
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
    }
    PJ_LOG(4, (kSender, "Echo canceller %s (tail %u ms, options 0x%x)", tailMs ? "on" : "off",
               tailMs, options));
}

bool SoundDevice::getFrame(int16_t* frame, size_t samples) {
    std::lock_guard<std::mutex> lk(mtx);
    if (!cap) return false;  // null device: silence
    SoundDirection& d = *cap;
    d.ring.dropOldestBeyond(d.keepLevel);  // overrun: the oldest samples go
    size_t produced = 0;
    if (!d.rs) {
        produced = d.ring.read(frame, samples);
    } else {
        // Input for one frame plus a few spare samples: 320 at 16000 Hz from a 48000 Hz device
        // needs 968.
        const size_t need = samples * d.devRate / rate + 8;
        if (d.carry.size() < need) {
            // Grows carry to the wanted size, then cuts it to what the ring really gave. With 8
            // samples left over and 968 needed, up to 960 are read.
            const size_t have = d.carry.size();
            d.carry.resize(need);
            d.carry.resize(have + d.ring.read(d.carry.data() + have, need - have));
        }
        spx_uint32_t inLen = spx_uint32_t(d.carry.size());
        spx_uint32_t outLen = spx_uint32_t(samples);
        // inLen and outLen go in as the room available and come back as samples consumed and
        // produced. Unconsumed input stays in carry for the next tick.
        speex_resampler_process_int(d.rs, 0, d.carry.data(), &inLen, frame, &outLen);
        d.carry.erase(d.carry.begin(), d.carry.begin() + inLen);
        produced = outLen;
    }
    std::fill(frame + produced, frame + samples, int16_t(0));  // underrun: silence
    // echoRef has the bridge's frame size, so a frame of another length skips the canceller.
    if (ec && samples == echoRef.size()) ec->process(frame, echoRef.data());
    return true;
}

// Has to precede putFrame in the same tick; refThisTick then stops putFrame from overwriting this
// reference.
void SoundDevice::putEchoReference(const int16_t* frame, size_t samples) {
    std::lock_guard<std::mutex> lk(mtx);
    if (samples != echoRef.size()) return;
    std::copy(frame, frame + samples, echoRef.begin());
    refThisTick = true;
}

void SoundDevice::putFrame(const int16_t* frame, size_t samples) {
    std::lock_guard<std::mutex> lk(mtx);
    // Without a separate reference the speaker frame itself serves. This runs before the null
    // device check, so the reference stays current even with no playback stream.
    if (!refThisTick && samples == echoRef.size()) std::copy(frame, frame + samples, echoRef.begin());
    refThisTick = false;
    if (!play) return;  // null device: discarded
    SoundDirection& d = *play;
    if (!d.rs) {
        d.ring.write(frame, samples);
        return;
    }
    spx_uint32_t inLen = spx_uint32_t(samples);
    // tmp holds one device frame plus 64 spare samples for rounding; outLen returns how many were
    // really produced.
    spx_uint32_t outLen = spx_uint32_t(d.tmp.size());
    speex_resampler_process_int(d.rs, 0, frame, &inLen, d.tmp.data(), &outLen);
    d.ring.write(d.tmp.data(), outLen);
}

}  // namespace sipstack::media
