// The conference bridge: a table of ports (slot 0 is the sound device) and who transmits to
// whom. Every frame time a tick takes one frame from every port, mixes for each port what the
// ports connected to it send, applies the rx/tx levels and measures the signal. The ticks come
// from an outside clock (the sound device's streams) while one is set, else from a clock
// thread of the bridge's own. Every public function is safe to call from any thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/ConfPort.h"

namespace sipstack::media {

class ConfBridge {
public:
    static constexpr int kMaxPorts = 32;

    ConfBridge(unsigned clockRate, unsigned ptimeMs);
    ~ConfBridge();  // stops the clock

    // Whether the bridge runs (ticks); stop also sets every level to 0.
    void start();
    void stop();

    // While an outside clock is set, the bridge's own clock thread does not exist and the
    // outside clock calls clockTick() every frame time (ignored while the bridge is stopped).
    void setExternalClock(bool on);
    void clockTick();

    unsigned clockRate() const { return rate; }
    unsigned samplesPerFrame() const { return frameSamples; }
    unsigned ptime() const { return ptimeMs; }

    // Adds a port in `slot` (or the lowest free slot above 0 when slot is -1). Returns the slot,
    // -1 when the table is full or the slot taken.
    int addPort(std::shared_ptr<ConfPort> port, int slot = -1);
    // Removes the port and every connection to and from it; once this returns, the clock no
    // longer touches the port.
    void removePort(int slot);
    bool hasPort(int slot) const;

    // pj_status_t results: PJ_SUCCESS, or PJ_EINVAL for a slot without a port.
    int connect(int source, int sink);
    int disconnect(int source, int sink);
    int adjustRxLevel(int slot, float level);
    int adjustTxLevel(int slot, float level);
    int signalLevel(int slot, unsigned* txLevel, unsigned* rxLevel) const;

    // Called on the clock thread after every tick, outside the bridge's lock.
    void setTickHook(std::function<void()> hook);

    // Who needs the clock: whether any connection touches slot 0 (the sound device) and
    // whether any connection exists at all.
    struct Usage {
        bool sound = false;
        bool any = false;
    };
    Usage usage() const;
    // Called after every change of the connections (connect, disconnect, removePort), on the
    // thread that made it and outside the bridge's lock. The hook reads usage() itself: calls
    // from two threads may arrive in either order.
    void setUsageHook(std::function<void()> hook);
    bool running() const;

    uint64_t tickCount() const { return ticks.load(); }

    // One tick now (the clock does this by itself; tests without a running clock use it).
    void tick();

private:
    void tickAndHook();
    void startThread();  // runMtx held
    std::thread takeThread();  // runMtx held; join the result outside it
    struct Slot {
        std::shared_ptr<ConfPort> port;
        float rxAdj = 1.0f;
        float txAdj = 1.0f;
        unsigned rxLevel = 0;
        unsigned txLevel = 0;
        std::array<bool, kMaxPorts> sinks{};  // sinks[k]: this port transmits to slot k
    };

    void run(uint64_t gen);  // until generation moves on
    bool valid(int slot) const { return slot >= 0 && slot < kMaxPorts && slots[slot].port; }

    const unsigned rate;
    const unsigned ptimeMs;
    const unsigned frameSamples;

    mutable std::mutex mtx;  // slots and connections; held for a whole tick
    std::array<Slot, kMaxPorts> slots;
    std::vector<int16_t> inFrames;   // kMaxPorts frames brought in this tick
    std::array<bool, kMaxPorts> gotFrame{};
    std::vector<int32_t> acc;
    std::vector<int16_t> outFrame;
    std::vector<int16_t> refFrame;

    void usageChanged();

    std::mutex hookMtx;
    std::function<void()> hook;
    std::function<void()> usageHook;

    mutable std::mutex runMtx;
    std::condition_variable runCv;
    uint64_t generation = 0;  // runMtx
    std::atomic<bool> wanted{false};
    std::atomic<bool> external{false};
    std::thread clock;
    std::atomic<uint64_t> ticks{0};
};

}  // namespace sipstack::media
