// An account's TCP or TLS transport, put into the SIP URIs the core builds for the account: the
// stack sends each request over the transport its URI names, so without it a TLS account's
// requests would leave over UDP in clear.
#pragma once

#include <string>

// ";transport=tcp" for exactly "TCP", ";transport=tls" for exactly "TLS", else empty.
std::string transportParam(const std::string& accountTransport);

// `uri` (bare, or a name-addr with the URI in "<...>") with the account's transport parameter
// added after its host and parameters, before any headers. Unchanged when the account is
// neither TCP nor TLS, when the scheme is not "sip:" (a "sips:" URI asks for TLS itself) and
// when the URI names a transport already.
std::string withAccountTransport(const std::string& uri, const std::string& accountTransport);
