// An account's transport: the words the settings file and the account forms give it, the
// stack's transport kind each stands for, and that kind's parameter in the SIP URIs the core
// builds for the account (the stack sends each request over the transport its URI names, so
// without it a TLS account's requests would leave over UDP in clear). The one mapping of them.
#pragma once

#include <string>
#include <vector>

#include "sipstack/Config.hpp"

// "UDP", "TCP", "TLS": the words, in the order the account forms list them.
const std::vector<std::string>& accountTransportWords();

// The kind a record's word asks for: TCP for exactly "TCP", TLS for exactly "TLS", UDP for
// anything else (other letter case and the empty text included).
pj::pjsip_transport_type_e accountTransport(const std::string& word);

// `uri` (bare, or a name-addr with the URI in "<...>") with the kind's transport parameter
// added after its host and parameters, before any headers. Unchanged for UDP, when the scheme
// is not "sip:" (a "sips:" URI asks for TLS itself) and when the URI names a transport already.
std::string withAccountTransport(const std::string& uri, pj::pjsip_transport_type_e kind);
