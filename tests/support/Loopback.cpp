/*
 * Builds an IPv4 loopback socket address, port and address in network byte order.
 */
#include "Loopback.h"

namespace vorlane::test {

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace vorlane::test
