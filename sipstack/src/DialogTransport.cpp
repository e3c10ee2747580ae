#include "DialogTransport.h"

#include <cerrno>

#include "Log.h"
#include "Re.h"
#include "SipDecode.h"
#include "SipUri.h"
#include "StackLock.h"
#include "TlsVerify.h"
#include "Transports.h"

namespace sipstack {
namespace {

bool streamTransport(pj::pjsip_transport_type_e t) {
    return t == pj::PJSIP_TRANSPORT_TCP || t == pj::PJSIP_TRANSPORT_TLS;
}

// libre's dialog takes a new remote target only from a message: one is made holding just the
// Contact. Without a route set libre sends the dialog's requests to that target.
bool setDialogTarget(CallSlot& c, const std::string& uri) {
    struct sip_dialog* dlg = c.sess ? sipsess_dialog(c.sess) : nullptr;
    if (!dlg || !sip_dialog_established(dlg)) return false;
    const std::string text = "SIP/2.0 200 OK\r\nContact: <" + uri + ">\r\nContent-Length: 0\r\n\r\n";
    struct sip_msg* msg = decodeSipMessage(text);
    const int err = msg ? sip_dialog_update(dlg, msg) : EINVAL;
    mem_deref(msg);
    return err == 0;
}

}  // namespace

pj::pjsip_transport_type_e callTransportOf(const struct sip_msg* invite) {
    if (!invite) return pj::PJSIP_TRANSPORT_UNSPECIFIED;
    switch (invite->tp) {
        case SIP_TRANSP_TLS: return pj::PJSIP_TRANSPORT_TLS;
        case SIP_TRANSP_TCP: return pj::PJSIP_TRANSPORT_TCP;
        case SIP_TRANSP_UDP: return pj::PJSIP_TRANSPORT_UDP;
        default: return pj::PJSIP_TRANSPORT_UNSPECIFIED;
    }
}

std::string contactUserFor(const CallSlot& c, const std::string& user) {
    struct sa laddr;
    if (!streamTransport(c.transport) || !acceptingAddress(c.transport, &laddr)) return user;
    char uri[256];
    if (re_snprintf(uri, sizeof uri, "sip:%s@%J;transport=%s", user.c_str(), &laddr, transportWord(c.transport)) < 0)
        return user;
    return uri;
}

void keepDialogTransport(CallSlot& c, const struct sip_msg* msg, bool creating) {
    if (!streamTransport(c.transport) || !msg) return;
    if (creating) c.routeSet = sip_msg_hdr(msg, SIP_HDR_RECORD_ROUTE) != nullptr;
    // with a route set the requests go to its first hop as the proxy named it (one naming no
    // transport is kept off UDP by ClearTextGuard.h)
    if (c.routeSet) return;
    const struct sip_hdr* contact = sip_msg_hdr(msg, SIP_HDR_CONTACT);
    struct sip_addr addr;
    if (!contact || sip_addr_decode(&addr, &contact->val)) return;
    ParsedUri target;
    std::string why;
    if (!parseSipUri(std::string(addr.auri.p, addr.auri.l), target, why)) {
        SLOG(2, kCallSender, "call %d: the peer's target is not usable (%s)", c.ctx->slot, why.c_str());
        return;
    }
    const std::string kept = uriWithTransport(target, c.transport);
    c.keptTarget.clear();  // a refresh replaces whatever was kept before
    if (kept == target.uri) return;
    if (c.transport == pj::PJSIP_TRANSPORT_TLS) tlsExpectDestination(target.host, target.port);
    if (!setDialogTarget(c, kept)) {
        SLOG(2, kCallSender, "call %d: the dialog's target could not be set to %s", c.ctx->slot, kept.c_str());
        return;
    }
    SLOG(4, kCallSender, "call %d: in-dialog requests go to %s", c.ctx->slot, kept.c_str());
    c.keptTarget = kept;
    if (creating) return;
    // libre takes the target refresh of an incoming re-INVITE after our handler has run: the
    // kept target is set again once it is done, and before any request of ours
    const CallCtx key = *c.ctx;
    postToStack([key] {
        if (CallSlot* s = slotFor(&key)) restoreDialogTarget(*s);
    });
}

void restoreDialogTarget(CallSlot& c) {
    if (!c.keptTarget.empty() && !c.routeSet) setDialogTarget(c, c.keptTarget);
}

}  // namespace sipstack
