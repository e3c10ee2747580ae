// Strict checks of SIP URIs given by users or taken from remote messages, before they go into
// a request: a URI that could carry extra header lines or other garbage is refused.
#pragma once

#include <cstdint>
#include <string>

namespace sipstack {

struct ParsedUri {
    std::string displayName;  // without quotes, may be empty
    std::string uri;          // the addr-spec, e.g. "sip:bob@127.0.0.1:5060;transport=tcp"
    std::string scheme;       // "sip" or "sips"
    std::string user;
    std::string host;         // without brackets for IPv6
    uint16_t port = 0;        // 0 when the URI names none
    bool tls = false;         // sips: or ;transport=tls
};

// Accepts "sip:..." / "sips:..." or "Name <sip:...>" / "\"Name\" <sip:...>". false with a
// short reason for anything else.
bool parseSipUri(const std::string& text, ParsedUri& out, std::string& why);

}  // namespace sipstack
