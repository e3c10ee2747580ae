// Bounds on incoming TCP and TLS connections (sipstack/Inbound.hpp). libre accepts and reads
// these connections itself and hands out no connection object before a first message, so the
// guard works from the descriptors: while such connections exist (the listening sockets wake it
// when one arrives; idle, nothing runs) it lists, a few times a second, the process's sockets whose
// local address is one of the stack's stream listeners (connections the stack opened itself
// have other local ports and are never touched), learns from the SIP trace when each carried a
// message, and shuts down those beyond a bound (at the total bound, the ones idle longest);
// libre then reads the end of the stream and frees the connection. Loop thread, or under StackLock.
#pragma once

#include "Re.h"
#include "sipstack/Config.hpp"

namespace sipstack {

// Puts a new transport under the inbound checks: a UDP one gets its datagram checks
// (InboundCheck.h), a TCP or TLS one the connection guard. Under StackLock.
void watchTransport(pj::TransportId id);

// Starts guarding the listener at laddr and widens its accept queue (libre listens with 5).
void guardListener(const struct sa* laddr, bool tls);
// From the SIP trace: a message sent or received.
void noteSipTraffic(bool tx, enum sip_transp tp, const struct sa* src, const struct sa* dst);
// Stops the sweeps and forgets everything (library shutdown).
void connGuardReset();

}  // namespace sipstack
