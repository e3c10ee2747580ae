// Bounds on incoming TCP and TLS connections. Settable at any time; the stack applies them on
// its next sweep over its connections (a few times a second).
#pragma once

namespace sipstack {

struct InboundLimits {
    // An incoming connection must complete a SIP message within this time after it opened...
    unsigned firstMessageMs = 32000;
    // ...and carry SIP traffic at least this often; keep-alive CRLFs are answered but do not count.
    unsigned idleMs = 600000;
    // Incoming connections from one remote address; the newest beyond it are closed.
    unsigned perAddress = 32;
    // Incoming connections in all; beyond it those idle longest are closed to make room for
    // new ones. 0: a quarter of the descriptor table, at most 4096.
    unsigned total = 0;
};

void setInboundLimits(const InboundLimits& limits);
// The limits in force, `total` resolved.
InboundLimits inboundLimits();

}  // namespace sipstack
