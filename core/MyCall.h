// One call: turns the stack's call events into listener reports and joins the call's audio
// to the sound device. A MyCall is released after its DISCONNECTED report: the report hands it
// to a list of finished calls that the service frees on its own thread (reapFinished).
#pragma once

#include <atomic>
#include <string>

#include <pjsua2.hpp>

#include "SipService.h"

class MyCall : public pj::Call {
public:
    MyCall(pj::Account& account, int callId, const std::string& accountId, CallbackListener* listener);
    ~MyCall() override;

    void onCallState(pj::OnCallStateParam& prm) override;
    void onCallMediaState(pj::OnCallMediaStateParam& prm) override;

    // Frees the calls whose DISCONNECTED report has been delivered. Called from the service's
    // thread, never from inside a stack callback.
    static void reapFinished();
    // Frees a call that the stack never linked (a failed makeCall), unless its DISCONNECTED
    // report already handed it over.
    static void discardUnlinked(MyCall* call);
    // Frees every MyCall still held; only once the library is destroyed, when no callback can
    // run and the library refers to none of them.
    static void releaseAll();
    // Number of MyCall objects alive in the process.
    static int instances();
    // The call id its reports carried (the first comes inside makeCall); -1 before any.
    int reportedId() const { return reportedId_.load(); }

    const std::string accountId;
    CallbackListener* const listener;

private:
    void markFinished();
    std::atomic<bool> finished{false};
    std::atomic<int> reportedId_{-1};
};
