#include "media/PulseSound.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "pj/log.h"

namespace sipstack::media::pulse {

namespace {

const char* const kSender = "pulse";
constexpr unsigned kSteadyCallbacks = 10;

std::mutex connMtx;  // the connection's life; the loop's own lock guards everything else
pa_threaded_mainloop* loop = nullptr;
pa_context* ctx = nullptr;
int openStreams = 0;  // under connMtx: a connection with streams open stays until they close

void signalLoop(pa_context*, void*) { pa_threaded_mainloop_signal(loop, 0); }

bool contextGood() {
    return ctx && pa_context_get_state(ctx) == PA_CONTEXT_READY;
}

// connMtx held, no loop lock.
void dropConnection() {
    if (!loop) return;
    pa_threaded_mainloop_stop(loop);
    if (ctx) {
        pa_context_disconnect(ctx);
        pa_context_unref(ctx);
        ctx = nullptr;
    }
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
}

// connMtx held.
bool connect() {
    if (loop) {
        pa_threaded_mainloop_lock(loop);
        const bool good = contextGood();
        pa_threaded_mainloop_unlock(loop);
        if (good) return true;
        if (openStreams > 0) return false;  // their loop stays until they close
        dropConnection();  // the server went away: connect anew
    }
    loop = pa_threaded_mainloop_new();
    if (!loop) return false;
    ctx = pa_context_new(pa_threaded_mainloop_get_api(loop), program_invocation_short_name);
    if (!ctx) {
        dropConnection();
        return false;
    }
    pa_context_set_state_callback(ctx, signalLoop, nullptr);
    // No autospawn: a program that finds no server uses ALSA, it does not start a server.
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop) < 0) {
        PJ_LOG(4, (kSender, "No sound server: %s", pa_strerror(pa_context_errno(ctx))));
        dropConnection();
        return false;
    }
    pa_threaded_mainloop_lock(loop);
    pa_context_state_t st;
    while ((st = pa_context_get_state(ctx)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(st))
        pa_threaded_mainloop_wait(loop);
    const int err = pa_context_errno(ctx);
    pa_threaded_mainloop_unlock(loop);
    if (st != PA_CONTEXT_READY) {
        PJ_LOG(4, (kSender, "No sound server: %s", pa_strerror(err)));
        dropConnection();
        return false;
    }
    pa_context_set_state_callback(ctx, nullptr, nullptr);
    PJ_LOG(4, (kSender, "Sound server %s %s", pa_context_get_server(ctx),
               pa_context_is_local(ctx) ? "(local)" : ""));
    return true;
}

// Loop lock held: runs `op` to its end (or the context's failure).
void await(pa_operation* op) {
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
    pa_operation_unref(op);
}

struct Listing {
    std::string defaultSink, defaultSource;
    std::vector<SoundDeviceInfo> sinks, sources;
};

void onServerInfo(pa_context*, const pa_server_info* i, void* ud) {
    auto* l = static_cast<Listing*>(ud);
    if (i) {
        l->defaultSink = i->default_sink_name ? i->default_sink_name : "";
        l->defaultSource = i->default_source_name ? i->default_source_name : "";
    }
    pa_threaded_mainloop_signal(loop, 0);
}

void onSink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    if (eol || !i) {
        pa_threaded_mainloop_signal(loop, 0);
        return;
    }
    SoundDeviceInfo d;
    d.id = i->name ? i->name : "";
    d.name = i->description && *i->description ? i->description : d.id;
    d.outputCount = i->sample_spec.channels;
    d.defaultRate = i->sample_spec.rate;
    d.driver = "PulseAudio";
    static_cast<Listing*>(ud)->sinks.push_back(std::move(d));
}

void onSource(pa_context*, const pa_source_info* i, int eol, void* ud) {
    if (eol || !i) {
        pa_threaded_mainloop_signal(loop, 0);
        return;
    }
    auto* l = static_cast<Listing*>(ud);
    SoundDeviceInfo d;
    d.id = i->name ? i->name : "";
    // A sink's monitor is no microphone the user would choose, unless it is the default.
    if (i->monitor_of_sink != PA_INVALID_INDEX && d.id != l->defaultSource) return;
    d.name = i->description && *i->description ? i->description : d.id;
    d.inputCount = i->sample_spec.channels;
    d.defaultRate = i->sample_spec.rate;
    d.driver = "PulseAudio";
    l->sources.push_back(std::move(d));
}

void defaultFirst(std::vector<SoundDeviceInfo>& list, const std::string& id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const SoundDeviceInfo& d) { return d.id == id; });
    if (it != list.end()) std::rotate(list.begin(), it, it + 1);
}

// The stream's latency in samples at `rate`, 0 while the server has not reported timing yet.
unsigned latencyOf(pa_stream* s, unsigned rate) {
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(s, &usec, &negative) < 0 || negative) return 0;
    return unsigned(usec * rate / 1000000);
}

class PulseStream : public SoundStream {
public:
    PulseStream(bool capture, unsigned r) : SoundStream(capture, r), rate(r) {
        ++openStreams;  // connMtx held (open)
    }
    ~PulseStream() override {
        std::lock_guard<std::mutex> lk(connMtx);
        --openStreams;
        if (!s) return;
        pa_threaded_mainloop_lock(loop);
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
        pa_threaded_mainloop_unlock(loop);
    }

    void start() override {
        pa_threaded_mainloop_lock(loop);
        if (capture) {
            pa_stream_set_read_callback(s, onRead, this);
            if (pa_stream_readable_size(s) > 0) onRead(s, 0, this);
        } else {
            // A frame of silence ahead of the first one: the frames come one per tick, and a
            // tick a little late would otherwise find the buffer empty (each underrun delays
            // everything after it).
            scratch.assign(cushion, 0);
            pa_stream_write(s, scratch.data(), cushion * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE);
            pa_stream_set_write_callback(s, onWrite, this);
            // The server's first request may have come before the callback was there.
            const size_t want = pa_stream_writable_size(s);
            if (want > 0 && want != size_t(-1)) onWrite(s, want, this);
        }
        pa_threaded_mainloop_unlock(loop);
    }

    void flush() override {
        if (!s || pa_stream_get_state(s) != PA_STREAM_READY) return;
        const size_t room = pa_stream_writable_size(s) / sizeof(int16_t);
        const size_t have = ring.available();
        const size_t n = std::min(have, room);
        if (n > 0) {
            scratch.resize(n);
            ring.read(scratch.data(), n);
            pa_stream_write(s, scratch.data(), n * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE);
        }
        // What the server's buffer does not take now is not played: a later frame would come
        // that much later and the delay would grow.
        if (have > n) refused.fetch_add(ring.read(nullptr, have - n), std::memory_order_relaxed);
        updateTiming();
    }

    void updateTiming() override {
        if (!s || pa_stream_get_state(s) != PA_STREAM_READY) return;
        latency.store(latencyOf(s, rate), std::memory_order_relaxed);
        // Playback flows once the server passes its data on to the sink: until then the
        // latency says nothing about the echo path.
        if (!capture) {
            const pa_timing_info* ti = pa_stream_get_timing_info(s);
            flowing.store(ti && ti->playing && !ti->write_index_corrupt && !ti->read_index_corrupt,
                          std::memory_order_relaxed);
        }
    }

    static void onState(pa_stream* st, void* ud) {
        auto* self = static_cast<PulseStream*>(ud);
        const pa_stream_state_t state = pa_stream_get_state(st);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            if (self->started && !self->failed.exchange(true)) {
                PJ_LOG(2, (kSender, "%s stream broke: %s", self->capture ? "Record" : "Playback",
                           pa_strerror(pa_context_errno(ctx))));
                if (self->onFailed) self->onFailed(*self);
            }
        }
        pa_threaded_mainloop_signal(loop, 0);
    }

    static void onRead(pa_stream* st, size_t, void* ud) {
        auto* self = static_cast<PulseStream*>(ud);
        size_t got = 0;
        while (pa_stream_readable_size(st) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(st, &data, &bytes) < 0 || bytes == 0) break;
            const size_t n = bytes / sizeof(int16_t);
            if (data) {
                self->ring.write(static_cast<const int16_t*>(data), n);
            } else {  // a hole in the record: silence of its length
                self->scratch.assign(n, 0);
                self->ring.write(self->scratch.data(), n);
            }
            got += n;
            pa_stream_drop(st);
        }
        if (got == 0) return;
        // A source that has just been reconfigured for this stream's latency may first deliver
        // its data in bursts far apart: the record flows once its data comes steadily.
        self->steady = got <= 2 * self->cushion ? self->steady + 1 : 0;
        self->flowing.store(self->steady >= kSteadyCallbacks, std::memory_order_relaxed);
        self->latency.store(latencyOf(st, self->rate), std::memory_order_relaxed);
        if (self->onData) self->onData(*self, got);
    }

    static void onWrite(pa_stream*, size_t bytes, void* ud) {
        auto* self = static_cast<PulseStream*>(ud);
        if (self->onData) self->onData(*self, bytes / sizeof(int16_t));
    }

    pa_stream* s = nullptr;
    const unsigned rate;
    size_t cushion = 0;  // one frame
    unsigned steady = 0;  // record callbacks in a row that brought at most two frames
    bool started = false;  // loop thread / open
    std::vector<int16_t> scratch;
};

}  // namespace

bool up() {
    std::lock_guard<std::mutex> lk(connMtx);
    return connect();
}

void restart() {
    std::lock_guard<std::mutex> lk(connMtx);
    dropConnection();
}

std::vector<SoundDeviceInfo> devices() {
    std::lock_guard<std::mutex> lk(connMtx);
    if (!connect()) return {};
    Listing l;
    pa_threaded_mainloop_lock(loop);
    await(pa_context_get_server_info(ctx, onServerInfo, &l));
    await(pa_context_get_sink_info_list(ctx, onSink, &l));
    await(pa_context_get_source_info_list(ctx, onSource, &l));
    pa_threaded_mainloop_unlock(loop);
    defaultFirst(l.sinks, l.defaultSink);
    defaultFirst(l.sources, l.defaultSource);
    std::vector<SoundDeviceInfo> list;
    auto take = [&](std::vector<SoundDeviceInfo>& from, size_t a, size_t b) {
        for (size_t i = a; i < std::min(b, from.size()); ++i) list.push_back(std::move(from[i]));
    };
    take(l.sinks, 0, 1);
    take(l.sources, 0, 1);
    take(l.sinks, 1, l.sinks.size());
    take(l.sources, 1, l.sources.size());
    return list;
}

std::unique_ptr<SoundStream> open(bool capture, const std::string& id, unsigned rate,
                                  unsigned frameSamples, std::string& why) {
    std::unique_ptr<PulseStream> failedStream;  // freed after connMtx (its destructor takes it)
    std::lock_guard<std::mutex> lk(connMtx);
    if (!connect()) {
        why = "no sound server";
        return nullptr;
    }
    auto d = std::make_unique<PulseStream>(capture, rate);
    const pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 1};
    const uint32_t frameBytes = frameSamples * sizeof(int16_t);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    // Playback: three frames in the server's buffer (one arrives per tick, a loaded machine
    // may be a frame late), starting once one is there. Record: one frame per callback.
    attr.tlength = capture ? uint32_t(-1) : 3 * frameBytes;
    attr.prebuf = capture ? uint32_t(-1) : frameBytes;
    attr.minreq = capture ? uint32_t(-1) : frameBytes;
    attr.fragsize = capture ? frameBytes : uint32_t(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                         PA_STREAM_AUTO_TIMING_UPDATE);
    const char* dev = id.empty() ? nullptr : id.c_str();
    pa_threaded_mainloop_lock(loop);
    d->s = pa_stream_new(ctx, capture ? "record" : "playback", &spec, nullptr);
    if (!d->s) {
        why = pa_strerror(pa_context_errno(ctx));
        pa_threaded_mainloop_unlock(loop);
        failedStream = std::move(d);
        return nullptr;
    }
    PulseStream* self = d.get();
    self->cushion = frameSamples;
    pa_stream_set_state_callback(d->s, PulseStream::onState, self);
    const int rc = capture ? pa_stream_connect_record(d->s, dev, &attr, flags)
                           : pa_stream_connect_playback(d->s, dev, &attr, flags, nullptr, nullptr);
    pa_stream_state_t st = rc < 0 ? PA_STREAM_FAILED : pa_stream_get_state(d->s);
    while (rc >= 0 && (st = pa_stream_get_state(d->s)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(st))
        pa_threaded_mainloop_wait(loop);
    if (st != PA_STREAM_READY) {
        why = std::string("cannot open: ") + pa_strerror(pa_context_errno(ctx));
        pa_threaded_mainloop_unlock(loop);
        failedStream = std::move(d);
        return nullptr;
    }
    self->started = true;
    // The callbacks go in once the device's handlers are set (start()).
    pa_threaded_mainloop_unlock(loop);
    return d;
}

}  // namespace sipstack::media::pulse
