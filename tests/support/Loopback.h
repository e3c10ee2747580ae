// The tests' one loopback address: 127.0.0.1 with a port, as a socket address.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace vorlane::test {

// 127.0.0.1:port (port 0: any free port when bound).
sockaddr_in loopbackAddress(uint16_t port = 0);

}  // namespace vorlane::test
