// A hand-driven SIP peer that listens for TCP or TLS connections on 127.0.0.1 (TLS with the
// server certificate of a TestCa), reads whole messages from whichever connection sends one
// and answers on the connection the last message came over.
//
//   vorlane::test::StreamPeer peer(true, ca.serverCert(), ca.serverKey());
//   std::string invite = peer.receive(5000);
//   peer.reply(answerTo(invite, 200, ...));
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlane::test {

class StreamPeer {
public:
    StreamPeer(bool tls, const std::string& certFile = "", const std::string& keyFile = "");
    ~StreamPeer();
    bool ok() const { return listenFd >= 0; }
    uint16_t port() const { return lport; }

    // The next whole message, empty on timeout.
    std::string receive(int timeoutMs);
    // Sends on the connection the last message came over.
    bool reply(const std::string& text);
    int accepted() const { return acceptedCount; }

    StreamPeer(const StreamPeer&) = delete;
    StreamPeer& operator=(const StreamPeer&) = delete;

private:
    struct Conn;
    bool acceptOne();
    bool readSome(Conn& c);
    bool tls;
    void* ctx = nullptr;  // SSL_CTX
    int listenFd = -1;
    uint16_t lport = 0;
    int acceptedCount = 0;
    std::vector<std::unique_ptr<Conn>> conns;
    Conn* last = nullptr;
};

// The header line value of `name` in a SIP message ("" when absent), without the name.
std::string sipHeader(const std::string& msg, const std::string& name);
// A response to `request`: its Via, From, Call-ID and CSeq copied, To with `toTag` added when
// the request's To has none, then `extra` header lines (each ending in CRLF) and `body`.
std::string sipResponseTo(const std::string& request, int code, const std::string& reason,
                          const std::string& toTag, const std::string& extra = "",
                          const std::string& body = "");

}  // namespace vorlane::test
