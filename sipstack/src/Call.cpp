// pj::Call over libre's sipsess: outgoing and incoming INVITE sessions, their SDP offer and
// answer (audio line from the media side), hold and re-INVITE, and the call table.
#include "sipstack/Call.hpp"

#include <memory>
#include <new>
#include <vector>

#include "AccountRegistry.h"
#include "CallRegistry.h"
#include "Internal.h"
#include "Log.h"
#include "Re.h"
#include "RxMessage.h"
#include "SipUri.h"
#include "Stack.h"
#include "StackLock.h"
#include "Transports.h"
#include "pjsua-lib/pjsua.h"
#include "sipstack/Error.hpp"

namespace pj {
// Links pj::Call objects to call slots (a friend of pj::Call).
class CallRegistry {
public:
    static void link(Call& c, int id, unsigned gen) {
        c.id = id;
        c.linkGen = gen;
    }
    static int id(const Call& c) { return c.id; }
    static unsigned gen(const Call& c) { return c.linkGen; }
    static int accId(const Call& c) { return c.accId; }
};
}  // namespace pj

namespace sipstack {

struct CallCtx {
    int slot;
    unsigned gen;
};

namespace {

constexpr const char* kSender = "pjsua_call.c";

CallSlot calls[PJSUA_MAX_CALLS];
int lastGiven = -1;
unsigned genCounter = 0;

const char* stateName(pj::pjsip_inv_state s) {
    static const char* names[] = {"NULL", "CALLING", "INCOMING", "EARLY", "CONNECTING", "CONFIRMED", "DISCONNCTD"};
    return s >= 0 && s <= 6 ? names[s] : "UNKNOWN";
}

CallSlot* slotFor(const CallCtx* ctx) {
    if (!ctx || ctx->slot < 0 || ctx->slot >= PJSUA_MAX_CALLS) return nullptr;
    CallSlot& c = calls[ctx->slot];
    return c.used && c.gen == ctx->gen ? &c : nullptr;
}

// The slot a pj::Call object is linked to (or owns during its "DISCONNECTED" report).
CallSlot* slotOf(const pj::Call& obj) {
    int id = pj::CallRegistry::id(obj);
    if (id < 0 || id >= PJSUA_MAX_CALLS) return nullptr;
    CallSlot& c = calls[id];
    if (!c.used || c.gen != pj::CallRegistry::gen(obj)) return nullptr;
    return (c.obj == &obj || c.owner == &obj) ? &c : nullptr;
}

int freeSlotRoundRobin() {
    for (int k = 1; k <= PJSUA_MAX_CALLS; ++k) {
        int i = (lastGiven + k) % PJSUA_MAX_CALLS;
        if (!calls[i].used) return i;
    }
    return -1;
}

void ctxDestroy(void*) {}

int allocSlot(int accId, pj::pjsip_role_e role) {
    int i = freeSlotRoundRobin();
    if (i < 0) return -1;
    CallSlot& c = calls[i];
    c = CallSlot{};
    c.used = true;
    c.gen = ++genCounter;
    c.accId = accId;
    c.role = role;
    c.ctx = static_cast<CallCtx*>(mem_zalloc(sizeof(CallCtx), &ctxDestroy));
    if (!c.ctx) {
        c.used = false;
        return -1;
    }
    c.ctx->slot = i;
    c.ctx->gen = c.gen;
    lastGiven = i;
    return i;
}

// Frees what the call holds. The session is let go from the loop later, never inside one of
// its own callbacks.
void releaseSlotResources(CallSlot& c) {
    c.stream.reset();
    struct sipsess* sess = c.sess;
    struct sdp_session* sdp = c.sdp;
    CallCtx* ctx = c.ctx;
    const struct sip_msg* invite = c.invite;
    c.sess = nullptr;
    c.sdp = nullptr;
    c.ctx = nullptr;
    c.invite = nullptr;
    auto release = [sess, sdp, ctx, invite] {
        mem_deref(sess);
        mem_deref(sdp);
        mem_deref(ctx);
        mem_deref(const_cast<struct sip_msg*>(invite));
    };
    if (onStackThread()) postToStack(release);
    else release();
}

void deliverState(CallSlot& c, pj::Call* obj) {
    if (!obj || stack().destroying) return;
    pj::OnCallStateParam prm;
    prm.lastStatusCode = c.lastCode;
    obj->onCallState(prm);
}

void setState(CallSlot& c, pj::pjsip_inv_state s) {
    if (c.state == s) return;
    c.state = s;
    SLOG(4, kSender, "call %d state %s", c.ctx ? c.ctx->slot : -1, stateName(s));
    deliverState(c, c.obj);
}

void deliverMedia(CallSlot& c) {
    if (!c.obj || stack().destroying) return;
    pj::OnCallMediaStateParam prm;
    c.mediaReported = true;
    c.obj->onCallMediaState(prm);
}

// "DISCONNECTED": drop the link and the media first, then report, then forget the object.
void disconnect(CallSlot& c, int code, const std::string& reason) {
    if (!c.used || c.state == pj::PJSIP_INV_STATE_DISCONNECTED) return;
    pj::Call* obj = c.obj;
    unsigned gen = c.gen;
    c.lastCode = code;
    c.lastReason = reason;
    c.state = pj::PJSIP_INV_STATE_DISCONNECTED;
    c.obj = nullptr;
    c.owner = obj;
    int id = c.ctx ? c.ctx->slot : -1;
    releaseSlotResources(c);
    SLOG(4, kSender, "call %d disconnected: %d %s", id, code, reason.c_str());
    if (obj && !stack().destroying) {
        pj::OnCallStateParam prm;
        prm.lastStatusCode = code;
        obj->onCallState(prm);  // may delete obj
    }
    if (c.used && c.gen == gen) c = CallSlot{};
}

int authHandler(char** user, char** pass, const char* realm, void* arg) {
    CallSlot* c = slotFor(static_cast<CallCtx*>(arg));
    if (!c) return EAUTH;
    return accountAuth(c->accId, user, pass, realm);
}

bool applyRemoteSdp(CallSlot& c, const struct sip_msg* msg, bool offer, int& failCode) {
    failCode = 0;
    if (!c.sdp || !c.stream) { failCode = 500; return false; }
    if (!msg->mb || !mbuf_get_left(msg->mb)) { failCode = 488; return false; }
    int err = sdp_decode(c.sdp, msg->mb, offer);
    if (err) {
        SLOG(2, kSender, "call: remote SDP not understood (%s)", strerror(err));
        failCode = 400;
        return false;
    }
    if (!c.stream->update()) { failCode = 488; return false; }
    return true;
}

int offerHandler(struct mbuf** descp, const struct sip_msg* msg, void* arg) {
    CallSlot* c = slotFor(static_cast<CallCtx*>(arg));
    if (!c) return ENOENT;
    int fail = 0;
    if (!applyRemoteSdp(*c, msg, true, fail)) return fail == 400 ? EBADMSG : EPROTO;
    int err = sdp_encode(descp, c->sdp, false);
    if (err) return err;
    deliverMedia(*c);
    return 0;
}

int answerHandler(const struct sip_msg* msg, void* arg) {
    CallSlot* c = slotFor(static_cast<CallCtx*>(arg));
    if (!c) return ENOENT;
    int fail = 0;
    if (!applyRemoteSdp(*c, msg, false, fail)) {
        if (c->role == pj::PJSIP_ROLE_UAC && c->state != pj::PJSIP_INV_STATE_CONFIRMED) {
            CallCtx key = *c->ctx;
            postToStack([key, fail] {
                CallSlot* s = slotFor(&key);
                if (s) disconnect(*s, fail ? fail : 488, "Not Acceptable Here");
            });
        }
        return EPROTO;
    }
    deliverMedia(*c);
    return 0;
}

void progressHandler(const struct sip_msg* msg, void* arg) {
    CallSlot* c = slotFor(static_cast<CallCtx*>(arg));
    if (!c || msg->scode <= 100) return;
    bool changed = c->lastCode != msg->scode;
    c->lastCode = msg->scode;
    c->lastReason.assign(msg->reason.p, msg->reason.l);
    if (c->state != pj::PJSIP_INV_STATE_EARLY) setState(*c, pj::PJSIP_INV_STATE_EARLY);
    else if (changed) deliverState(*c, c->obj);
}

void establishedHandler(const struct sip_msg* msg, void* arg) {
    CallSlot* c = slotFor(static_cast<CallCtx*>(arg));
    if (!c) return;
    CallCtx key = *c->ctx;
    if (c->role == pj::PJSIP_ROLE_UAC) {
        c->lastCode = msg ? msg->scode : 200;
        c->lastReason = msg ? std::string(msg->reason.p, msg->reason.l) : "OK";
        setState(*c, pj::PJSIP_INV_STATE_CONNECTING);
        c = slotFor(&key);
        if (!c) return;
    }
    setState(*c, pj::PJSIP_INV_STATE_CONFIRMED);
}

void closeHandler(int err, const struct sip_msg* msg, void* arg) {
    CallSlot* c = slotFor(static_cast<CallCtx*>(arg));
    if (!c) return;
    int code;
    std::string reason;
    if (msg && !msg->req) {
        code = msg->scode;
        reason.assign(msg->reason.p, msg->reason.l);
    } else if (msg) {
        code = 200;
        reason = "Normal call clearing";
    } else if (err == ETIMEDOUT) {
        code = 408;
        reason = "Request Timeout";
    } else if (err && c->role == pj::PJSIP_ROLE_UAS && c->state < pj::PJSIP_INV_STATE_CONNECTING) {
        code = 487;  // the caller cancelled
        reason = "Request Terminated";
    } else {
        code = err ? 503 : 200;
        reason = err ? std::string(strerror(err)) : "Normal call clearing";
        if (err && c->targetTls) {
            std::string why = tlsFailureFor(c->targetHost);
            if (!why.empty()) reason = why;
        }
    }
    disconnect(*c, code, reason);
}

std::string addressText(const struct pl& dname, const struct pl& auri) {
    std::string uri(auri.p ? auri.p : "", auri.l);
    if (!pl_isset(&dname)) return "<" + uri + ">";
    return "\"" + std::string(dname.p, dname.l) + "\" <" + uri + ">";
}

// Sends the INVITE of an outgoing call; 0 or an errno value.
int sendInvite(CallSlot& c) {
    std::string idUri, dname;
    bool ice = false;
    if (!accountIdentity(c.accId, idUri, dname, ice)) return ENOENT;
    ParsedUri pid, ptarget;
    std::string why;
    parseSipUri(idUri, pid, why);
    parseSipUri(c.target, ptarget, why);
    struct mbuf* desc = nullptr;
    int err = sdp_encode(&desc, c.sdp, true);
    if (err) return err;
    if (ptarget.tls) tlsExpectHost(ptarget.host);
    std::string cuser = pid.user.empty() ? "vorlane" : pid.user;
    err = sipsess_connect(&c.sess, stack().sessSock, c.target.c_str(), dname.empty() ? nullptr : dname.c_str(),
                          idUri.c_str(), cuser.c_str(), nullptr, 0, "application/sdp", desc, &authHandler, c.ctx,
                          true, &offerHandler, &answerHandler, &progressHandler, &establishedHandler, nullptr,
                          nullptr, &closeHandler, c.ctx, "%s", "");
    mem_deref(desc);
    if (err) return err;
    struct sip_dialog* dlg = sipsess_dialog(c.sess);
    if (dlg && sip_dialog_callid(dlg)) c.callIdText = sip_dialog_callid(dlg);
    return 0;
}

void onOutgoingReady(CallCtx key, int err) {
    CallSlot* c = slotFor(&key);
    if (!c || c->sess || c->state != pj::PJSIP_INV_STATE_NULL) return;
    if (!err) err = sendInvite(*c);
    if (err) {
        disconnect(*c, 500, std::string("call could not start: ") + strerror(err));
        return;
    }
    setState(*c, pj::PJSIP_INV_STATE_CALLING);
}

// Final answer to an incoming call: through its session once accepted, else with a
// transaction of its own over the stored INVITE.
void rejectIncoming(CallSlot& c, int code, const std::string& reason) {
    if (c.sess) sipsess_reject(c.sess, static_cast<uint16_t>(code), reason.c_str(), "%s", "");
    else if (c.invite) sip_treply(nullptr, stack().sip, c.invite, static_cast<uint16_t>(code), reason.c_str());
}

// Creates the session of an incoming call with its first answer (1xx or 2xx).
int acceptIncoming(CallSlot& c, int code, const char* reason, struct mbuf* desc) {
    std::string idUri, dname;
    bool ice = false;
    accountIdentity(c.accId, idUri, dname, ice);
    ParsedUri pid;
    std::string why;
    parseSipUri(idUri, pid, why);
    std::string cuser = pid.user.empty() ? "vorlane" : pid.user;
    int err = sipsess_accept(&c.sess, stack().sessSock, c.invite, static_cast<uint16_t>(code), reason, cuser.c_str(),
                             "application/sdp", desc, &authHandler, c.ctx, true, &offerHandler, &answerHandler,
                             &establishedHandler, nullptr, nullptr, &closeHandler, c.ctx, "%s", "");
    if (!err) c.invite = static_cast<const struct sip_msg*>(mem_deref(const_cast<struct sip_msg*>(c.invite)));
    return err;
}

bool makeStream(CallSlot& c, bool ice, std::function<void(int)> ready) {
    struct sa laddr;
    if (!localAddress(&laddr)) return false;
    if (sdp_session_alloc(&c.sdp, &laddr)) return false;
    c.stream = media::AudioStream::create(c.sdp, &laddr, ice, std::move(ready));
    return c.stream != nullptr;
}

}  // namespace

bool onIncomingInvite(const struct sip_msg* msg) {
    struct sip* sip = stack().sip;
    // a retransmission of an INVITE still waiting for its owner: "100 Trying" again
    for (auto& c : calls) {
        if (c.used && c.invite && !c.sess && !pl_cmp(&c.invite->callid, &msg->callid) &&
            !pl_cmp(&c.invite->via.branch, &msg->via.branch)) {
            sip_reply(sip, msg, 100, "Trying");
            return true;
        }
    }
    int accId = accountForRequest(msg);
    pj::Account* acc = accountObject(accId);
    if (!acc) {
        sip_treply(nullptr, sip, msg, 480, "Temporarily Unavailable");
        return true;
    }
    int id = allocSlot(accId, pj::PJSIP_ROLE_UAS);
    if (id < 0) {
        sip_treply(nullptr, sip, msg, 486, "Busy Here");
        return true;
    }
    CallSlot& c = calls[id];
    CallCtx key = *c.ctx;
    std::string idUri, dname;
    bool ice = false;
    accountIdentity(accId, idUri, dname, ice);
    c.localUri = idUri;
    c.remoteUri = addressText(msg->from.dname, msg->from.auri);
    c.callIdText.assign(msg->callid.p, msg->callid.l);
    int fail = 0;
    if (!makeStream(c, ice, [](int) {})) {
        SLOG(2, kSender, "incoming call: no audio stream");
        fail = 500;
    }
    bool hasOffer = msg->mb && mbuf_get_left(msg->mb) > 0;
    c.remoteOffered = hasOffer;
    if (!fail && hasOffer) {
        size_t pos = msg->mb->pos;
        applyRemoteSdp(c, msg, true, fail);
        msg->mb->pos = pos;
    }
    if (fail) {
        sip_treply(nullptr, sip, msg, static_cast<uint16_t>(fail),
                   fail == 488 ? "Not Acceptable Here" : fail == 400 ? "Bad Request" : "Internal Server Error");
        releaseSlotResources(c);
        c = CallSlot{};
        return true;
    }
    // "100 Trying" only: ringing and answering are the owner's decisions
    sip_reply(sip, msg, 100, "Trying");
    c.invite = static_cast<const struct sip_msg*>(mem_ref(const_cast<struct sip_msg*>(msg)));
    c.state = pj::PJSIP_INV_STATE_INCOMING;
    SLOG(3, kSender, "incoming call %d from %s", id, c.remoteUri.c_str());
    {
        RxMessage rx(msg);
        pj::OnIncomingCallParam prm;
        prm.callId = id;
        prm.rdata = rx.toSipRxData();
        if (!stack().destroying) acc->onIncomingCall(prm);
    }
    CallSlot* now = slotFor(&key);
    if (now && !now->obj && now->state != pj::PJSIP_INV_STATE_DISCONNECTED) {
        SLOG(3, kSender, "incoming call %d taken by no one: 500", id);
        rejectIncoming(*now, 500, "Internal Server Error");
        disconnect(*now, 500, "Internal Server Error");
    }
    return true;
}

void hangupAllCallsNow(bool destroying) {
    StackLock lock;
    for (auto& c : calls) {
        if (!c.used || c.state == pj::PJSIP_INV_STATE_DISCONNECTED) continue;
        bool unansweredIn = c.role == pj::PJSIP_ROLE_UAS && c.state < pj::PJSIP_INV_STATE_CONNECTING;
        if (unansweredIn) rejectIncoming(c, 603, "Decline");
        disconnect(c, unansweredIn ? 603 : 200, unansweredIn ? "Decline" : "Normal call clearing");
    }
    if (destroying) lastGiven = -1;  // a new library starts again at id 0
}

bool cancelIncoming(const struct sip_msg* cancel) {
    for (auto& c : calls) {
        if (!c.used || !c.invite || c.sess || pl_cmp(&c.invite->callid, &cancel->callid) ||
            pl_cmp(&c.invite->via.branch, &cancel->via.branch))
            continue;
        sip_reply(stack().sip, cancel, 200, "OK");
        rejectIncoming(c, 487, "Request Terminated");
        disconnect(c, 487, "Request Terminated");
        return true;
    }
    return false;
}

}  // namespace sipstack

namespace pj {

using sipstack::calls;

Call::Call(Account& account, int callId) {
    sipstack::StackLock lock;
    accId = account.getId();
    if (callId < 0 || callId >= PJSUA_MAX_CALLS) return;
    auto& c = calls[callId];
    if (c.used && !c.obj && c.state != PJSIP_INV_STATE_DISCONNECTED) {
        c.obj = this;
        c.owner = this;
        CallRegistry::link(*this, callId, c.gen);
    }
}

Call::~Call() {
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOf(*this);
    if (!c) return;
    c->obj = nullptr;  // no callback reaches a dying object
    c->owner = nullptr;
    if (c->state == PJSIP_INV_STATE_DISCONNECTED) return;
    bool unansweredIn = c->role == PJSIP_ROLE_UAS && c->state < PJSIP_INV_STATE_CONNECTING;
    if (unansweredIn) sipstack::rejectIncoming(*c, 603, "Decline");
    sipstack::disconnect(*c, unansweredIn ? 603 : 200, "Normal call clearing");
}

CallInfo Call::getInfo() const {
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOf(*this);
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
    if (c->stream) {
        CallMediaInfo m;
        m.index = 0;
        m.type = PJMEDIA_TYPE_AUDIO;
        m.audioConfSlot = c->stream->confSlot();
        m.codecName = c->stream->codecName();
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
    sipstack::CallSlot* c = sipstack::slotOf(*this);
    return c && c->state != PJSIP_INV_STATE_DISCONNECTED;
}

int Call::getId() const {
    sipstack::StackLock lock;
    return sipstack::slotOf(*this) ? id : PJSUA_INVALID_ID;
}

bool Call::hasMedia() const {
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOf(*this);
    return c && c->stream && c->stream->confSlot() >= 0;
}

AudioMedia Call::getAudioMedia(int medIdx) const {
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOf(*this);
    if (!c || medIdx != 0 || !c->stream || c->stream->confSlot() < 0)
        PJSUA2_RAISE_ERROR(PJ_EINVAL, "Call::getAudioMedia()", "no audio media");
    AudioMedia m;
    m.id = c->stream->confSlot();
    return m;
}

StreamStat Call::getStreamStat(unsigned medIdx) const {
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOf(*this);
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
    if (sipstack::slotOf(*this)) PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "call object already in use");
    std::string idUri, dname;
    bool ice = false;
    if (!sipstack::accountIdentity(accId, idUri, dname, ice)) PJSUA2_RAISE_ERROR(PJ_EINVAL, title, "invalid account");
    int slot = sipstack::allocSlot(accId, PJSIP_ROLE_UAC);
    if (slot < 0) PJSUA2_RAISE_ERROR(PJ_ETOOMANY, title, "too many calls");
    auto& c = calls[slot];
    c.obj = this;
    c.owner = this;
    CallRegistry::link(*this, slot, c.gen);
    c.localUri = idUri;
    c.remoteUri = dstUri;
    c.target = target.uri;
    c.targetTls = target.tls;
    c.targetHost = target.host;
    sipstack::CallCtx key = *c.ctx;
    // ready() may come inside create (no ICE) or later on the stack thread (ICE gathering)
    struct Readiness {
        bool creating = true;
        bool readyNow = false;
        int err = 0;
    };
    auto rd = std::make_shared<Readiness>();
    auto ready = [key, rd](int e) {
        if (rd->creating) {  // inside create: the INVITE leaves right after it
            rd->readyNow = true;
            rd->err = e;
            return;
        }
        sipstack::onOutgoingReady(key, e);
    };
    bool ok = sipstack::makeStream(c, ice, ready);
    rd->creating = false;
    bool readyNow = rd->readyNow;
    int err = ok ? (readyNow ? rd->err : 0) : ENOMEM;
    if (ok && readyNow && !err) err = sipstack::sendInvite(c);
    if (err || !ok) {
        c.obj = nullptr;
        c.owner = nullptr;
        sipstack::releaseSlotResources(c);
        c = sipstack::CallSlot{};
        CallRegistry::link(*this, -1, 0);
        PJSUA2_RAISE_ERROR(PJ_EUNKNOWN, title, std::string("cannot start the call: ") + strerror(err ? err : ENOMEM));
    }
    SLOG(4, sipstack::kSender, "call %d to %s", slot, target.uri.c_str());
    if (readyNow) sipstack::setState(c, PJSIP_INV_STATE_CALLING);
}

void Call::answer(const CallOpParam& prm) {
    const char* title = "Call::answer()";
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOf(*this);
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
        struct mbuf* desc = nullptr;
        if (code == 183 && c->remoteOffered) sdp_encode(&desc, c->sdp, false);
        const char* text = reason.empty() ? (code == 180 ? "Ringing" : "Session Progress") : reason.c_str();
        int err = c->sess ? sipsess_progress(c->sess, static_cast<uint16_t>(code), text, desc, "%s", "")
                          : sipstack::acceptIncoming(*c, code, text, desc);
        mem_deref(desc);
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
    struct mbuf* desc = nullptr;
    int err = sdp_encode(&desc, c->sdp, !c->remoteOffered);
    const char* text = reason.empty() ? "OK" : reason.c_str();
    if (!err) err = c->sess ? sipsess_answer(c->sess, static_cast<uint16_t>(code), text, desc, "%s", "")
                            : sipstack::acceptIncoming(*c, code, text, desc);
    mem_deref(desc);
    if (err) PJSUA2_RAISE_ERROR(PJ_EUNKNOWN, title, std::string("cannot answer: ") + strerror(err));
    c->lastCode = code;
    c->lastReason = reason.empty() ? "OK" : reason;
    sipstack::setState(*c, PJSIP_INV_STATE_CONNECTING);
    c = sipstack::slotFor(&key);
    if (c && c->remoteOffered) sipstack::deliverMedia(*c);
}

void Call::hangup(const CallOpParam& prm) {
    const char* title = "Call::hangup()";
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOf(*this);
    if (!c || c->state == PJSIP_INV_STATE_DISCONNECTED) PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "call does not exist");
    bool unansweredIn = c->role == PJSIP_ROLE_UAS && c->state < PJSIP_INV_STATE_CONNECTING;
    int code = prm.statusCode;
    if (unansweredIn) {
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
    sipstack::disconnect(*c, answered ? 200 : 487, answered ? "Normal call clearing" : "Request Terminated");
}

void Call::setHold(const CallOpParam& prm) {
    (void)prm;
    const char* title = "Call::setHold()";
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOf(*this);
    if (!c || !c->sess || c->state != PJSIP_INV_STATE_CONFIRMED || !c->stream)
        PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "call is not established");
    const bool wasHeld = c->stream->localHold();
    c->stream->setHold(true);
    struct mbuf* desc = nullptr;
    int err = sdp_encode(&desc, c->sdp, true);
    if (!err) err = sipsess_modify(c->sess, desc);
    mem_deref(desc);
    if (err) {
        c->stream->setHold(wasHeld);
        PJSUA2_RAISE_ERROR(PJ_EUNKNOWN, title, std::string("re-INVITE failed: ") + strerror(err));
    }
}

void Call::reinvite(const CallOpParam& prm) {
    const char* title = "Call::reinvite()";
    sipstack::StackLock lock;
    sipstack::CallSlot* c = sipstack::slotOf(*this);
    if (!c || !c->sess || c->state != PJSIP_INV_STATE_CONFIRMED || !c->stream)
        PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "call is not established");
    const bool wasHeld = c->stream->localHold();
    if (prm.opt.flag & PJSUA_CALL_UNHOLD) c->stream->setHold(false);
    struct mbuf* desc = nullptr;
    int err = sdp_encode(&desc, c->sdp, true);
    if (!err) err = sipsess_modify(c->sess, desc);
    mem_deref(desc);
    if (err) {
        c->stream->setHold(wasHeld);  // nothing was offered: the hold stands
        PJSUA2_RAISE_ERROR(PJ_EUNKNOWN, title, std::string("re-INVITE failed: ") + strerror(err));
    }
}

Call* Call::lookup(int callId) {
    sipstack::StackLock lock;
    if (callId < 0 || callId >= PJSUA_MAX_CALLS || !calls[callId].used) return nullptr;
    return calls[callId].obj;
}

}  // namespace pj
