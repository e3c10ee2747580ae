// The call table: slots handed out round-robin, their link to pj::Call objects, and the
// state and media reports made to those objects.
#include <string>

#include "CallRegistry.h"
#include "CallSession.h"
#include "DialogTransport.h"
#include "Log.h"
#include "Stack.h"
#include "StackLock.h"

namespace sipstack {

namespace {

CallTable& table() { return stack().calls; }

int freeSlotRoundRobin() {
    CallTable& t = table();
    for (int k = 1; k <= PJSUA_MAX_CALLS; ++k) {
        int i = (t.lastGiven + k) % PJSUA_MAX_CALLS;
        if (!t.slot[i].used) return i;
    }
    return -1;
}

void ctxDestroy(void* arg) {
    tmr_cancel(&static_cast<CallCtx*>(arg)->unanswered);
    tmr_cancel(&static_cast<CallCtx*>(arg)->reinviteBound);
}

}  // namespace

const char* stateName(pj::pjsip_inv_state s) {
    static const char* names[] = {"NULL", "CALLING", "INCOMING", "EARLY", "CONNECTING", "CONFIRMED", "DISCONNCTD"};
    return s >= 0 && s <= 6 ? names[s] : "UNKNOWN";
}

CallSlot* slotFor(const CallCtx* ctx) {
    if (!ctx || ctx->slot < 0 || ctx->slot >= PJSUA_MAX_CALLS) return nullptr;
    CallSlot& c = table().slot[ctx->slot];
    return c.used && c.gen == ctx->gen ? &c : nullptr;
}

CallSlot* slotOfCall(const pj::Call& obj) {
    int id = pj::CallRegistry::id(obj);
    if (id < 0 || id >= PJSUA_MAX_CALLS) return nullptr;
    CallSlot& c = table().slot[id];
    if (!c.used || c.gen != pj::CallRegistry::gen(obj)) return nullptr;
    return (c.obj == &obj || c.owner == &obj) ? &c : nullptr;
}

CallSlot* slotAt(int id) {
    if (id < 0 || id >= PJSUA_MAX_CALLS || !table().slot[id].used) return nullptr;
    return &table().slot[id];
}

int allocSlot(int accId, pj::pjsip_role_e role) {
    int i = freeSlotRoundRobin();
    if (i < 0) return -1;
    CallSlot& c = table().slot[i];
    c = CallSlot{};
    c.used = true;
    c.gen = ++table().genCounter;
    c.accId = accId;
    c.role = role;
    c.ctx = static_cast<CallCtx*>(mem_zalloc(sizeof(CallCtx), &ctxDestroy));
    if (!c.ctx) {
        c.used = false;
        return -1;
    }
    c.ctx->slot = i;
    c.ctx->gen = c.gen;
    table().lastGiven = i;
    return i;
}

void releaseSlotResources(CallSlot& c) {
    if (c.sess) restoreDialogTarget(c);  // the BYE leaves as the call's transport asks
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
    SLOG(4, kCallSender, "call %d state %s", c.ctx ? c.ctx->slot : -1, stateName(s));
    deliverState(c, c.obj);
}

void deliverMedia(CallSlot& c) {
    if (!c.obj || stack().destroying) return;
    pj::OnCallMediaStateParam prm;
    c.mediaReported = true;
    c.obj->onCallMediaState(prm);
}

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
    SLOG(4, kCallSender, "call %d disconnected: %d %s", id, code, reason.c_str());
    if (obj && !stack().destroying) {
        pj::OnCallStateParam prm;
        prm.lastStatusCode = code;
        obj->onCallState(prm);  // may delete obj
    }
    if (c.used && c.gen == gen) c = CallSlot{};
}

void hangupAllCallsNow(bool destroying) {
    StackLock lock;
    for (auto& c : table().slot) {
        if (!c.used || c.state == pj::PJSIP_INV_STATE_DISCONNECTED) continue;
        bool unansweredIn = c.role == pj::PJSIP_ROLE_UAS && c.state < pj::PJSIP_INV_STATE_CONNECTING;
        if (unansweredIn) rejectIncoming(c, 603, "Decline");
        disconnect(c, unansweredIn ? 603 : 200, unansweredIn ? "Decline" : "Normal call clearing");
    }
    if (destroying) table().lastGiven = -1;  // a new library starts again at id 0
}

}  // namespace sipstack
