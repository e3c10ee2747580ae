#include "media/MediaEngine.h"

#include <pthread.h>

#include <algorithm>

#include "media/MediaInternal.h"
#include "StackLock.h"
#include "pj/log.h"
#include "sipstack/Error.hpp"

namespace sipstack::media {

namespace {
const char* const kSender = "media";
constexpr unsigned kBridgeRate = 8000;  // G.711's rate: no resampling on the call path

std::mutex engineMtx;
std::shared_ptr<MediaEngine> current;

std::mutex stunMtx;
std::vector<std::string> stunList;
}  // namespace

MediaEngine::MediaEngine(const pj::MediaConfig& cfg)
    : bridge(kBridgeRate, cfg.audioFramePtime ? cfg.audioFramePtime : 20) {
    if (cfg.clockRate != kBridgeRate || cfg.channelCount != 1)
        PJ_LOG(3, (kSender, "Bridge runs at %u Hz mono (asked for %u Hz, %u channel(s))",
                   kBridgeRate, cfg.clockRate, cfg.channelCount));
    if (cfg.jbMinPre >= 0) jbMinFrames = std::min(unsigned(cfg.jbMinPre), 5u);
    if (cfg.jbMax > 0) jbMaxFrames = std::clamp(unsigned(cfg.jbMax), jbMinFrames + 2, 50u);
    // Nothing is opened here: the sound server is reached at the first device list or the
    // first use of slot 0. The canceller's settings are kept; it is built at its first use.
    sound = std::make_shared<SoundDevice>(bridge.clockRate(), bridge.samplesPerFrame());
    sound->setEchoCanceller(cfg.ecTailLen, cfg.ecOptions);
    bridge.addPort(sound, 0);
    // While its streams are open the sound device ticks the bridge; the bridge's own clock
    // runs only while it does not (no device open, a port connected).
    sound->setClock([this] { bridge.clockTick(); }, [this](bool on) { bridge.setExternalClock(on); });
    bridge.setTickHook([this] { onTick(); });
    bridge.setUsageHook([this] { onUsage(); });
    device = std::thread([this] {
        pthread_setname_np(pthread_self(), "sound-device");
        deviceMain();
    });
}

MediaEngine::~MediaEngine() {
    bridge.setUsageHook(nullptr);
    {
        std::lock_guard<std::mutex> lk(usageMtx);
        quitting = true;
    }
    usageCv.notify_all();
    device.join();
    sound->deactivate();
    sound->setClock(nullptr, nullptr);
    bridge.stop();
    bridge.setTickHook(nullptr);
    for (int s = 0; s < ConfBridge::kMaxPorts; ++s) bridge.removePort(s);
}

void MediaEngine::onUsage() {
    std::lock_guard<std::mutex> lk(usageMtx);
    if (quitting) return;
    const ConfBridge::Usage u = bridge.usage();
    if (u.sound) {
        closePending = false;
        if (!sound->active()) {
            // The device thread opens it and then starts the clock (the first frames carry the
            // microphone); the thread that connected, often the stack thread answering a call
            // before its ACK, does not wait for the sound server.
            openPending = true;
            usageCv.notify_all();
            return;
        }
    } else if (sound->active() && !closePending) {
        closePending = true;
        closeAt = std::chrono::steady_clock::now() + kSoundCloseDelay;
        usageCv.notify_all();
    }
    if (u.any || sound->active()) bridge.start();
    else bridge.stop();
}

void MediaEngine::deviceMain() {
    std::unique_lock<std::mutex> lk(usageMtx);
    while (!quitting) {
        if (openPending) {
            openPending = false;
            if (!bridge.usage().sound || sound->active()) continue;
            lk.unlock();  // connections may change meanwhile: looked at again below
            sound->activate();
            lk.lock();
            if (!bridge.usage().sound && !closePending) {
                closePending = true;
                closeAt = std::chrono::steady_clock::now() + kSoundCloseDelay;
            }
            bridge.start();
            continue;
        }
        if (!closePending) {
            usageCv.wait(lk);
            continue;
        }
        if (usageCv.wait_until(lk, closeAt) != std::cv_status::timeout) continue;
        if (!closePending || std::chrono::steady_clock::now() < closeAt) continue;
        closePending = false;
        const ConfBridge::Usage u = bridge.usage();
        if (u.sound) continue;
        sound->deactivate();
        if (!u.any) bridge.stop();
    }
}

void MediaEngine::onTick() {
    // Reads the atomic count because the client list itself belongs to the stack thread.
    if (clientCount.load() == 0) return;
    // One posted run at a time: a busy stack thread catches up in one go.
    if (tickPending.exchange(true)) return;
    sipstack::postToStack([] {
        // Looks the engine up again instead of capturing this, so a run posted just before
        // shutdown finds null and does nothing.
        if (auto e = engine()) e->runClients();
    });
}

void MediaEngine::runClients() {
    // Cleared before the clients run, so a tick that arrives meanwhile can post the next run.
    tickPending = false;
    // A client may remove itself while it runs: walk a copy and skip the ones gone.
    const std::vector<StackTickClient*> snapshot = clients;
    for (StackTickClient* c : snapshot) {
        if (std::find(clients.begin(), clients.end(), c) != clients.end()) c->onStackTick();
    }
}

void MediaEngine::addTickClient(StackTickClient* c) {
    clients.push_back(c);
    clientCount = int(clients.size());
}

void MediaEngine::removeTickClient(StackTickClient* c) {
    clients.erase(std::remove(clients.begin(), clients.end(), c), clients.end());
    clientCount = int(clients.size());
}

std::shared_ptr<MediaEngine> engine() {
    std::lock_guard<std::mutex> lk(engineMtx);
    return current;
}

std::shared_ptr<MediaEngine> requireEngine(const char* title) {
    auto e = engine();
    // raiseError throws, so callers never receive null.
    if (!e) raiseError(PJ_EINVALIDOP, title, "media is not running (library not initialised)");
    return e;
}

void raiseError(int status, const char* title, const std::string& reason) {
    PJSUA2_RAISE_ERROR(status, title, reason);
}

void startMedia(const pj::MediaConfig& cfg) {
    // Held while the engine is built, so two concurrent starts cannot create two.
    std::lock_guard<std::mutex> lk(engineMtx);
    if (current) return;
    current = std::make_shared<MediaEngine>(cfg);
    PJ_LOG(4, (kSender, "Media started"));
}

void stopMedia() {
    std::shared_ptr<MediaEngine> e;
    {
        std::lock_guard<std::mutex> lk(engineMtx);
        e = std::move(current);
    }
    if (!e) return;
    // Other holders (a level query in flight) release their copies quickly; the clock and the
    // devices stop here.
    e->bridge.setUsageHook(nullptr);
    e->bridge.stop();
    e.reset();
    PJ_LOG(4, (kSender, "Media stopped"));
}

bool mediaRunning() { return engine() != nullptr; }

void setStunServers(const std::vector<std::string>& servers) {
    std::lock_guard<std::mutex> lk(stunMtx);
    stunList = servers;
}

std::vector<std::string> stunServers() {
    std::lock_guard<std::mutex> lk(stunMtx);
    return stunList;
}

}  // namespace sipstack::media
