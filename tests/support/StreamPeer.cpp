/*
 * Plays the server side of a SIP stream in the caller's thread: connections are accepted, TLS
 * handshakes done and bytes read inside receive(), which polls the listening socket together with
 * the open connections. Bytes gather per connection until sipMessageLength() finds a whole
 * message, and the connection it came from is kept in `last`, where reply() writes. A reply
 * therefore needs a received message first. The free functions at the end read headers and build
 * response texts to pass to reply().
 */
#include "StreamPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "RawSip.h"

namespace vorlane::test {

// Owns its socket and TLS session, and frees the session before closing the descriptor it uses. It
// is held by unique_ptr, so `last` stays valid when the vector grows.
struct StreamPeer::Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    std::string pending;
    ~Conn() {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) close(fd);
    }
};

StreamPeer::StreamPeer(bool useTls, const std::string& certFile, const std::string& keyFile) : tls(useTls) {
    if (tls) {
        SSL_CTX* c = SSL_CTX_new(TLS_server_method());
        // A certificate or key that cannot be loaded leaves listenFd at -1, so ok() is false.
        if (!c || SSL_CTX_use_certificate_chain_file(c, certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(c, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            if (c) SSL_CTX_free(c);
            return;
        }
        ctx = c;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is still 0 here, so the system picks a free one and getsockname() reads it back.
    // listenFd is set last: ok() is true only for a socket that listens.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return;
    }
    lport = ntohs(a.sin_port);
    listenFd = fd;
}

StreamPeer::~StreamPeer() {
    conns.clear();
    if (listenFd >= 0) close(listenFd);
    if (ctx) SSL_CTX_free(static_cast<SSL_CTX*>(ctx));
}

bool StreamPeer::acceptOne() {
    int fd = accept(listenFd, nullptr, nullptr);
    if (fd < 0) return false;
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    // Counted before the handshake, so accepted() includes TLS clients that fail it.
    ++acceptedCount;
    if (tls) {
        // Keeps a silent client from blocking the handshake for good; the 5 s limit stays on for
        // later reads.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        c->ssl = SSL_new(static_cast<SSL_CTX*>(ctx));
        SSL_set_fd(c->ssl, fd);
        if (SSL_accept(c->ssl) != 1) return false;  // a failed handshake: the connection goes
    }
    conns.push_back(std::move(c));
    return true;
}

bool StreamPeer::readSome(Conn& c) {
    char buf[8192];
    ssize_t n = c.ssl ? SSL_read(c.ssl, buf, sizeof buf) : recv(c.fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    c.pending.append(buf, static_cast<size_t>(n));
    return true;
}

std::string StreamPeer::receive(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (auto& c : conns) {
            // Buffered bytes are looked at before polling: two messages that came in one read are
            // given out by two calls.
            size_t n = sipMessageLength(c->pending);
            if (n) {
                std::string msg = c->pending.substr(0, n);
                c->pending.erase(0, n);
                last = c.get();
                return msg;
            }
            // Bytes already decrypted inside OpenSSL do not make the socket readable, so poll()
            // would not report them.
            if (c->ssl && SSL_pending(c->ssl) > 0) readSome(*c);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || listenFd < 0) return {};
        std::vector<pollfd> fds{{listenFd, POLLIN, 0}};
        for (auto& c : conns) fds.push_back({c->fd, POLLIN, 0});
        // A timeout or an interrupted poll goes back to the deadline check.
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
        // A new connection is appended at the end, so fds[i] still matches conns[i - 1] below.
        if (fds[0].revents & POLLIN) acceptOne();
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (!readSome(*conns[i - 1])) {
                // reply() must not write to a connection that is about to be destroyed.
                if (last == conns[i - 1].get()) last = nullptr;
                conns.erase(conns.begin() + static_cast<long>(i - 1));
                break;  // the vectors no longer match; poll again
            }
        }
    }
}

bool StreamPeer::reply(const std::string& text) {
    if (!last) return false;
    size_t off = 0;
    while (off < text.size()) {
        // One write may take only part of the text. MSG_NOSIGNAL turns a closed peer into an error
        // instead of SIGPIPE.
        ssize_t n = last->ssl ? SSL_write(last->ssl, text.data() + off, static_cast<int>(text.size() - off))
                              : ::send(last->fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

std::string sipHeader(const std::string& msg, const std::string& name) {
    const std::string head = msg.substr(0, msg.find("\r\n\r\n"));
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        // The search begins after the first CRLF, so the start line is not matched. The colon is
        // compared too: "To" does not match a longer name.
        if (strncasecmp(head.c_str() + at, (name + ":").c_str(), name.size() + 1) != 0) continue;
        size_t v = head.find_first_not_of(' ', at + name.size() + 1);
        size_t e = head.find("\r\n", at);
        return head.substr(v, (e == std::string::npos ? head.size() : e) - v);
    }
    return {};
}

std::string sipResponseTo(const std::string& request, int code, const std::string& reason, const std::string& toTag,
                          const std::string& extra, const std::string& body) {
    std::string to = sipHeader(request, "To");
    if (to.find(";tag=") == std::string::npos && !toTag.empty()) to += ";tag=" + toTag;
    std::string r = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
    r += "Via: " + sipHeader(request, "Via") + "\r\n";
    r += "From: " + sipHeader(request, "From") + "\r\n";
    r += "To: " + to + "\r\n";
    r += "Call-ID: " + sipHeader(request, "Call-ID") + "\r\n";
    r += "CSeq: " + sipHeader(request, "CSeq") + "\r\n";
    r += extra;
    if (!body.empty()) r += "Content-Type: application/sdp\r\n";
    // Written for an empty body too, as 0, so that a stream reader can tell where the response
    // ends.
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return r;
}

}  // namespace vorlane::test
