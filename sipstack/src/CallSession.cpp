// The handlers of a call's INVITE session under libre's sipsess: connect (the outgoing INVITE),
// accept and reject (answers to an incoming one), offer and answer (SDP in both directions,
// re-INVITEs included), modify (our re-INVITE), progress, establishment and close.
#include <cstring>
#include <string>

#include "AccountRegistry.h"
#include "CallRegistry.h"
#include "CallSession.h"
#include "DialogTransport.h"
#include "Log.h"
#include "SdpBody.h"
#include "SdpRepair.h"
#include "SipDecode.h"
#include "SipUri.h"
#include "Stack.h"
#include "StackLock.h"
#include "TlsVerify.h"
#include "Transports.h"

namespace sipstack {

// 400 only for a body that is no session description; 488 when it has no audio we can use.
bool applyRemoteSdp(CallSlot& c, const struct sip_msg* msg, bool offer, int& failCode) {
    failCode = 0;
    if (!c.sdp || !c.stream) { failCode = 500; return false; }
    std::string body;
    switch (findSdp(msg, body)) {
        case BodySdp::None: failCode = 488; return false;
        case BodySdp::NotSdp:
            SLOG(2, kCallSender, "call: the body carries no session description");
            failCode = 415;
            return false;
        case BodySdp::Found: break;
    }
    std::string fit;
    int dropped = 0;
    if (!repairRemoteSdp(body, fit, dropped)) {
        SLOG(2, kCallSender, "call: remote SDP not understood (no session description)");
        failCode = 400;
        return false;
    }
    if (dropped) SLOG(4, kCallSender, "call: %d line(s) of the remote SDP left out (unused or unreadable)", dropped);
    struct mbuf* mb = mbuf_alloc(fit.size() + 1);
    int err = mb ? mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(fit.data()), fit.size()) : ENOMEM;
    if (mb) mb->pos = 0;
    if (!err) err = sdp_decode(c.sdp, mb, offer);
    mem_deref(mb);
    if (err) {
        SLOG(2, kCallSender, "call: remote SDP not understood (%s)", strerror(err));
        failCode = 400;
        return false;
    }
    if (!c.stream->update()) { failCode = 488; return false; }
    return true;
}

namespace {

// Beyond the INVITE transaction's own time-out (64 x T1 = 32 s), after which the session ends
// the call: this bound catches what the session never reports (a provisional answer and then
// nothing, a transport that failed).
constexpr uint64_t kReinviteBoundMs = 40000;

void reinviteFinished(CallSlot& c) {
    c.reinviteOut = false;
    if (c.ctx) tmr_cancel(&c.ctx->reinviteBound);
    if (c.holdWanted < 0 || !c.ctx) return;
    // A hold asked for while this one was out goes next, outside the session's own handler.
    CallCtx key = *c.ctx;
    postToStack([key] {
        CallSlot* s = slotFor(&key);
        if (!s || s->holdWanted < 0 || s->reinviteOut) return;
        const bool hold = s->holdWanted == 1;
        s->holdWanted = -1;
        if (s->state != pj::PJSIP_INV_STATE_CONFIRMED || !s->sess || !s->stream) return;
        if (hold == s->stream->localHold()) return;  // the peer already agreed to just that
        const int err = offerMedia(*s, hold ? 1 : 0);
        if (err) SLOG(2, kCallSender, "call %d: re-INVITE not sent (%s)", key.slot, strerror(err));
    });
}

// An error answer (or none): RFC 3261 14.1 leaves the session as it was before the re-INVITE.
void reinviteFailed(CallSlot& c, int code, const std::string& reason) {
    const std::string why = code ? std::to_string(code) + " " + reason : reason;
    SLOG(2, kCallSender, "call %d: re-INVITE failed (%s): the media stays as it was", c.ctx ? c.ctx->slot : -1,
         why.c_str());
    if (c.stream) c.stream->setHold(c.stream->localHold());
    if (c.ctx) {
        // Reported from the loop, never inside the session's handler that saw the answer.
        CallCtx key = *c.ctx;
        postToStack([key] {
            CallSlot* s = slotFor(&key);
            if (s) deliverMedia(*s);
        });
    }
    reinviteFinished(c);
}

void onReinviteBound(void* arg) {
    CallSlot* c = slotFor(static_cast<CallCtx*>(arg));
    if (c && c->reinviteOut) reinviteFailed(*c, 0, "no final answer in " + std::to_string(kReinviteBoundMs / 1000) + " s");
}

int authHandler(char** user, char** pass, const char* realm, void* arg) {
    CallSlot* c = slotFor(static_cast<CallCtx*>(arg));
    if (!c) return EAUTH;
    return accountAuth(c->accId, user, pass, realm);
}

int offerHandler(struct mbuf** descp, const struct sip_msg* msg, void* arg) {
    CallSlot* c = slotFor(static_cast<CallCtx*>(arg));
    if (!c) return ENOENT;
    if (msg->req) keepDialogTransport(*c, msg, false);  // a target refresh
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
    // before libre sends the ACK
    if (!msg->req && msg->scode >= 200 && msg->scode < 300)
        keepDialogTransport(*c, msg, c->state < pj::PJSIP_INV_STATE_CONFIRMED);
    // The 2xx to our re-INVITE: its answer decides the media from here on.
    const bool ours = c->reinviteOut && c->state == pj::PJSIP_INV_STATE_CONFIRMED;
    int fail = 0;
    if (!applyRemoteSdp(*c, msg, false, fail)) {
        if (c->role == pj::PJSIP_ROLE_UAC && c->state != pj::PJSIP_INV_STATE_CONFIRMED) {
            CallCtx key = *c->ctx;
            postToStack([key, fail] {
                CallSlot* s = slotFor(&key);
                if (s) disconnect(*s, fail ? fail : 488, "Not Acceptable Here");
            });
        } else if (ours) {
            reinviteFailed(*c, fail ? fail : 488, "answer not usable");
        }
        return EPROTO;
    }
    if (ours) reinviteFinished(*c);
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
    if (err && msg && !msg->req && msg->scode < 300) msg = nullptr;  // a 2xx whose ACK could not leave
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
    } else if (err == ECONNRESET) {  // libre's word for the peer's BYE
        code = 200;
        reason = "Normal call clearing";
    } else {
        code = err ? 503 : 200;
        reason = err ? std::string(strerror(err)) : "Normal call clearing";
        if (err && c->transport == pj::PJSIP_TRANSPORT_TLS) {
            std::string why = tlsFailureFor(c->targetHost, c->targetPort);
            if (!why.empty()) reason = why;
        }
    }
    // A 481 or 408 to our re-INVITE, or no answer at all, ends the dialog (RFC 3261 12.2.1.2).
    if (c->reinviteOut && (!msg || !msg->req))
        SLOG(2, kCallSender, "call %d: re-INVITE failed (%d %s): the dialog is gone, the call ends",
             c->ctx ? c->ctx->slot : -1, code, reason.c_str());
    disconnect(*c, code, reason);
}

}  // namespace

bool makeStream(CallSlot& c, bool ice, std::function<void(int)> ready) {
    struct sa laddr;
    if (!localAddress(&laddr)) return false;
    if (sdp_session_alloc(&c.sdp, &laddr)) return false;
    c.stream = media::AudioStream::create(c.sdp, &laddr, ice, std::move(ready));
    return c.stream != nullptr;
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
    if (ptarget.secure()) tlsExpectDestination(ptarget.host, ptarget.port);
    const std::string cuser = contactUserFor(c, pid.user.empty() ? "vorlane" : pid.user);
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

// Creates the session of an incoming call with its first answer (1xx or 2xx).
int acceptIncoming(CallSlot& c, int code, const char* reason, struct mbuf* desc) {
    std::string idUri, dname;
    bool ice = false;
    accountIdentity(c.accId, idUri, dname, ice);
    ParsedUri pid;
    std::string why;
    parseSipUri(idUri, pid, why);
    c.transport = callTransportOf(c.invite);
    const std::string cuser = contactUserFor(c, pid.user.empty() ? "vorlane" : pid.user);
    int err = sipsess_accept(&c.sess, stack().sessSock, c.invite, static_cast<uint16_t>(code), reason, cuser.c_str(),
                             "application/sdp", desc, &authHandler, c.ctx, true, &offerHandler, &answerHandler,
                             &establishedHandler, nullptr, nullptr, &closeHandler, c.ctx, "%s", "");
    if (err) return err;
    keepDialogTransport(c, c.invite, true);
    c.invite = static_cast<const struct sip_msg*>(mem_deref(const_cast<struct sip_msg*>(c.invite)));
    return 0;
}

int sendProgress(CallSlot& c, int code, const char* reason) {
    struct mbuf* desc = nullptr;
    if (code == 183 && c.remoteOffered) sdp_encode(&desc, c.sdp, false);
    const int err = c.sess ? sipsess_progress(c.sess, static_cast<uint16_t>(code), reason, desc, "%s", "")
                           : acceptIncoming(c, code, reason, desc);
    const bool early = desc != nullptr;
    mem_deref(desc);
    if (!err && early && c.stream) c.stream->holdBackSending(false);  // early media: our SDP is out
    return err;
}

int sendAnswer(CallSlot& c, int code, const char* reason) {
    struct mbuf* desc = nullptr;
    int err = sdp_encode(&desc, c.sdp, !c.remoteOffered);
    if (!err) err = c.sess ? sipsess_answer(c.sess, static_cast<uint16_t>(code), reason, desc, "%s", "")
                           : acceptIncoming(c, code, reason, desc);
    mem_deref(desc);
    if (!err && c.stream) c.stream->holdBackSending(false);
    return err;
}

// Final answer to an incoming call: through its session once accepted, else with a
// transaction of its own over the stored INVITE.
void rejectIncoming(CallSlot& c, int code, const std::string& reason) {
    // No format: libre then ends the headers with "Content-Length: 0" itself; a format of its
    // own would have to carry them, and a reply without them is never read by the caller.
    if (c.sess) sipsess_reject(c.sess, static_cast<uint16_t>(code), reason.c_str(), nullptr);
    else if (c.invite) sip_treply(nullptr, stack().sip, c.invite, static_cast<uint16_t>(code), reason.c_str());
}

int offerMedia(CallSlot& c, int hold) {
    if (c.reinviteOut) {
        if (hold >= 0) c.holdWanted = hold;  // the outstanding one already refreshes
        return 0;
    }
    restoreDialogTarget(c);  // the re-INVITE leaves as the call's transport asks
    const bool before = c.stream->localHold();
    c.stream->setHold(hold < 0 ? before : hold == 1);
    // The session sends it now or once its current exchange is done: its CSeq is this or later.
    struct sip_dialog* dlg = sipsess_dialog(c.sess);
    const uint32_t cseq = dlg ? sip_dialog_lseq(dlg) : 0;
    struct mbuf* desc = nullptr;
    int err = sdp_encode(&desc, c.sdp, true);
    if (!err) err = sipsess_modify(c.sess, desc);
    mem_deref(desc);
    if (err) {
        c.stream->setHold(before);  // nothing was offered
        return err;
    }
    c.reinviteOut = true;
    c.reinviteCseq = cseq;
    tmr_start(&c.ctx->reinviteBound, kReinviteBoundMs, &onReinviteBound, c.ctx);
    return 0;
}

void noteReceivedResponse(const uint8_t* pkt, size_t len) {
    // Cheap test first: every received message passes here.
    if (len < 12 || memcmp(pkt, "SIP/2.0 ", 8) != 0 || pkt[8] < '3' || pkt[8] > '6') return;
    struct sip_msg* msg = decodeSipMessage(pkt, len);
    if (!msg) return;
    const int code = msg->scode;
    // Answers the session acts on itself: it retries after a challenge (401, 407), after 491
    // or a 500 with Retry-After, and ends the call on 408 and 481 (the close handler).
    const bool retried = code == 401 || code == 407 || code == 491 ||
                         (code == 500 && sip_msg_hdr(msg, SIP_HDR_RETRY_AFTER));
    if (pl_strcmp(&msg->cseq.met, "INVITE") || retried || code == 408 || code == 481) {
        mem_deref(msg);
        return;
    }
    const std::string callId(msg->callid.p, msg->callid.l);
    const uint32_t cseq = msg->cseq.num;
    const std::string reason(msg->reason.p, msg->reason.l);
    mem_deref(msg);
    // Acted on from the loop, after the session has taken the answer.
    postToStack([callId, cseq, code, reason] {
        for (auto& c : stack().calls.slot) {
            if (c.used && c.reinviteOut && c.state == pj::PJSIP_INV_STATE_CONFIRMED && c.callIdText == callId &&
                cseq >= c.reinviteCseq) {
                reinviteFailed(c, code, reason);
                return;
            }
        }
    });
}

}  // namespace sipstack
