#include "ClearTextGuard.h"

#include <string>

#include "CallRegistry.h"
#include "Log.h"
#include "Re.h"
#include "SipDecode.h"
#include "SipUri.h"
#include "Stack.h"

namespace sipstack {
namespace {

bool streamCall(const CallSlot& c) {
    return c.used && (c.transport == pj::PJSIP_TRANSPORT_TCP || c.transport == pj::PJSIP_TRANSPORT_TLS);
}

}  // namespace

bool keptOffUdp(const uint8_t* data, size_t len) {
    bool anyStreamCall = false;
    for (const CallSlot& c : stack().calls.slot)
        if (streamCall(c)) anyStreamCall = true;
    if (!anyStreamCall) return false;
    struct sip_msg* msg = decodeSipMessage(data, len);
    if (!msg) return false;
    const std::string callId(msg->callid.p, msg->callid.l);
    mem_deref(msg);
    if (callId.empty()) return false;
    const std::string text(reinterpret_cast<const char*>(data), len);
    for (const CallSlot& c : stack().calls.slot) {
        if (!streamCall(c) || c.callIdText != callId) continue;
        SLOG(2, kCallSender, "call %d: \"%s\" not sent over UDP: the call is over %s", c.ctx ? c.ctx->slot : -1,
             text.substr(0, text.find("\r\n")).c_str(), transportWord(c.transport));
        return true;
    }
    return false;
}

}  // namespace sipstack
