// Hand-made SIP traffic for tests: a UDP or TCP socket on 127.0.0.1 that sends text as given
// (malformed on purpose if need be) and reads back what comes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane::test {

class RawSip {
public:
    explicit RawSip(bool tcp = false);
    ~RawSip();
    bool ok() const { return fd >= 0; }
    uint16_t localPort() const { return lport; }

    // TCP: connects on first use. Placeholders "$LPORT" (our port) are replaced.
    bool send(uint16_t port, const std::string& text);
    // UDP: the next datagram; TCP: what arrived, until one full message (headers and body).
    // Empty on timeout.
    std::string receive(int timeoutMs);
    // Every message that arrives within timeoutMs.
    std::vector<std::string> receiveAll(int timeoutMs);
    void closeConnection();
    // TCP: the other side closed the connection (seen by receive).
    bool peerClosed() const { return closed; }

    RawSip(const RawSip&) = delete;
    RawSip& operator=(const RawSip&) = delete;

private:
    bool tcp;
    int fd = -1;
    int conn = -1;
    uint16_t lport = 0;
    std::string pending;
    bool closed = false;
};

// Length of the first complete message (headers and body) of a stream, 0 when incomplete.
size_t sipMessageLength(const std::string& stream);

// The status code of a SIP response text, 0 when it is none.
int statusOf(const std::string& response);

}  // namespace vorlane::test
