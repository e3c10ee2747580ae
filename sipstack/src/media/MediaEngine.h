// The running media side: the conference bridge with its clock, the sound device in slot 0,
// the players and the streams. Exists between startMedia and stopMedia. The sound device is
// open while a connection touches slot 0 (opened on a thread of its own, moments after the
// first such connection) and closes kSoundCloseDelay after the last one goes;
// the bridge runs while the device is open or any connection exists (a player playing to a
// call), and stands still otherwise. While the device's streams are open they clock the bridge;
// otherwise the bridge's own timer does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media/ConfBridge.h"
#include "media/SoundDevice.h"
#include "sipstack/Config.hpp"

namespace sipstack::media {

// Work a stream does on the stack thread once per bridge tick (send what the bridge mixed for
// it, take frames from its jitter buffer). Registered and run only on the stack thread or under
// the stack lock.
class StackTickClient {
public:
    virtual ~StackTickClient() = default;
    virtual void onStackTick() = 0;
};

class MediaEngine {
public:
    explicit MediaEngine(const pj::MediaConfig& cfg);
    ~MediaEngine();

    static constexpr std::chrono::milliseconds kSoundCloseDelay{1000};

    ConfBridge bridge;
    std::shared_ptr<SoundDevice> sound;  // slot 0
    unsigned jbMinFrames = 1;            // jitter buffer prefetch (frames), from MediaConfig
    unsigned jbMaxFrames = 10;

    // Players by owner object, so a player outliving one run of the bridge never removes a port
    // of the next one.
    std::mutex playersMtx;
    std::set<const void*> players;

    // Stack-thread side (stack lock held).
    void addTickClient(StackTickClient* c);
    void removeTickClient(StackTickClient* c);


private:
    void onTick();       // the thread that ticked the bridge
    void runClients();   // stack thread
    void onUsage();      // after every change of the bridge's connections
    void deviceMain();   // opens the sound device when asked, closes it after the delay

    std::mutex usageMtx;  // the device's and the clock's state follow the connections
    std::condition_variable usageCv;
    bool openPending = false;
    bool closePending = false;
    std::chrono::steady_clock::time_point closeAt;
    bool quitting = false;
    std::thread device;

    std::atomic<bool> tickPending{false};
    std::atomic<int> clientCount{0};
    std::vector<StackTickClient*> clients;
};

// STUN servers ("ip:port") for server-reflexive candidates; kept across runs of the bridge.
std::vector<std::string> stunServers();

// The running engine, or null.
std::shared_ptr<MediaEngine> engine();

// Throws pj::Error (PJ_EINVALIDOP) titled `title` when media is not running.
std::shared_ptr<MediaEngine> requireEngine(const char* title);

[[noreturn]] void raiseError(int status, const char* title, const std::string& reason);

}  // namespace sipstack::media
