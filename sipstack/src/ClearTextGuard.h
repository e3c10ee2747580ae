// The last guard of calls over TCP and TLS: the UDP send hook (InboundCheck.cpp) asks it
// about every SIP datagram. Under StackLock or on the stack thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sipstack {

// Whether a SIP datagram about to leave over UDP belongs to a call whose INVITE went over TCP
// or TLS (a route set's hop that names no transport, say): such a request is not sent but
// fails, and the refusal is logged, so that such a call never falls back to clear UDP.
bool keptOffUdp(const uint8_t* data, size_t len);

}  // namespace sipstack
