// The stack's process-wide state, the one object the endpoint keeps (Endpoint.cpp): libre's SIP
// instance and its listeners, the endpoint's settings, and the transport, account and call
// tables. Touched only under StackLock or on the stack thread.
#pragma once

#include <string>

#include "AccountRegistry.h"
#include "CallRegistry.h"
#include "Transports.h"
#include "sipstack/Config.hpp"

namespace sipstack {

struct Stack {
    struct sip* sip = nullptr;
    struct sipsess_sock* sessSock = nullptr;
    struct sip_lsnr* inboundLsnr = nullptr;   // first: checks libre's parser leaves out
    struct sip_lsnr* moduleLsnr = nullptr;    // then the registered modules
    struct sip_lsnr* fallbackLsnr = nullptr;  // last: what nobody took
    struct dnsc* dnsc = nullptr;
    pj::EpConfig cfg;
    bool destroying = false;
    // The tables of what the library's users opened and made.
    TransportTable transports;
    AccountTable accounts;
    CallTable calls;
};

Stack& stack();
inline bool stackReady() { return stack().sip != nullptr; }

// Fallback answers for requests that no module, session or subscription took.
bool answerLeftover(const struct sip_msg* msg);

}  // namespace sipstack
