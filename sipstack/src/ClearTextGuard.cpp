#include "ClearTextGuard.h"

#include <strings.h>

#include <string>

#include "CallRegistry.h"
#include "Log.h"
#include "SipUri.h"
#include "Stack.h"

namespace sipstack {
namespace {

bool streamCall(const CallSlot& c) {
    return c.used && (c.transport == pj::PJSIP_TRANSPORT_TCP || c.transport == pj::PJSIP_TRANSPORT_TLS);
}

// The Call-ID header's value in a message's text ("Call-ID" or its compact form "i").
std::string callIdOf(const std::string& text) {
    const size_t headEnd = text.find("\r\n\r\n");
    for (size_t at = text.find("\r\n"); at != std::string::npos && at < headEnd; at = text.find("\r\n", at + 2)) {
        const char* line = text.c_str() + at + 2;
        size_t nameLen = strncasecmp(line, "Call-ID", 7) == 0 ? 7 : (strncasecmp(line, "i", 1) == 0 ? 1 : 0);
        if (!nameLen) continue;
        size_t v = at + 2 + nameLen;
        while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
        if (v >= text.size() || text[v] != ':') continue;
        v = text.find_first_not_of(" \t", v + 1);
        const size_t e = text.find("\r\n", v);
        if (v == std::string::npos || e == std::string::npos) return {};
        return text.substr(v, e - v);
    }
    return {};
}

}  // namespace

bool keptOffUdp(const uint8_t* data, size_t len) {
    bool anyStreamCall = false;
    for (const CallSlot& c : stack().calls.slot)
        if (streamCall(c)) anyStreamCall = true;
    if (!anyStreamCall) return false;
    const std::string text(reinterpret_cast<const char*>(data), len);
    const std::string callId = callIdOf(text);
    if (callId.empty()) return false;
    for (const CallSlot& c : stack().calls.slot) {
        if (!streamCall(c) || c.callIdText != callId) continue;
        SLOG(2, kCallSender, "call %d: \"%s\" not sent over UDP: the call is over %s", c.ctx ? c.ctx->slot : -1,
             text.substr(0, text.find("\r\n")).c_str(), transportWord(c.transport));
        return true;
    }
    return false;
}

}  // namespace sipstack
