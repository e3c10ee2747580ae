// The stack's process-wide state: libre's SIP instance and its listeners, and the endpoint's
// settings. Touched only under StackLock or on the stack thread.
#pragma once

#include <string>

#include "sipstack/Config.hpp"

struct sip;
struct sipsess_sock;
struct sip_lsnr;
struct dnsc;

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
};

Stack& stack();
inline bool stackReady() { return stack().sip != nullptr; }

// Fallback answers for requests that no module, session or subscription took.
bool answerLeftover(const struct sip_msg* msg);

}  // namespace sipstack
