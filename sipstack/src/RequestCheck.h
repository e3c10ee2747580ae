// The checks RFC 3261 (8.2) has a user agent make of a request before acting on it, for what
// libre's parser lets through: From, To, Call-ID and CSeq present and given once; the CSeq of
// the request's own method; a sip or sips Request-URI; no Require option (the stack has none;
// never asked of ACK and CANCEL); and for an INVITE, an Accept that allows a session description
// and a body that is one or carries one (SdpBody.h). A request that fails is answered by the
// inbound check and goes no further: nothing incomplete reaches the modules, dialogs or calls.
// An ACK is never answered: one that fails is only dropped.
#pragma once

#include <cstdint>
#include <string>

struct sip_msg;

namespace sipstack {

struct Refusal {
    bool refused = false;
    uint16_t code = 0;        // the answer; 0 for an ACK, which gets none
    const char* reason = "";  // the answer's reason phrase
    const char* why = "";     // for the log
    std::string headers;      // header lines the answer carries, each ending in CRLF
};

Refusal checkRequest(const struct sip_msg* msg);

// The Allow and Accept header lines of the stack's answers.
extern const char* const kAllowHeader;
extern const char* const kAcceptHeader;

}  // namespace sipstack
