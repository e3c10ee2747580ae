// The call operations of SipServiceImpl.
#include <pjsua-lib/pjsua.h>
#include <pjsua2.hpp>

#include <type_traits>

#include "AccountManager.h"
#include "MyAccount.h"
#include "MyCall.h"
#include "SipServiceImpl.h"
#include "UriTransport.h"

namespace {

// The id is resolved through the stack at each use, so no table of calls is kept here. The cast
// gives null both when the lookup finds nothing and when the object found is not a MyCall.
MyCall* findCall(int callId) {
    return dynamic_cast<MyCall*>(pj::Call::lookup(callId));
}

// Stands for "every exception" as the type onCall catches.
struct AnyException {};

// Frees the calls that have ended, finds the call and runs `op` on it. False when the id finds
// no call or when `op` throws a `Caught` (any exception with the default).
template <typename Caught = AnyException, typename Op>
bool onCall(int callId, Op op) {
    try {
        MyCall::reapFinished();
        MyCall* call = findCall(callId);
        if (!call) return false;
        op(*call);
        return true;
    } catch (const Caught&) {
        return false;
    } catch (...) {
        if constexpr (std::is_same_v<Caught, AnyException>) return false;
        throw;
    }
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
        call->makeCall(withAccountTransport(uri, account->transport), prm);
        // A refusal answered at once can end the call on the stack's thread before this line;
        // its id is then known only from its reports ("CALLING" comes inside makeCall).
        int id = call->reportedId();
        if (id < 0) id = call->getInfo().id;
        log("[SipService] makeCall OK: callId=" + std::to_string(id), 4);
        return id;
    } catch (const pj::Error& e) {
        log("Make call error: " + e.info(false), 1);
        MyCall::discardUnlinked(call);
        return -1;
    }
}

int SipServiceImpl::makeCall(const std::string& uri) {
    // Guards the getDefaultAccountId call below; the other overload makes its own check.
    if (!accountManager) return -1;
    return makeCall(uri, accountManager->getDefaultAccountId());
}

bool SipServiceImpl::answerCall(int callId) {
    log("[SipService] answerCall: callId=" + std::to_string(callId), 4);
    return onCall<pj::Error>(callId, [](MyCall& call) {
        pj::CallOpParam prm(false);
        prm.statusCode = pj::PJSIP_SC_OK;
        call.answer(prm);
    });
}

bool SipServiceImpl::sendRinging(int callId) {
    return onCall(callId, [](MyCall& call) {
        pj::CallOpParam prm(false);
        prm.statusCode = pj::PJSIP_SC_RINGING;
        call.answer(prm);
    });
}

bool SipServiceImpl::hangupCall(int callId) {
    return onCall(callId, [](MyCall& call) {
        pj::CallOpParam prm(false);
        prm.statusCode = pj::PJSIP_SC_DECLINE;
        call.hangup(prm);
    });
}

bool SipServiceImpl::holdCall(int callId) {
    return onCall(callId, [](MyCall& call) {
        pj::CallOpParam prm(false);
        call.setHold(prm);
    });
}

bool SipServiceImpl::unholdCall(int callId) {
    return onCall(callId, [](MyCall& call) {
        pj::CallOpParam prm(false);
        prm.opt.flag |= PJSUA_CALL_UNHOLD;  // releases a hold made by holdCall
        call.reinvite(prm);
    });
}

bool SipServiceImpl::muteCall(int callId, bool mute) {
    return onCall(callId, [mute](MyCall& call) {
        const pj::CallInfo info = call.getInfo();
        if (!info.media.empty() && info.media[0].type == pj::PJMEDIA_TYPE_AUDIO) {
            pj::AudioMedia media = call.getAudioMedia(0);
            media.adjustTxLevel(mute ? 0.0f : 1.0f);
        }
    });
}
