// An incoming call from its INVITE to its owner: the new call's slot, media and offer, the
// report to the account, a CANCEL before any answer, and the bound on ringing unanswered.
#include <string>

#include "AccountRegistry.h"
#include "CallRegistry.h"
#include "CallSession.h"
#include "Internal.h"
#include "Log.h"
#include "RxMessage.h"
#include "SdpBody.h"
#include "Stack.h"

namespace sipstack {

namespace {

std::string addressText(const struct pl& dname, const struct pl& auri) {
    std::string uri(auri.p ? auri.p : "", auri.l);
    if (!pl_isset(&dname)) return "<" + uri + ">";
    return "\"" + std::string(dname.p, dname.l) + "\" <" + uri + ">";
}

unsigned incomingCallTimeoutSec() {
    const unsigned sec = stack().cfg.uaConfig.incomingCallTimeoutSec;
    return sec == 0 || sec > 180 ? 180 : sec;
}

// An incoming call nobody answered in time: the caller may be gone without a CANCEL, and the
// call would hold its slot for good.
void onUnansweredTimeout(void* arg) {
    CallSlot* c = slotFor(static_cast<CallCtx*>(arg));
    if (!c || c->role != pj::PJSIP_ROLE_UAS || c->state >= pj::PJSIP_INV_STATE_CONNECTING) return;
    SLOG(3, kCallSender, "incoming call %d unanswered for %u s: 480", c->ctx->slot, incomingCallTimeoutSec());
    rejectIncoming(*c, 480, "Temporarily Unavailable");
    disconnect(*c, 480, "Temporarily Unavailable");
}

}  // namespace

bool onIncomingInvite(const struct sip_msg* msg) {
    struct sip* sip = stack().sip;
    // a retransmission of an INVITE still waiting for its owner: "100 Trying" again
    for (auto& c : stack().calls.slot) {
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
    CallSlot& c = stack().calls.slot[id];
    CallCtx key = *c.ctx;
    std::string idUri, dname;
    bool ice = false;
    accountIdentity(accId, idUri, dname, ice);
    c.localUri = idUri;
    c.remoteUri = addressText(msg->from.dname, msg->from.auri);
    c.callIdText.assign(msg->callid.p, msg->callid.l);
    int fail = 0;
    if (!makeStream(c, ice, [](int) {})) {
        SLOG(2, kCallSender, "incoming call: no audio stream");
        fail = 500;
    } else {
        c.stream->holdBackSending(true);  // nothing goes to the caller before our answer's SDP
    }
    std::string offer;
    bool hasOffer = findSdp(msg, offer) != BodySdp::None;
    c.remoteOffered = hasOffer;
    if (!fail && hasOffer) {
        size_t pos = msg->mb->pos;
        applyRemoteSdp(c, msg, true, fail);
        msg->mb->pos = pos;
    }
    if (fail) {
        sip_treply(nullptr, sip, msg, static_cast<uint16_t>(fail),
                   fail == 488   ? "Not Acceptable Here"
                   : fail == 400 ? "Bad Request"
                   : fail == 415 ? "Unsupported Media Type"
                                 : "Internal Server Error");
        releaseSlotResources(c);
        c = CallSlot{};
        return true;
    }
    // "100 Trying" only: ringing and answering are the owner's decisions
    sip_reply(sip, msg, 100, "Trying");
    c.invite = static_cast<const struct sip_msg*>(mem_ref(const_cast<struct sip_msg*>(msg)));
    c.state = pj::PJSIP_INV_STATE_INCOMING;
    tmr_start(&c.ctx->unanswered, uint64_t(incomingCallTimeoutSec()) * 1000, &onUnansweredTimeout, c.ctx);
    SLOG(3, kCallSender, "incoming call %d from %s", id, c.remoteUri.c_str());
    {
        RxMessage rx(msg);
        pj::OnIncomingCallParam prm;
        prm.callId = id;
        prm.rdata = rx.toSipRxData();
        if (!stack().destroying) acc->onIncomingCall(prm);
    }
    CallSlot* now = slotFor(&key);
    if (now && !now->obj && now->state != pj::PJSIP_INV_STATE_DISCONNECTED) {
        SLOG(3, kCallSender, "incoming call %d taken by no one: 500", id);
        rejectIncoming(*now, 500, "Internal Server Error");
        disconnect(*now, 500, "Internal Server Error");
    }
    return true;
}

bool cancelIncoming(const struct sip_msg* cancel) {
    for (auto& c : stack().calls.slot) {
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
