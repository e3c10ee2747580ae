/*
 * Sends hand-written SIP text over one UDP or TCP socket and hands back whole messages. The socket
 * is bound before anything is sent, so its port can be filled in for $LPORT; a TCP socket connects
 * on the first send. On TCP, receive collects bytes in pending and cuts them with
 * sipMessageLength, while a UDP datagram is returned as it came.
 */
#include "RawSip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "Process.h"
#include "Loopback.h"

namespace vorlane::test {
// Length of the first complete message in buf, 0 when incomplete.
size_t sipMessageLength(const std::string& buf) {
    size_t end = buf.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    size_t clen = 0;
    std::string head = buf.substr(0, end);
    // The leading line break ties the match to the start of a header line; with no match the body
    // counts as empty.
    for (const char* name : {"\r\nContent-Length:", "\r\nl:", "\r\ncontent-length:"}) {
        size_t p = head.find(name);
        if (p != std::string::npos) {
            clen = static_cast<size_t>(atol(head.c_str() + p + strlen(name)));
            break;
        }
    }
    // With end at 100 and a length of 20, the message is 124 bytes; 110 bytes in buf give 0.
    return buf.size() >= end + 4 + clen ? end + 4 + clen : 0;
}

RawSip::RawSip(bool useTcp) : tcp(useTcp) {
    fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (fd < 0) return;
    sockaddr_in a = loopbackAddress(0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        fd = -1;
        return;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    lport = ntohs(a.sin_port);
}

RawSip::~RawSip() {
    if (fd >= 0) close(fd);
}

void RawSip::closeConnection() {
    if (tcp && fd >= 0) {
        // conn, once set, is the same descriptor as fd, so one close is enough; send and receive
        // fail from here on.
        close(fd);
        fd = -1;
        conn = -1;
    }
}

bool RawSip::send(uint16_t port, const std::string& textIn) {
    if (fd < 0) return false;
    std::string text = replaceAll(textIn, "$LPORT", std::to_string(lport));
    sockaddr_in to = loopbackAddress(port);
    if (!tcp) return sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                     static_cast<ssize_t>(text.size());
    // Later sends reuse the connection and ignore port.
    if (conn < 0) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
        conn = fd;
    }
    size_t off = 0;
    while (off < text.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would by
        // default end the process.
        ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

std::string RawSip::receive(int timeoutMs) {
    if (fd < 0) return {};
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (tcp) {
            // Checked before reading, since one recv may have brought two messages.
            size_t n = sipMessageLength(pending);
            if (n) {
                std::string m = pending.substr(0, n);
                pending.erase(0, n);
                return m;
            }
        }
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (left <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return {};
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (tcp) {
                closed = true;
                return {};
            }
            continue;
        }
        if (!tcp) return std::string(buf, static_cast<size_t>(n));
        pending.append(buf, static_cast<size_t>(n));
    }
}

std::vector<std::string> RawSip::receiveAll(int timeoutMs) {
    std::vector<std::string> out;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Every receive gets just the time left, so many messages cannot stretch the total.
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        std::string m = receive(left);
        if (m.empty()) break;
        out.push_back(m);
    }
    return out;
}

int statusOf(const std::string& response) {
    // "SIP/2.0 200 OK" gives 200; a request gives 0.
    if (response.compare(0, 8, "SIP/2.0 ") != 0) return 0;
    return atoi(response.c_str() + 8);
}

}  // namespace vorlane::test
