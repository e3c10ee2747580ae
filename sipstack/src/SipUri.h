// Strict checks of SIP URIs given by users or taken from remote messages, before they go into
// a request: a URI that could carry extra header lines or other garbage is refused.
#pragma once

#include <cstdint>
#include <string>

#include "sipstack/Config.hpp"

namespace sipstack {

struct ParsedUri {
    std::string displayName;  // without quotes, may be empty
    std::string uri;          // the addr-spec, e.g. "sip:bob@127.0.0.1:5060;transport=tcp"
    std::string scheme;       // "sip" or "sips"
    std::string user;
    std::string host;         // without brackets for IPv6
    uint16_t port = 0;        // 0 when the URI names none
    // What the URI asks for: TLS for "sips:" or ";transport=tls", TCP or UDP for their
    // parameter, unspecified when it names none.
    pj::pjsip_transport_type_e transport = pj::PJSIP_TRANSPORT_UNSPECIFIED;
    bool secure() const { return transport == pj::PJSIP_TRANSPORT_TLS; }

    // Where the value of a ";transport=" parameter lies in `uri` (length 0: there is none).
    size_t transportAt = 0;
    size_t transportLen = 0;
};

// Accepts "sip:..." / "sips:..." or "Name <sip:...>" / "\"Name\" <sip:...>". false with a
// short reason for anything else.
bool parseSipUri(const std::string& text, ParsedUri& out, std::string& why);

// The URI's parameter word for a transport ("udp", "tcp", "tls"), empty for any other.
const char* transportWord(pj::pjsip_transport_type_e t);

// `p`'s addr-spec asking for transport `t` (TCP or TLS): unchanged when it asks for it already
// (or, for TCP, for TLS), the parameter's value replaced when it names another one, the
// parameter added otherwise.
std::string uriWithTransport(const ParsedUri& p, pj::pjsip_transport_type_e t);

}  // namespace sipstack
