// Per-connection verification of TLS servers. The client contexts are shared by every
// connection of a transport, so the expected name cannot live in the context: it is chosen in
// the certificate check itself, from the address the connection was opened to.
#include "TlsVerify.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "Log.h"
#include "Re.h"

namespace sipstack {
namespace {

constexpr size_t kMaxDestinations = 64;
constexpr uint16_t kDefaultTlsPort = 5061;

struct Destination {
    std::string host;  // normalised numeric address, or lower-case name
    uint16_t port = 0;  // 0: the URI gave none (a name may then resolve to any port)
    bool numeric = false;
};

std::mutex mtx;
std::deque<Destination> destinations;         // most recent last
std::map<std::string, std::string> failures;  // "address:port" or name -> reason

// The numeric address in sa_ntop's form, or empty when `host` is a name.
std::string numericForm(const std::string& host) {
    struct sa a;
    if (sa_set_str(&a, host.c_str(), 0) != 0) return {};
    char text[64] = "";
    sa_ntop(&a, text, sizeof text);
    return text;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string addressKey(const std::string& ip, uint16_t port) { return ip + ":" + std::to_string(port); }

// libre 1.1.0 opens its SIP TLS connections itself and gives no hook per connection. The
// connection's peer is found through libre's TLS connection object, which is the data of the
// SSL's write BIO (libre's "tcp_send" method); its leading members are checked against the SSL
// before its TCP connection is read, and anything unexpected refuses the connection.
struct LibreTlsConn {
    SSL* ssl;
    void* bioMethod;
    BIO* out;
    BIO* in;
    void* tcpHelper;
    struct tcp_conn* tcp;
};

bool peerOf(SSL* ssl, struct sa* peer) {
    BIO* out = SSL_get_wbio(ssl);
    BIO* in = SSL_get_rbio(ssl);
    if (!out || !in || out == in) return false;
    const char* method = BIO_method_name(out);
    if (!method || std::strcmp(method, "tcp_send") != 0) return false;  // libre's own write BIO
    auto* conn = static_cast<const LibreTlsConn*>(BIO_get_data(out));
    if (!conn || conn->ssl != ssl || conn->out != out || conn->in != in || !conn->tcp) return false;
    return tcp_conn_peer_get(conn->tcp, peer) == 0 && sa_isset(peer, SA_ALL);
}

void refuse(const std::string& peerKey, const std::vector<std::string>& names,
            const std::string& reason) {
    std::string expected;
    for (const auto& n : names) expected += (expected.empty() ? "" : ",") + n;
    SLOG(2, "tls", "server %s refused (expected %s): %s", peerKey.c_str(), expected.c_str(), reason.c_str());
    std::lock_guard<std::mutex> g(mtx);
    failures[peerKey] = reason;
    for (const auto& n : names) failures[n] = reason;
}

// OpenSSL's certificate check for a client connection, with the connection's own names set
// on the check's parameters first.
int certVerify(X509_STORE_CTX* store, void*) {
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    struct sa peer;
    if (!ssl || !peerOf(ssl, &peer)) {
        SLOG(1, "tls", "TLS connection refused: its destination is unknown");
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    char ipText[64] = "";
    sa_ntop(&peer, ipText, sizeof ipText);
    const std::string ip = ipText;
    const uint16_t port = sa_port(&peer);
    const std::vector<std::string> names = tlsExpectedNames(ip, port);

    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store);
    bool set = param != nullptr;
    if (set && names.size() == 1 && names[0] == ip) {
        set = X509_VERIFY_PARAM_set1_host(param, nullptr, 0) == 1 && X509_VERIFY_PARAM_set1_ip_asc(param, ip.c_str()) == 1;
    } else if (set) {
        set = X509_VERIFY_PARAM_set1_ip(param, nullptr, 0) == 1 &&
              X509_VERIFY_PARAM_set1_host(param, names[0].c_str(), 0) == 1;
        for (size_t i = 1; set && i < names.size(); ++i)
            set = X509_VERIFY_PARAM_add1_host(param, names[i].c_str(), 0) == 1;
    }
    if (!set) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        refuse(addressKey(ip, port), names, "TLS certificate verification failed: expected name not set");
        return 0;
    }
    if (X509_verify_cert(store) == 1) return 1;
    refuse(addressKey(ip, port), names,
           std::string("TLS certificate verification failed: ") +
               X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)));
    return 0;
}

}  // namespace

void tlsInstallVerifier(struct ssl_ctx_st* ctx) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, &certVerify, nullptr);
}

void tlsExpectDestination(const std::string& host, uint16_t port) {
    Destination d;
    const std::string ip = numericForm(host);
    d.numeric = !ip.empty();
    d.host = d.numeric ? ip : lower(host);
    d.port = d.numeric && port == 0 ? kDefaultTlsPort : port;
    if (d.host.empty()) return;
    std::lock_guard<std::mutex> g(mtx);
    destinations.erase(std::remove_if(destinations.begin(), destinations.end(),
                                      [&](const Destination& e) {
                                          return e.host == d.host && e.port == d.port && e.numeric == d.numeric;
                                      }),
                       destinations.end());
    destinations.push_back(d);
    while (destinations.size() > kMaxDestinations) destinations.pop_front();
    failures.erase(d.numeric ? addressKey(d.host, d.port) : d.host);
}

std::string tlsFailureFor(const std::string& host, uint16_t port) {
    const std::string ip = numericForm(host);
    const std::string key = ip.empty() ? lower(host) : addressKey(ip, port ? port : kDefaultTlsPort);
    std::lock_guard<std::mutex> g(mtx);
    const auto it = failures.find(key);
    return it == failures.end() ? std::string() : it->second;
}

std::vector<std::string> tlsExpectedNames(const std::string& peerIp, uint16_t peerPort) {
    const std::string ip = numericForm(peerIp);
    std::vector<std::string> names;
    std::lock_guard<std::mutex> g(mtx);
    for (const Destination& d : destinations)
        if (d.numeric && d.host == ip && d.port == peerPort) return {ip};
    for (const Destination& d : destinations)
        if (!d.numeric && (d.port == 0 || d.port == peerPort) &&
            std::find(names.begin(), names.end(), d.host) == names.end())
            names.push_back(d.host);
    if (names.empty()) names.push_back(ip.empty() ? peerIp : ip);
    return names;
}

void tlsVerifyReset() {
    std::lock_guard<std::mutex> g(mtx);
    destinations.clear();
    failures.clear();
}

}  // namespace sipstack
