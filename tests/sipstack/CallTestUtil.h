// Call-test helpers: a pj::Call that records its states and media reports, an account that
// takes (or declines to take) incoming calls, a WAV tone writer.
#pragma once

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SigTestUtil.h"

namespace sigtest {

// Call tests get both ends of a call here, and a tone to send over it. The callbacks append to
// vectors under a mutex and notify a condition variable, while the test thread sleeps in a wait
// method until the wanted entry is there. An INVITE reaches onIncomingCall, which may wrap it in a
// RecordingCall and answer it before the waiting test can see it. The history is kept, so a wait
// that starts after the event still succeeds.
class RecordingCall : public pj::Call {
public:
    explicit RecordingCall(pj::Account& acc, int id = -1) : pj::Call(acc, id) {}
    void onCallState(pj::OnCallStateParam& prm) override {
        pj::CallInfo ci = getInfo();  // must work in every report, "DISCONNECTED" included
        std::lock_guard<std::mutex> g(m);
        states.push_back(ci.state);
        codes.push_back(prm.lastStatusCode);
        lastId = ci.id;
        if (ci.state == pj::PJSIP_INV_STATE_DISCONNECTED) lookupAtDisconnect = pj::Call::lookup(ci.id);
        cv.notify_all();
    }
    void onCallMediaState(pj::OnCallMediaStateParam&) override {
        pj::CallInfo ci = getInfo();
        // As a program does: active audio to and from the sound device, which runs the bridge
        // clock (nothing is sent while nothing is connected).
        if (connectToDevice && !ci.media.empty() && ci.media[0].status == pj::PJSUA_CALL_MEDIA_ACTIVE) {
            // A failure to connect is swallowed so that the media report below is still recorded.
            try {
                pj::AudioMedia& dev = pj::Endpoint::instance().audDevManager().getPlaybackDevMedia();
                dev.startTransmit(getAudioMedia(0));
                getAudioMedia(0).startTransmit(dev);
            } catch (const pj::Error&) {
            }
        }
        std::lock_guard<std::mutex> g(m);
        // A call without media is recorded as NONE, so every report adds one entry and waitMedia
        // can count them.
        mediaStatus.push_back(ci.media.empty() ? pj::PJSUA_CALL_MEDIA_NONE : ci.media[0].status);
        cv.notify_all();
    }
    // Searches the whole history, so a state the call has already left counts too.
    bool waitState(pj::pjsip_inv_state s, int timeoutMs) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
            for (auto x : states)
                if (x == s) return true;
            return false;
        });
    }
    // n counts reports since the call was made, not since this wait began: after two reports, pass
    // 3 to wait for the next.
    bool waitMedia(size_t n, int timeoutMs) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return mediaStatus.size() >= n; });
    }
    std::vector<pj::pjsip_inv_state> allStates() {
        std::lock_guard<std::mutex> g(m);
        return states;
    }
    std::vector<pj::pjsua_call_media_status> allMedia() {
        std::lock_guard<std::mutex> g(m);
        return mediaStatus;
    }
    int lastCode() {
        std::lock_guard<std::mutex> g(m);
        return codes.empty() ? 0 : codes.back();
    }
    bool connectToDevice = true;
    // The value 1 is a marker that is never dereferenced: it tells "not disconnected yet" from a
    // lookup that returned null.
    pj::Call* lookupAtDisconnect = reinterpret_cast<pj::Call*>(1);
    int lastId = -1;

private:
    std::mutex m;
    std::condition_variable cv;
    std::vector<pj::pjsip_inv_state> states;
    std::vector<int> codes;
    std::vector<pj::pjsua_call_media_status> mediaStatus;
};

// Takes incoming calls when `take` is set (makes a RecordingCall; answers at once when
// `answerCode` is non-zero), otherwise leaves them to the stack.
class CallAccount : public RecordingAccount {
public:
    bool take = true;
    std::atomic<int> answerCode{0};
    std::mutex m;
    std::condition_variable cv;
    // The account owns the calls; as members of the derived class they are destroyed before the
    // pj::Account base they were built on.
    std::vector<std::unique_ptr<RecordingCall>> incoming;
    std::vector<std::string> headerNames;  // of the last INVITE
    std::string lastRemote;

    void onIncomingCall(pj::OnIncomingCallParam& prm) override {
        auto* rdata = static_cast<pjsip_rx_data*>(prm.rdata.pjRxData);
        std::vector<std::string> names;
        // The header list is circular and msg->hdr is its head, so the walk ends on returning
        // there. Names carry a length and need not end in a null byte.
        if (rdata)
            for (pjsip_hdr* h = rdata->msg_info.msg->hdr.next; h != &rdata->msg_info.msg->hdr; h = h->next)
                names.emplace_back(h->name.ptr, static_cast<size_t>(h->name.slen));
        std::unique_ptr<RecordingCall> call;
        if (take) {
            call = std::make_unique<RecordingCall>(*this, prm.callId);
            lastRemote = call->getInfo().remoteUri;
            // With 0 the call stays unanswered and the test answers it itself.
            if (answerCode) {
                pj::CallOpParam op(true);
                op.statusCode = answerCode;
                call->answer(op);
            }
        }
        std::lock_guard<std::mutex> g(m);
        headerNames = names;
        if (call) incoming.push_back(std::move(call));
        // Counts declined calls as well, so waitIncoming wakes for them and returns null if none
        // was ever taken.
        ++offered;
        cv.notify_all();
    }
    // Waits until `n` calls were taken; the n-th, or null.
    RecordingCall* waitTaken(size_t n, int timeoutMs) {
        std::unique_lock<std::mutex> g(m);
        cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return incoming.size() >= n; });
        // n starts at 1. The pointer survives later calls, since a growing vector moves only the
        // unique_ptrs.
        return incoming.size() >= n ? incoming[n - 1].get() : nullptr;
    }
    size_t taken() {
        std::lock_guard<std::mutex> g(m);
        return incoming.size();
    }
    // offered never goes down, so after the first call this returns at once with the newest one;
    // waitTaken waits for a particular later call.
    RecordingCall* waitIncoming(int timeoutMs) {
        std::unique_lock<std::mutex> g(m);
        cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return offered > 0; });
        return incoming.empty() ? nullptr : incoming.back().get();
    }
    int offered = 0;
};

// A mono 16-bit WAV with a sine tone.
inline void writeToneWav(const std::string& path, double hz, int seconds, unsigned rate = 8000) {
    std::vector<int16_t> pcm(static_cast<size_t>(rate) * static_cast<size_t>(seconds));
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    std::ofstream f(path, std::ios::binary);
    // Writes the bytes in host order, which matches WAV's little-endian fields only on a
    // little-endian machine.
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for the
    // data header make 36. One second at 8000 Hz has 16000 data bytes, giving 16036.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

// An account without registrar that takes calls on the endpoint's transports.
inline pj::AccountConfig localAccount(const std::string& user) {
    pj::AccountConfig cfg;
    cfg.idUri = "sip:" + user + "@127.0.0.1";
    cfg.regConfig.registerOnAdd = false;
    return cfg;
}

inline uint16_t udpPortOf(pj::Endpoint& ep) {
    std::string n = ep.transportGetInfo(ep.transportEnum().at(0)).localName;
    return static_cast<uint16_t>(std::stoi(n.substr(n.rfind(':') + 1)));
}

}  // namespace sigtest
