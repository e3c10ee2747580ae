#include "MyAccount.h"

#include "CallText.h"
#include "MyCall.h"

MyAccount::MyAccount(const std::string& accountId, CallbackListener* listener, ReleaseCallback release)
    : accountId(accountId), listener(listener), releaseCallback(std::move(release)) {}

MyAccount::~MyAccount() = default;

void MyAccount::log(const std::string& text, int level) {
    if (listener) listener->onLog(text, level);
}

// Nothing may escape into the stack that called us.
void MyAccount::onRegState(pj::OnRegStateParam& prm) {
    try {
        if (!listener) return;
        const int code = static_cast<int>(prm.code);
        const bool succeeded = code >= 200 && code <= 299;
        // A successful unregistration also answers 2xx: code 200 with expiration 0 gives
        // registered = false.
        const bool registered = succeeded && prm.expiration != 0;
        std::string reason = prm.reason;
        if (reason.empty()) reason = succeeded ? "OK" : "Failed";
        log("[PJSIP] onRegState: code=" + std::to_string(code) +
                " expiration=" + std::to_string(prm.expiration) + " reason=" + reason,
            4);
        // Has its own try so that a throwing listener does not keep the release below from
        // running.
        try {
            listener->onRegistrationState(accountId, registered, reason);
        } catch (...) {
        }
        if (!registered && releaseCallback) {
            // The callback gets a local copy, which stays valid even if it destroys this account
            // and accountId with it.
            const std::string id = accountId;
            releaseCallback(id);
        }
    } catch (...) {
    }
}

void MyAccount::onIncomingCall(pj::OnIncomingCallParam& prm) {
    try {
        CallbackListener* const l = listener;
        if (!l) return;  // no object takes the call: the stack answers 500
        l->onLog("[PJSIP] onIncomingCall: callId=" + std::to_string(prm.callId), 4);
        MyCall* call = new MyCall(*this, prm.callId, accountId, l);

        const RemoteParty party = splitRemoteUri(call->getInfo().remoteUri);
        const std::string answerMode = findAnswerMode(prm.rdata);
        l->onLog("[PJSIP] Answer-Mode=[" + answerMode + "]", 4);
        l->onIncomingCall(accountId, prm.callId, party.uri, party.displayName, answerMode);
        l->onLog("Incoming call - remoteUri=[" + party.uri + "] displayName=[" + party.displayName + "]", 3);
        ringOnce(prm.callId);
    } catch (...) {
        // The MyCall stays linked to the call and is released with its DISCONNECTED report.
    }
}

// The user is being alerted: the caller hears ringback (RFC 3261 13.3.1.1). The listener may
// already have answered or declined the call, so it is found again by its id; a call that is
// gone or answered is left alone.
void MyAccount::ringOnce(int callId) {
    try {
        MyCall* call = dynamic_cast<MyCall*>(pj::Call::lookup(callId));
        if (!call || call->getInfo().state != pj::PJSIP_INV_STATE_INCOMING) return;
        pj::CallOpParam prm(false);
        prm.statusCode = pj::PJSIP_SC_RINGING;
        call->answer(prm);
    } catch (const pj::Error&) {
    }
}
