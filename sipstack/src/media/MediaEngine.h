// The running media side: the conference bridge with its clock, the sound device in slot 0,
// the players and the streams. Exists between startMedia and stopMedia.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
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

    ConfBridge bridge;
    std::shared_ptr<SoundDevice> sound;  // slot 0
    bool audioSystem = false;            // PortAudio initialised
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
    void onTick();       // clock thread
    void runClients();   // stack thread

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
