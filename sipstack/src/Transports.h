// The endpoint's transport table (8 entries) over libre's SIP transports.
#pragma once

#include <string>

#include "sipstack/Config.hpp"

struct sa;

namespace sipstack {

// Opens a transport; returns its id or throws pj::Error (a failed open takes no slot).
pj::TransportId transportAdd(pj::pjsip_transport_type_e type, const pj::TransportConfig& cfg);
pj::IntVector transportIds();
pj::TransportInfo transportInfo(pj::TransportId id);  // throws for an unknown id
bool haveTransport(pj::pjsip_transport_type_e type);
// Forgets the table and frees the TLS contexts (after libre's transports are gone).
void transportsReset();

// The address SIP uses toward peers (the first UDP transport's, else any transport's).
bool localAddress(struct sa* out);

}  // namespace sipstack
