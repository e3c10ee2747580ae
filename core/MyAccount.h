// A live SIP account: receives the stack's registration and incoming-call callbacks.
#pragma once

#include <functional>
#include <string>

#include <pjsua2.hpp>

#include "SipService.h"

class MyAccount : public pj::Account {
public:
    using ReleaseCallback = std::function<void(const std::string&)>;

    MyAccount(const std::string& accountId, CallbackListener* listener, ReleaseCallback release);
    ~MyAccount() override;

    void onIncomingCall(pj::OnIncomingCallParam& prm) override;
    void onRegState(pj::OnRegStateParam& prm) override;

    std::string accountId;
    CallbackListener* listener;
    ReleaseCallback releaseCallback;
    // The record's transport when the registration started; calls through the account take it
    // too. Written before create, read only afterwards.
    pj::pjsip_transport_type_e transport = pj::PJSIP_TRANSPORT_UDP;

private:
    void log(const std::string& text, int level);
    void ringOnce(int callId);
};
