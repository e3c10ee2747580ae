/*
 * Runs a turnserver process as a STUN-only server on a free loopback port. The constructor counts
 * it as running only once it has answered a real STUN request, and otherwise tries again on
 * another port, up to three times.
 */
#include "Coturn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "FreePort.h"
#include "WaitUntil.h"
#include "Loopback.h"

namespace vorlane::test {

// Sends a single request and reads a single datagram, so a lost packet simply gives false after
// timeoutMs; callers repeat it.
bool stunAnswers(uint16_t port, int timeoutMs) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    unsigned char req[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    // Bytes 8 to 19 are the transaction ID. The values run from 56 to 133, so each fits a byte.
    for (int i = 8; i < 20; ++i) req[i] = static_cast<unsigned char>(i * 7);
    sockaddr_in to = loopbackAddress(port);
    sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    bool ok = false;
    if (poll(&p, 1, timeoutMs) > 0) {
        unsigned char buf[1500];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Requires a success response that echoes the transaction ID, so an unrelated datagram is
        // not taken for an answer.
        ok = n >= 20 && buf[0] == 0x01 && buf[1] == 0x01 && memcmp(buf + 8, req + 8, 12) == 0;
    }
    close(fd);
    return ok;
}

Coturn::Coturn() {
    for (int attempt = 0; attempt < 3 && !running; ++attempt) {
        proc.stop();
        stunPort = freePort();
        if (!stunPort) { why = "no free port"; return; }
        writeFile(tmp.file("turndb"), "");
        std::vector<std::string> argv = {
            "turnserver", "-n", "--listening-ip=127.0.0.1", "--listening-port=" + std::to_string(stunPort),
            "--stun-only", "--no-tls", "--no-dtls", "--no-cli", "--no-rfc5780", "--relay-threads=1",
            "--userdb=" + tmp.file("turndb"), "--log-file=" + tmp.file("turn.log"), "--simple-log",
            "--no-stdout-log", "--pidfile=" + tmp.file("turnserver.pid")};
        if (!proc.start(argv, tmp.file("stdout.log"))) { why = "turnserver could not start"; return; }
        // The process is checked first, so an answer from some other server on that port does not
        // count once ours has exited.
        running = waitUntil([&] { return proc.running() && stunAnswers(stunPort, 200); }, 10000, 100);
        if (!running) why = "turnserver did not answer: " + readFile(tmp.file("turn.log")).substr(0, 1500);
    }
}

Coturn::~Coturn() { proc.stop(); }

}  // namespace vorlane::test
