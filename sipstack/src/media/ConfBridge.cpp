/*
 * Mixes audio between up to 32 ports, one frame per tick. A tick first collects and scales each
 * port's input, then builds for each port the sum of the sources connected to it and hands it
 * over. Two locks split the work: mtx guards the slot table for a whole tick, while runMtx guards
 * starting and stopping the clock thread. Hooks are copied under hookMtx and called with none of
 * these locks held, so they may call back into the bridge.
 */
#include "media/ConfBridge.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "media/SignalLevel.h"
#include "pj/log.h"
#include "pj/types.h"

namespace sipstack::media {

namespace {
const char* const kSender = "conf_bridge";

// Sums in 32 bits: even 32 full-scale sources reach only about 1,048,576, so nothing overflows
// before saturate clips.
void mixInto(std::vector<int32_t>& acc, const int16_t* frame, size_t n) {
    for (size_t i = 0; i < n; ++i) acc[i] += frame[i];
}

// Clips instead of wrapping: 30000 + 10000 gives 32767, not a negative sample.
void saturate(const std::vector<int32_t>& acc, int16_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
}
}  // namespace

// 8000 Hz at 20 ms gives 160 samples per frame and 5120 in inFrames. The buffers are sized here
// once, so a tick needs no resizing.
ConfBridge::ConfBridge(unsigned clockRate, unsigned ptime)
    : rate(clockRate), ptimeMs(ptime), frameSamples(clockRate * ptime / 1000),
      inFrames(size_t(kMaxPorts) * frameSamples), acc(frameSamples), outFrame(frameSamples),
      refFrame(frameSamples) {}

ConfBridge::~ConfBridge() { stop(); }

void ConfBridge::start() {
    std::lock_guard<std::mutex> lk(runMtx);
    if (wanted.exchange(true)) return;
    if (!external.load()) startThread();
    PJ_LOG(4, (kSender, "Media clock started: %u Hz, %u ms frames, %s", rate, ptimeMs,
               external.load() ? "clocked by the sound device" : "own timer"));
}

void ConfBridge::stop() {
    std::thread t;
    {
        // The join must wait until runMtx is released, because the clock thread takes it again
        // after each tick to see that its generation has ended.
        std::lock_guard<std::mutex> lk(runMtx);
        if (!wanted.exchange(false)) return;
        t = takeThread();
    }
    runCv.notify_all();
    // Waits for a tick in progress and its hook, so the caller must hold no lock that the hook or
    // a port needs, and must not be the clock thread itself.
    if (t.joinable()) t.join();
    {
        // Nothing flows while the clock stands still.
        std::lock_guard<std::mutex> lk(mtx);
        for (auto& sl : slots) sl.rxLevel = sl.txLevel = 0;
    }
    PJ_LOG(4, (kSender, "Media clock stopped after %llu frames", (unsigned long long)ticks.load()));
}

void ConfBridge::setExternalClock(bool on) {
    std::thread t;
    {
        std::lock_guard<std::mutex> lk(runMtx);
        if (external.exchange(on) == on) return;
        // Switching back to the own timer starts a thread only if the bridge is meant to run;
        // otherwise a later start() does it.
        if (on) t = takeThread();
        else if (wanted.load()) startThread();
    }
    runCv.notify_all();
    if (t.joinable()) t.join();
}

void ConfBridge::clockTick() {
    if (external.load() && wanted.load()) tickAndHook();
}

void ConfBridge::startThread() {
    if (clock.joinable()) return;
    // The thread keeps the generation current at its start, so a later increment ends this thread
    // but not its successor.
    clock = std::thread([this, gen = generation] { run(gen); });
}

std::thread ConfBridge::takeThread() {
    if (clock.joinable()) ++generation;  // that thread ends; a new one may start at once
    // Moving the handle out leaves clock not joinable, which lets startThread create a new thread
    // before the old one has been joined.
    return std::move(clock);
}

void ConfBridge::tickAndHook() {
    tick();
    std::function<void()> h;
    {
        std::lock_guard<std::mutex> hl(hookMtx);
        h = hook;
    }
    if (h) h();
}

void ConfBridge::run(uint64_t gen) {
    using namespace std::chrono;
    pthread_setname_np(pthread_self(), "media-clock");
    const auto period = milliseconds(ptimeMs);
    auto next = steady_clock::now() + period;
    std::unique_lock<std::mutex> lk(runMtx);
    while (gen == generation) {
        // True means the generation moved on; a timeout returns false and leads to a tick.
        if (runCv.wait_until(lk, next, [&] { return gen != generation; })) break;
        // Ticking without runMtx keeps start and stop from waiting for the mix or the hook.
        lk.unlock();
        tickAndHook();
        lk.lock();
        // Advancing from the planned time rather than from now keeps wake-up delays from adding
        // up. With 20 ms frames, a lag of up to 100 ms is caught up by ticking without a pause.
        next += period;
        // Far behind (the machine stalled): resume from now instead of bursting frames.
        const auto now = steady_clock::now();
        if (now - next > period * 5) next = now + period;
    }
}

void ConfBridge::setTickHook(std::function<void()> h) {
    std::lock_guard<std::mutex> hl(hookMtx);
    hook = std::move(h);
}

bool ConfBridge::running() const { return wanted.load(); }

void ConfBridge::setUsageHook(std::function<void()> h) {
    std::lock_guard<std::mutex> hl(hookMtx);
    usageHook = std::move(h);
}

ConfBridge::Usage ConfBridge::usage() const {
    std::lock_guard<std::mutex> lk(mtx);
    Usage u;
    for (int s = 0; s < kMaxPorts; ++s) {
        if (!slots[s].port) continue;
        for (int k = 0; k < kMaxPorts; ++k) {
            if (!slots[s].sinks[k]) continue;
            u.any = true;
            if (s == 0 || k == 0) u.sound = true;
        }
    }
    return u;
}

void ConfBridge::usageChanged() {
    std::function<void()> h;
    {
        std::lock_guard<std::mutex> hl(hookMtx);
        h = usageHook;
    }
    if (h) h();
}

// Ports are called with mtx held, and it is not recursive: a port that called connect or
// removePort from its callback would deadlock.
void ConfBridge::tick() {
    std::lock_guard<std::mutex> lk(mtx);
    const size_t n = frameSamples;
    for (int s = 0; s < kMaxPorts; ++s) {
        Slot& slot = slots[s];
        gotFrame[s] = false;
        if (!slot.port) continue;
        int16_t* in = &inFrames[size_t(s) * n];
        gotFrame[s] = slot.port->getFrame(in, n);
        if (gotFrame[s]) {
            scaleFrame(in, n, slot.rxAdj);
            slot.rxLevel = frameLevel(in, n);
        } else {
            slot.rxLevel = 0;
        }
    }
    // Mixing starts only after all inputs are in, so each sink hears the same tick whatever the
    // slot order.
    for (int k = 0; k < kMaxPorts; ++k) {
        Slot& sink = slots[k];
        if (!sink.port) continue;
        std::fill(acc.begin(), acc.end(), 0);
        bool self = false;
        for (int s = 0; s < kMaxPorts; ++s) {
            if (!gotFrame[s] || !slots[s].sinks[k]) continue;
            if (s == k) {
                // The port's own frame is held back until the echo reference is made. With 1000
                // from the others and 500 of its own, the reference is 1000 and the output 1500,
                // before txAdj.
                self = true;
                continue;
            }
            mixInto(acc, &inFrames[size_t(s) * n], n);
        }
        if (self) {
            // The reference without the port's own signal, then the full mix.
            saturate(acc, refFrame.data(), n);
            scaleFrame(refFrame.data(), n, sink.txAdj);
            sink.port->putEchoReference(refFrame.data(), n);
            mixInto(acc, &inFrames[size_t(k) * n], n);
        }
        // A port that nobody feeds still gets a frame, of zeros, so its output keeps pace with the
        // clock.
        saturate(acc, outFrame.data(), n);
        scaleFrame(outFrame.data(), n, sink.txAdj);
        sink.txLevel = frameLevel(outFrame.data(), n);
        sink.port->putFrame(outFrame.data(), n);
    }
    ticks.fetch_add(1);
}

int ConfBridge::addPort(std::shared_ptr<ConfPort> port, int slot) {
    if (!port) return -1;
    std::lock_guard<std::mutex> lk(mtx);
    if (slot < 0) {
        // The search skips slot 0, which is filled only when asked for by number.
        for (int s = 1; s < kMaxPorts; ++s) {
            if (!slots[s].port) {
                slot = s;
                break;
            }
        }
        if (slot < 0) {
            PJ_LOG(2, (kSender, "No free slot for port %s", port->name()));
            return -1;
        }
    } else if (slot >= kMaxPorts || slots[slot].port) {
        return -1;
    }
    Slot& sl = slots[slot];
    // Resets levels and connections, so the new port starts unconnected and at unit gain.
    sl = Slot{};
    sl.port = std::move(port);
    PJ_LOG(4, (kSender, "Port %s added to slot %d", sl.port->name(), slot));
    return slot;
}

void ConfBridge::removePort(int slot) {
    std::shared_ptr<ConfPort> old;  // released outside the lock
    {
        std::lock_guard<std::mutex> lk(mtx);
        if (!valid(slot)) return;
        old = std::move(slots[slot].port);
        slots[slot] = Slot{};
        // Clears the incoming side too; otherwise the next port in this slot would inherit these
        // sources.
        for (auto& s : slots) s.sinks[slot] = false;
        PJ_LOG(4, (kSender, "Port %s removed from slot %d", old->name(), slot));
    }
    usageChanged();
}

bool ConfBridge::hasPort(int slot) const {
    std::lock_guard<std::mutex> lk(mtx);
    return valid(slot);
}

int ConfBridge::connect(int source, int sink) {
    {
        std::lock_guard<std::mutex> lk(mtx);
        if (!valid(source) || !valid(sink)) return PJ_EINVAL;
        // Repeating a connection succeeds without calling the usage hook, since nothing changed.
        if (slots[source].sinks[sink]) return PJ_SUCCESS;
        slots[source].sinks[sink] = true;
        PJ_LOG(4, (kSender, "Port %d transmits to port %d", source, sink));
    }
    usageChanged();
    return PJ_SUCCESS;
}

int ConfBridge::disconnect(int source, int sink) {
    {
        std::lock_guard<std::mutex> lk(mtx);
        if (!valid(source) || !valid(sink)) return PJ_EINVAL;
        if (!slots[source].sinks[sink]) return PJ_SUCCESS;
        slots[source].sinks[sink] = false;
        PJ_LOG(4, (kSender, "Port %d stops transmitting to port %d", source, sink));
    }
    usageChanged();
    return PJ_SUCCESS;
}

int ConfBridge::adjustRxLevel(int slot, float level) {
    std::lock_guard<std::mutex> lk(mtx);
    if (!valid(slot)) return PJ_EINVAL;
    slots[slot].rxAdj = level;
    return PJ_SUCCESS;
}

int ConfBridge::adjustTxLevel(int slot, float level) {
    std::lock_guard<std::mutex> lk(mtx);
    if (!valid(slot)) return PJ_EINVAL;
    slots[slot].txAdj = level;
    return PJ_SUCCESS;
}

// Reports the levels of the last tick, measured after rxAdj and txAdj; either pointer may be null.
int ConfBridge::signalLevel(int slot, unsigned* txLevel, unsigned* rxLevel) const {
    std::lock_guard<std::mutex> lk(mtx);
    if (!valid(slot)) return PJ_EINVAL;
    if (txLevel) *txLevel = slots[slot].txLevel;
    if (rxLevel) *rxLevel = slots[slot].rxLevel;
    return PJ_SUCCESS;
}

}  // namespace sipstack::media
