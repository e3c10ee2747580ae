#include "FreePort.h"
#include "Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace vorlane::test {
namespace {

bool portFree(uint16_t port, int type) {
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) return false;
    int one = 1;
    // For TCP this keeps connections lingering in TIME_WAIT from making a port look taken; a live
    // listener still fails the bind.
    if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopbackAddress(port);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (!ok) return false;
    // also free on the wildcard address (some peers bind 0.0.0.0)
    fd = socket(AF_INET, type, 0);
    if (fd < 0) return false;
    if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

bool bothFree(uint16_t port) { return portFree(port, SOCK_DGRAM) && portFree(port, SOCK_STREAM); }

}  // namespace

uint16_t freePortBlock(unsigned count) {
    if (count == 0) count = 1;
    static thread_local std::mt19937 rng{std::random_device{}()};
    // A start of 59000 leaves room for 6536 ports up to 65535.
    std::uniform_int_distribution<int> dist(20000, 59000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        uint16_t first = static_cast<uint16_t>(dist(rng));
        bool ok = true;
        for (unsigned i = 0; i < count && ok; ++i) ok = bothFree(static_cast<uint16_t>(first + i));
        if (ok) return first;
    }
    return 0;
}

uint16_t freePort() { return freePortBlock(1); }

}  // namespace vorlane::test
