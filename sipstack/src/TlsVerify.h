// Verification of TLS servers, one connection at a time: each connection's certificate must
// name the destination that connection was opened to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ssl_ctx_st;

namespace sipstack {

// Makes the client context check the chain against its trust store and, per connection, the
// name of the connection's destination.
void tlsInstallVerifier(struct ssl_ctx_st* ctx);

// Records a TLS destination a request is about to be sent to: `host` as the URI names it
// (numeric address or name), `port` 0 when the URI gives none. Clears an earlier failure.
void tlsExpectDestination(const std::string& host, uint16_t port);

// The reason of the last refused certificate for that destination, empty when none failed.
std::string tlsFailureFor(const std::string& host, uint16_t port);

// The names a server at peerIp:peerPort must present: the address itself when it was named
// as a numeric destination, else the recorded host names for that port (or for no port),
// else the address. Exposed for tests.
std::vector<std::string> tlsExpectedNames(const std::string& peerIp, uint16_t peerPort);

// Forgets every destination and failure (library shutdown).
void tlsVerifyReset();

}  // namespace sipstack
