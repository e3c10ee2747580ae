// The endpoint's transport table (8 entries) over libre's SIP transports.
#pragma once

#include <string>

#include "Re.h"
#include "pjsua-lib/pjsua.h"
#include "sipstack/Config.hpp"

namespace sipstack {

// What was opened; the table lives in the stack object (Stack.h).
struct TransportEntry {
    bool used = false;
    pj::pjsip_transport_type_e type = pj::PJSIP_TRANSPORT_UNSPECIFIED;
    struct sa laddr {};
    struct tls* tls = nullptr;
    bool accepts = false;  // its listener completes handshakes (UDP and TCP; TLS with a certificate)
};

struct TransportTable {
    TransportEntry entry[PJSIP_MAX_TRANSPORTS];
};

// Opens a transport; returns its id or throws pj::Error (a failed open takes no slot).
pj::TransportId transportAdd(pj::pjsip_transport_type_e type, const pj::TransportConfig& cfg);
pj::IntVector transportIds();
pj::TransportInfo transportInfo(pj::TransportId id);  // throws for an unknown id
bool haveTransport(pj::pjsip_transport_type_e type);
// Forgets the table and frees the TLS contexts (after libre's transports are gone).
void transportsReset();

// The address SIP uses toward peers (the first UDP transport's, else any transport's).
bool localAddress(struct sa* out);

// The listening address of a TCP or TLS transport that accepts connections from peers: what
// a Contact may name so that requests reach us also from peers that do not reuse the
// connection we opened. False when there is none (a TLS transport without certificate).
bool acceptingAddress(pj::pjsip_transport_type_e type, struct sa* out);

}  // namespace sipstack
