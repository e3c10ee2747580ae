// The call operations of SipServiceImpl.
#include <pjsua-lib/pjsua.h>
#include <pjsua2.hpp>

#include "AccountManager.h"
#include "MyAccount.h"
#include "MyCall.h"
#include "SipServiceImpl.h"

namespace {

MyCall* findCall(int callId) {
    return dynamic_cast<MyCall*>(pj::Call::lookup(callId));
}

}  // namespace

int SipServiceImpl::makeCall(const std::string& uri, const std::string& accountId) {
    log("[SipService] makeCall: uri=" + uri + " account=" + accountId, 4);
    if (!accountManager) return -1;
    MyCall::reapFinished();
    MyAccount* account = accountManager->findRegisteredAccount(accountId);
    if (!account) {
        log("[SipService] makeCall FAIL: account not registered", 1);
        return -1;
    }
    MyCall* call = nullptr;
    try {
        call = new MyCall(*account, -1, accountId, listener);
        pj::CallOpParam prm(false);
        call->makeCall(uri, prm);
        const int id = call->getInfo().id;
        log("[SipService] makeCall OK: callId=" + std::to_string(id), 4);
        return id;
    } catch (const pj::Error& e) {
        log("Make call error: " + e.info(false), 1);
        MyCall::discardUnlinked(call);
        return -1;
    }
}

int SipServiceImpl::makeCall(const std::string& uri) {
    if (!accountManager) return -1;
    return makeCall(uri, accountManager->getDefaultAccountId());
}

bool SipServiceImpl::answerCall(int callId) {
    log("[SipService] answerCall: callId=" + std::to_string(callId), 4);
    MyCall::reapFinished();
    MyCall* call = findCall(callId);
    if (!call) return false;
    try {
        pj::CallOpParam prm(false);
        prm.statusCode = pj::PJSIP_SC_OK;
        call->answer(prm);
        return true;
    } catch (const pj::Error&) {
        return false;
    }
}

bool SipServiceImpl::sendRinging(int callId) {
    try {
        MyCall::reapFinished();
        MyCall* call = findCall(callId);
        if (!call) return false;
        pj::CallOpParam prm(false);
        prm.statusCode = pj::PJSIP_SC_RINGING;
        call->answer(prm);
        return true;
    } catch (...) {
        return false;
    }
}

bool SipServiceImpl::hangupCall(int callId) {
    try {
        MyCall::reapFinished();
        MyCall* call = findCall(callId);
        if (!call) return false;
        pj::CallOpParam prm(false);
        prm.statusCode = pj::PJSIP_SC_DECLINE;
        call->hangup(prm);
        return true;
    } catch (...) {
        return false;
    }
}

bool SipServiceImpl::holdCall(int callId) {
    try {
        MyCall::reapFinished();
        MyCall* call = findCall(callId);
        if (!call) return false;
        pj::CallOpParam prm(false);
        call->setHold(prm);
        return true;
    } catch (...) {
        return false;
    }
}

bool SipServiceImpl::unholdCall(int callId) {
    try {
        MyCall::reapFinished();
        MyCall* call = findCall(callId);
        if (!call) return false;
        pj::CallOpParam prm(false);
        prm.opt.flag |= PJSUA_CALL_UNHOLD;  // releases a hold made by holdCall
        call->reinvite(prm);
        return true;
    } catch (...) {
        return false;
    }
}

bool SipServiceImpl::muteCall(int callId, bool mute) {
    try {
        MyCall::reapFinished();
        MyCall* call = findCall(callId);
        if (!call) return false;
        const pj::CallInfo info = call->getInfo();
        if (!info.media.empty() && info.media[0].type == pj::PJMEDIA_TYPE_AUDIO) {
            pj::AudioMedia media = call->getAudioMedia(0);
            media.adjustTxLevel(mute ? 0.0f : 1.0f);
        }
        return true;
    } catch (...) {
        return false;
    }
}
