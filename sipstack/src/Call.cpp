// pj::Call: the calls as the library's users see them, over the call table and the calls'
// INVITE sessions.
#include "sipstack/Call.hpp"

#include <memory>
#include <string>

#include "AccountRegistry.h"
#include "CallRegistry.h"
#include "CallSession.h"
#include "Log.h"
#include "SipUri.h"
#include "Stack.h"
#include "StackLock.h"
#include "pjsua-lib/pjsua.h"
#include "sipstack/Error.hpp"

namespace pj {

// Puts the library user's call objects on top of the call table: each method takes the StackLock,
// finds the object's slot and passes the work to the session functions. A Call is tied to its slot
// by number and generation, so an object whose call is gone no longer finds one. Incoming calls
// are attached by the constructor, outgoing ones by makeCall. State changes go through setState
// and disconnect, and methods that use a slot afterwards must look it up again.
Call::Call(Account& account, int callId) {
    sipstack::StackLock lock;
    accId = account.getId();
    sipstack::CallSlot* c = sipstack::slotAt(callId);
    // Attaches only to a live call that no object has taken. Built inside onIncomingCall, this is
    // what marks the call as taken; otherwise onIncomingInvite refuses it with 500. If the test
    // fails, the object stays unattached and can still be used for makeCall.
    if (c && !c->obj && c->state != PJSIP_INV_STATE_DISCONNECTED) {
        c->obj = this;
        c->owner = this;
        CallRegistry::link(*this, callId, c->gen);
    }
}

Call::~Call() {
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOfCall(*this);
    if (!c) return;
    c->obj = nullptr;  // no callback reaches a dying object
    c->owner = nullptr;
    if (c->state == PJSIP_INV_STATE_DISCONNECTED) return;
    // CONNECTING is the state answer() sets after a 2xx, so an incoming call below it still owes
    // the caller a final answer. It gets 603, while other calls are simply ended.
    bool unansweredIn = c->role == PJSIP_ROLE_UAS && c->state < PJSIP_INV_STATE_CONNECTING;
    if (unansweredIn) sipstack::rejectIncoming(*c, 603, "Decline");
    sipstack::disconnect(*c, unansweredIn ? 603 : 200, "Normal call clearing");
}

CallInfo Call::getInfo() const {
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOfCall(*this);
    if (!c) PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, "Call::getInfo()", "call does not exist");
    CallInfo info;
    info.id = id;
    info.role = c->role;
    info.accId = c->accId;
    info.localUri = c->localUri;
    info.remoteUri = c->remoteUri;
    info.callIdString = c->callIdText;
    info.state = c->state;
    info.stateText = sipstack::stateName(c->state);
    info.lastStatusCode = c->lastCode;
    info.lastReason = c->lastReason;
    // A call has at most one audio stream, reported at index 0.
    if (c->stream) {
        CallMediaInfo m;
        m.index = 0;
        m.type = PJMEDIA_TYPE_AUDIO;
        m.audioConfSlot = c->stream->confSlot();
        m.codecName = c->stream->codecName();
        // Local hold is tested first, so a call held by both sides shows as local hold.
        if (c->stream->localHold()) {
            m.status = PJSUA_CALL_MEDIA_LOCAL_HOLD;
            m.dir = PJMEDIA_DIR_ENCODING;
        } else if (c->stream->remoteHold()) {
            m.status = PJSUA_CALL_MEDIA_REMOTE_HOLD;
            m.dir = PJMEDIA_DIR_DECODING;
        } else if (c->stream->active()) {
            m.status = PJSUA_CALL_MEDIA_ACTIVE;
            m.dir = PJMEDIA_DIR_ENCODING_DECODING;
        } else {
            m.status = PJSUA_CALL_MEDIA_NONE;
        }
        info.media.push_back(m);
    }
    return info;
}

bool Call::isActive() const {
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOfCall(*this);
    return c && c->state != PJSIP_INV_STATE_DISCONNECTED;
}

// The stored id can outlive its call, so it is returned only while the slot still belongs to this
// object.
int Call::getId() const {
    sipstack::StackLock lock;
    return sipstack::slotOfCall(*this) ? id : PJSUA_INVALID_ID;
}

bool Call::hasMedia() const {
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOfCall(*this);
    return c && c->stream && c->stream->confSlot() >= 0;
}

// The result carries just the conference slot number and does not keep the call alive.
AudioMedia Call::getAudioMedia(int medIdx) const {
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOfCall(*this);
    if (!c || medIdx != 0 || !c->stream || c->stream->confSlot() < 0)
        PJSUA2_RAISE_ERROR(PJ_EINVAL, "Call::getAudioMedia()", "no audio media");
    AudioMedia m;
    m.id = c->stream->confSlot();
    return m;
}

// Needs only a stream, not a conference slot, so it can succeed where getAudioMedia throws.
StreamStat Call::getStreamStat(unsigned medIdx) const {
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOfCall(*this);
    if (!c || medIdx != 0 || !c->stream) PJSUA2_RAISE_ERROR(PJ_EINVAL, "Call::getStreamStat()", "no audio media");
    return c->stream->stat();
}

void Call::makeCall(const std::string& dstUri, const CallOpParam& prm) {
    (void)prm;
    const char* title = "Call::makeCall()";
    sipstack::ParsedUri target;
    std::string why;
    if (!sipstack::parseSipUri(dstUri, target, why)) PJSUA2_RAISE_ERROR(PJ_EINVAL, title, "invalid URI: " + why);
    sipstack::StackLock lock;
    if (!sipstack::stackReady() || sipstack::stack().destroying)
        PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "library not initialised");
    // One object serves one call at a time; linking it again would cut off the call it still
    // holds.
    if (sipstack::slotOfCall(*this)) PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "call object already in use");
    std::string idUri, dname;
    bool ice = false;
    if (!sipstack::accountIdentity(accId, idUri, dname, ice)) PJSUA2_RAISE_ERROR(PJ_EINVAL, title, "invalid account");
    int slot = sipstack::allocSlot(accId, PJSIP_ROLE_UAC);
    if (slot < 0) PJSUA2_RAISE_ERROR(PJ_ETOOMANY, title, "too many calls");
    auto& c = *sipstack::slotAt(slot);
    c.obj = this;
    c.owner = this;
    CallRegistry::link(*this, slot, c.gen);
    c.localUri = idUri;
    c.remoteUri = dstUri;
    c.target = target.uri;
    c.transport = target.transport;
    c.targetHost = target.host;
    c.targetPort = target.port;
    // Copied by value, because ready() may run after this method has returned and the slot has
    // passed to another call.
    sipstack::CallCtx key = *c.ctx;
    // ready() may come inside create (no ICE) or later on the stack thread (ICE gathering)
    struct Readiness {
        bool creating = true;
        bool readyNow = false;
        int err = 0;
    };
    // Shared with the callback, which can outlive this stack frame.
    auto rd = std::make_shared<Readiness>();
    auto ready = [key, rd](int e) {
        // Sending from inside makeStream would use a call still being set up, so the result is
        // only noted here.
        if (rd->creating) {  // inside create: the INVITE leaves right after it
            rd->readyNow = true;
            rd->err = e;
            return;
        }
        sipstack::onOutgoingReady(key, e);
    };
    bool ok = sipstack::makeStream(c, ice, ready);
    // From here on a ready() goes to onOutgoingReady, which carries the call on.
    rd->creating = false;
    bool readyNow = rd->readyNow;
    // Three cases: no stream gives ENOMEM, a stream ready at once gives its own error or 0, and
    // one still gathering gives 0 with the INVITE left for later.
    int err = ok ? (readyNow ? rd->err : 0) : ENOMEM;
    if (ok && readyNow && !err) err = sipstack::sendInvite(c);
    if (err || !ok) {
        // Undone in this order: the owner is detached first so it hears nothing of the failed
        // attempt, then the resources go, then the slot is emptied. Unlinking lets the same object
        // try again.
        c.obj = nullptr;
        c.owner = nullptr;
        sipstack::releaseSlotResources(c);
        c = sipstack::CallSlot{};
        CallRegistry::link(*this, -1, 0);
        PJSUA2_RAISE_ERROR(PJ_EUNKNOWN, title, std::string("cannot start the call: ") + strerror(err ? err : ENOMEM));
    }
    SLOG(4, sipstack::kCallSender, "call %d to %s", slot, target.uri.c_str());
    // While ICE is still gathering no INVITE has left, so the state is not yet CALLING.
    if (readyNow) sipstack::setState(c, PJSIP_INV_STATE_CALLING);
}

// Code 0 counts as 200. Below 200 rings or reports progress and may be followed by another answer,
// 200 to 299 accepts, and 300 or more refuses and ends the call.
void Call::answer(const CallOpParam& prm) {
    const char* title = "Call::answer()";
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOfCall(*this);
    // An incoming call not yet answered in any way has only its stored invite, so either that or a
    // session will do.
    if (!c || (!c->sess && !c->invite) || c->state == PJSIP_INV_STATE_DISCONNECTED)
        PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "call does not exist");
    if (c->role != PJSIP_ROLE_UAS || c->state >= PJSIP_INV_STATE_CONNECTING)
        PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "call is not an unanswered incoming call");
    int code = prm.statusCode ? prm.statusCode : 200;
    std::string reason = prm.reason;
    for (char ch : reason)
        if (ch == '\r' || ch == '\n') PJSUA2_RAISE_ERROR(PJ_EINVAL, title, "bad reason text");
    sipstack::CallCtx key = *c->ctx;
    if (code < 200) {
        const char* text = reason.empty() ? (code == 180 ? "Ringing" : "Session Progress") : reason.c_str();
        const int err = sipstack::sendProgress(*c, code, text);
        if (err) PJSUA2_RAISE_ERROR(PJ_EUNKNOWN, title, std::string("cannot send: ") + strerror(err));
        c->lastCode = code;
        sipstack::setState(*c, PJSIP_INV_STATE_EARLY);
        return;
    }
    if (code >= 300) {
        sipstack::rejectIncoming(*c, code, reason.empty() ? "Decline" : reason);
        sipstack::disconnect(*c, code, reason.empty() ? "Decline" : reason);
        return;
    }
    const int err = sipstack::sendAnswer(*c, code, reason.empty() ? "OK" : reason.c_str());
    if (err) PJSUA2_RAISE_ERROR(PJ_EUNKNOWN, title, std::string("cannot answer: ") + strerror(err));
    c->lastCode = code;
    c->lastReason = reason.empty() ? "OK" : reason;
    sipstack::setState(*c, PJSIP_INV_STATE_CONNECTING);
    // setState may leave c pointing at a slot that no longer holds this call, so it is looked up
    // again with the key copied earlier.
    c = sipstack::slotFor(&key);
    // Without an offer in the INVITE, the caller's SDP comes only after our 2xx, so there is no
    // media to deliver yet.
    if (c && c->remoteOffered) sipstack::deliverMedia(*c);
}

void Call::hangup(const CallOpParam& prm) {
    const char* title = "Call::hangup()";
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOfCall(*this);
    if (!c || c->state == PJSIP_INV_STATE_DISCONNECTED) PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "call does not exist");
    bool unansweredIn = c->role == PJSIP_ROLE_UAS && c->state < PJSIP_INV_STATE_CONNECTING;
    int code = prm.statusCode;
    if (unansweredIn) {
        // A refusal needs a final code of 300 or more: 0 or 200 becomes 603 "Decline", while 486
        // stays and gets "Rejected" if no reason is given.
        if (code < 300) code = 603;
        std::string reason = prm.reason.empty() ? (code == 603 ? "Decline" : "Rejected") : prm.reason;
        for (char& ch : reason)
            if (ch == '\r' || ch == '\n') ch = ' ';
        sipstack::rejectIncoming(*c, code, reason);
        sipstack::disconnect(*c, code, reason);
        return;
    }
    // releasing the session sends CANCEL before an answer and BYE after it
    bool answered = c->state >= PJSIP_INV_STATE_CONNECTING;
    // The caller's code and reason are not used here: an answered call ends with 200, an outgoing
    // one still unanswered with 487.
    sipstack::disconnect(*c, answered ? 200 : 487, answered ? "Normal call clearing" : "Request Terminated");
}

void Call::setHold(const CallOpParam& prm) {
    (void)prm;
    const char* title = "Call::setHold()";
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOfCall(*this);
    // A re-INVITE needs an established dialog, so a call still ringing or connecting is refused.
    if (!c || !c->sess || c->state != PJSIP_INV_STATE_CONFIRMED || !c->stream)
        PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "call is not established");
    const int err = sipstack::offerMedia(*c, 1);
    if (err) PJSUA2_RAISE_ERROR(PJ_EUNKNOWN, title, std::string("re-INVITE failed: ") + strerror(err));
}

void Call::reinvite(const CallOpParam& prm) {
    const char* title = "Call::reinvite()";
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOfCall(*this);
    if (!c || !c->sess || c->state != PJSIP_INV_STATE_CONFIRMED || !c->stream)
        PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "call is not established");
    // PJSUA_CALL_UNHOLD passes 0 to end a hold; without that flag -1 goes out, whereas setHold
    // passes 1.
    const int err = sipstack::offerMedia(*c, (prm.opt.flag & PJSUA_CALL_UNHOLD) ? 0 : -1);
    if (err) PJSUA2_RAISE_ERROR(PJ_EUNKNOWN, title, std::string("re-INVITE failed: ") + strerror(err));
}

// Null also for a call that exists but has no object attached.
Call* Call::lookup(int callId) {
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotAt(callId);
    return c ? c->obj : nullptr;
}

}  // namespace pj
