/*
 * Follows a call from the stack's callbacks to the listener and manages the lifetime of the call
 * objects. Each object enters liveCalls when built and leaves it when destroyed. The DISCONNECTED
 * report puts it on finishedCalls, from which reapFinished deletes it later, outside the callback.
 * One mutex guards both collections, and since the destructor takes it too, no object may be
 * deleted while it is held.
 */
#include "MyCall.h"

#include <mutex>
#include <set>
#include <vector>

#include "CallText.h"

namespace {

std::mutex finishedMutex;
std::vector<MyCall*> finishedCalls;
std::set<MyCall*> liveCalls;  // every MyCall not yet freed

}  // namespace

MyCall::MyCall(pj::Account& account, int callId, const std::string& accountId, CallbackListener* listener)
    : pj::Call(account, callId), accountId(accountId), listener(listener) {
    std::lock_guard<std::mutex> lock(finishedMutex);
    liveCalls.insert(this);
}

MyCall::~MyCall() {
    std::lock_guard<std::mutex> lock(finishedMutex);
    liveCalls.erase(this);
}

void MyCall::releaseAll() {
    // Finished calls go first, so that the copy taken below holds none of them and finishedCalls
    // keeps no pointer to a deleted object.
    reapFinished();
    std::vector<MyCall*> rest;
    {
        std::lock_guard<std::mutex> lock(finishedMutex);
        rest.assign(liveCalls.begin(), liveCalls.end());
    }
    for (MyCall* call : rest) delete call;
}

int MyCall::instances() {
    std::lock_guard<std::mutex> lock(finishedMutex);
    return static_cast<int>(liveCalls.size());
}

void MyCall::markFinished() {
    // Only the first caller to set the flag gets past this, so a call is never listed twice.
    if (finished.exchange(true)) return;
    std::lock_guard<std::mutex> lock(finishedMutex);
    finishedCalls.push_back(this);
    // Nothing touches *this after this point: the object may be freed as soon as the lock goes.
}

void MyCall::reapFinished() {
    std::vector<MyCall*> calls;
    {
        std::lock_guard<std::mutex> lock(finishedMutex);
        // The swap empties the shared list under the lock; the deletes follow after it is
        // released, because ~MyCall locks the same mutex.
        calls.swap(finishedCalls);
    }
    for (MyCall* call : calls) delete call;
}

void MyCall::discardUnlinked(MyCall* call) {
    // The flag decides who frees the call: if markFinished set it first, the object is left to
    // reapFinished.
    if (call && !call->finished.exchange(true)) delete call;
}

// Nothing may escape into the stack that called us.
void MyCall::onCallState(pj::OnCallStateParam& prm) {
    (void)prm;
    bool disconnected = false;
    try {
        const pj::CallInfo info = getInfo();
        // Set before the listener runs, so a listener that throws cannot keep a disconnected call
        // from being handed over.
        disconnected = info.state == pj::PJSIP_INV_STATE_DISCONNECTED;
        if (info.id >= 0) reportedId_.store(info.id);
        if (listener) {
            const std::string word = callStateWord(info.state);
            listener->onLog("[PJSIP] onCallState: callId=" + std::to_string(info.id) + " state=" + word, 4);
            if (disconnected) listener->onCallEnded(accountId, info.id, info.lastStatusCode, info.lastReason);
            listener->onCallState(accountId, info.id, word);
        }
    } catch (...) {
    }
    if (disconnected) markFinished();  // last act of the last callback
}

void MyCall::onCallMediaState(pj::OnCallMediaStateParam& prm) {
    (void)prm;
    try {
        const pj::CallInfo info = getInfo();
        const pj::pjsua_call_media_status status =
            info.media.empty() ? pj::PJSUA_CALL_MEDIA_NONE : info.media[0].status;
        if (status == pj::PJSUA_CALL_MEDIA_ACTIVE || status == pj::PJSUA_CALL_MEDIA_LOCAL_HOLD) {
            pj::AudioMedia media = getAudioMedia(0);
            pj::AudDevManager& devices = pj::Endpoint::instance().audDevManager();
            if (status == pj::PJSUA_CALL_MEDIA_ACTIVE) {
                devices.getCaptureDevMedia().startTransmit(media);
                media.startTransmit(devices.getPlaybackDevMedia());
            } else {
                // A call we hold hears nothing of the user, and what it sends is not played.
                devices.getCaptureDevMedia().stopTransmit(media);
                media.stopTransmit(devices.getPlaybackDevMedia());
            }
        }
    } catch (...) {
    }
    // A separate try block, so the listener is told of the change even when connecting the audio
    // failed.
    try {
        if (listener) listener->onCallMediaState(accountId, getInfo().id);
    } catch (...) {
    }
}
