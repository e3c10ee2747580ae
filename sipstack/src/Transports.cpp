// Transport table over libre's SIP transports. libre sends each request over the first
// transport of the kind its URI asks for; the table records what was opened.
#include "Transports.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "Log.h"
#include "Re.h"
#include "Stack.h"
#include "StackLock.h"
#include "TlsVerify.h"
#include "sipstack/Error.hpp"

namespace sipstack {
namespace {

constexpr int kMaxTransports = PJSIP_MAX_TRANSPORTS;

TransportEntry* table() { return stack().transports.entry; }

const char* typeName(pj::pjsip_transport_type_e t) {
    switch (t) {
        case pj::PJSIP_TRANSPORT_UDP: return "UDP";
        case pj::PJSIP_TRANSPORT_TCP: return "TCP";
        case pj::PJSIP_TRANSPORT_TLS: return "TLS";
        default: return "?";
    }
}

std::string saText(const struct sa* a) {
    char ip[64] = "";
    sa_ntop(a, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(sa_port(a));
}

// A free local port of the socket kind, found by binding port 0 once.
uint16_t pickPort(const struct sa* addr, bool stream) {
    // UDP and TCP ports are separate number spaces, so the probe uses the same kind of socket as
    // the transport that will take the port.
    int fd = socket(sa_af(addr), stream ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    struct sa a = *addr;
    sa_set_port(&a, 0);
    uint16_t port = 0;
    if (bind(fd, &a.u.sa, a.len) == 0) {
        struct sa got;
        sa_init(&got, sa_af(addr));
        socklen_t len = sizeof got.u;
        // The port sits at the same offset in IPv4 and IPv6 socket addresses, so reading it
        // through `in` serves both families.
        if (getsockname(fd, &got.u.sa, &len) == 0) port = ntohs(got.u.in.sin_port);
    }
    // Closed before returning, since libre must bind the same port itself; a socket left open here
    // would make that fail.
    close(fd);
    return port;
}

// Connections that peers open to our listener are asked for no certificate of theirs: the
// context's verification is for the servers we connect to.
int serverSide(SSL* ssl, int* alert, void* arg) {
    (void)alert;
    (void)arg;
    // Changes this one connection, not the shared context, so the connections we open keep the
    // mode that makeTls set.
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    return SSL_CLIENT_HELLO_SUCCESS;
}

// The TLS context of a transport: a client that verifies servers and, with a certificate of
// its own, a server for the peers that connect to its listener. `why` tells a failure.
struct tls* makeTls(const pj::TlsConfig& cfg, std::string& why) {
    // The caller owns the context returned; null means failure, with `why` filled in. The failure
    // paths after tls_alloc drop the context through mem_deref, which returns null and so doubles
    // as the return value.
    struct tls* tls = nullptr;
    why = "TLS context could not be made";
    if (tls_alloc(&tls, TLS_METHOD_SSLV23, nullptr, nullptr)) return nullptr;
    SSL_CTX* ctx = static_cast<SSL_CTX*>(tls_openssl_context(tls));
    if (!ctx) return static_cast<struct tls*>(mem_deref(tls));
    if (!cfg.certFile.empty()) {
        // With no key file named, the key is read from the certificate's own PEM file. A key that
        // does not belong to the certificate is caught below, before any handshake.
        const std::string& key = cfg.privKeyFile.empty() ? cfg.certFile : cfg.privKeyFile;
        if (SSL_CTX_use_certificate_chain_file(ctx, cfg.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1) {
            why = "TLS certificate " + cfg.certFile + " or its key not usable";
            return static_cast<struct tls*>(mem_deref(tls));
        }
        SSL_CTX_set_client_hello_cb(ctx, &serverSide, nullptr);
    }
    if (!cfg.CaListFile.empty()) {
        if (SSL_CTX_load_verify_locations(ctx, cfg.CaListFile.c_str(), nullptr) != 1)
            SLOG(2, "tls", "CA file %s not loaded", cfg.CaListFile.c_str());
    } else {
        // the system's store; honours SSL_CERT_FILE and SSL_CERT_DIR
        SSL_CTX_set_default_verify_paths(ctx);
    }
    if (cfg.verifyServer) tlsInstallVerifier(ctx);
    else SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return tls;
}

}  // namespace

// Checks, then opens, then records: the slot is marked used only once libre has opened the
// transport, so a throw at an earlier step leaves the table as it was. The lock is held
// throughout, and its destructor releases it on a throw too.
pj::TransportId transportAdd(pj::pjsip_transport_type_e type, const pj::TransportConfig& cfg) {
    StackLock lock;
    const char* title = "Endpoint::transportCreate()";
    if (!stackReady()) PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "library not initialised");
    if (type != pj::PJSIP_TRANSPORT_UDP && type != pj::PJSIP_TRANSPORT_TCP &&
        type != pj::PJSIP_TRANSPORT_TLS)
        PJSUA2_RAISE_ERROR(PJ_EINVAL, title, "unsupported transport type");
    int slot = -1;
    for (int i = 0; i < kMaxTransports; ++i)
        if (!table()[i].used) { slot = i; break; }
    if (slot < 0) PJSUA2_RAISE_ERROR(PJ_ETOOMANY, title, "transport table full");

    struct sa laddr;
    if (!cfg.boundAddress.empty()) {
        if (sa_set_str(&laddr, cfg.boundAddress.c_str(), 0))
            PJSUA2_RAISE_ERROR(PJ_EINVAL, title, "bound address is not a numeric address");
    } else if (net_default_source_addr_get(AF_INET, &laddr) || sa_is_any(&laddr)) {
        // With no default source address, or only the wildcard one, loopback gives the table a
        // concrete address that localAddress can hand out.
        sa_set_str(&laddr, "127.0.0.1", 0);
    }
    bool stream = type != pj::PJSIP_TRANSPORT_UDP;
    // A port of 0 asks for a free one. It is picked before libre opens the transport, so `laddr`
    // holds the real number that transportInfo and localAddress later read.
    uint16_t port = cfg.port ? static_cast<uint16_t>(cfg.port) : pickPort(&laddr, stream);
    if (!port) PJSUA2_RAISE_ERROR(PJ_EUNKNOWN, title, "no free local port");
    sa_set_port(&laddr, port);

    int err = 0;
    struct tls* tls = nullptr;
    switch (type) {
        case pj::PJSIP_TRANSPORT_UDP: err = sip_transp_add(stack().sip, SIP_TRANSP_UDP, &laddr); break;
        case pj::PJSIP_TRANSPORT_TCP: err = sip_transp_add(stack().sip, SIP_TRANSP_TCP, &laddr); break;
        default: {
            std::string why;
            tls = makeTls(cfg.tlsConfig, why);
            if (!tls) PJSUA2_RAISE_ERROR(PJ_EUNKNOWN, title, why);
            err = sip_transp_add(stack().sip, SIP_TRANSP_TLS, &laddr, tls);
            break;
        }
    }
    if (err) {
        // No table entry owns the context yet, so it is released here. For UDP and TCP `tls` is
        // still null, which mem_deref ignores.
        mem_deref(tls);
        PJSUA2_RAISE_ERROR(PJ_EUNKNOWN, title,
                           std::string("cannot open ") + typeName(type) + " on " + saText(&laddr) +
                               ": " + strerror(err));
    }
    table()[slot].used = true;
    table()[slot].type = type;
    table()[slot].laddr = laddr;
    table()[slot].tls = tls;
    table()[slot].accepts = type != pj::PJSIP_TRANSPORT_TLS || !cfg.tlsConfig.certFile.empty();
    SLOG(4, "transport", "%s transport %d on %s%s", typeName(type), slot, saText(&laddr).c_str(),
         table()[slot].accepts ? "" : " (no certificate: its listener completes no handshake)");
    return slot;
}

pj::IntVector transportIds() {
    pj::IntVector ids;
    for (int i = 0; i < kMaxTransports; ++i)
        if (table()[i].used) ids.push_back(i);
    return ids;
}

pj::TransportInfo transportInfo(pj::TransportId id) {
    if (id < 0 || id >= kMaxTransports || !table()[id].used)
        PJSUA2_RAISE_ERROR(PJ_EINVAL, "Endpoint::transportGetInfo()", "no such transport");
    pj::TransportInfo info;
    info.id = id;
    info.type = table()[id].type;
    info.typeName = typeName(table()[id].type);
    info.localName = saText(&table()[id].laddr);
    return info;
}

// Counts a TLS transport without a certificate too, which acceptingAddress leaves out.
bool haveTransport(pj::pjsip_transport_type_e type) {
    for (auto& e : stack().transports.entry)
        if (e.used && e.type == type) return true;
    return false;
}

void transportsReset() {
    for (auto& e : stack().transports.entry) {
        // Released before the entry is overwritten, since the pointer is lost with it. The fresh
        // entry has a null `tls`, so a second reset finds nothing to release.
        mem_deref(e.tls);
        e = TransportEntry{};
    }
    tlsVerifyReset();
}

bool localAddress(struct sa* out) {
    // Two passes, so a UDP transport wins wherever it sits: with TCP in slot 0 and UDP in slot 1,
    // slot 1 is used. With an empty table `out` is left untouched.
    for (auto& e : stack().transports.entry)
        if (e.used && e.type == pj::PJSIP_TRANSPORT_UDP) { *out = e.laddr; return true; }
    for (auto& e : stack().transports.entry)
        if (e.used) { *out = e.laddr; return true; }
    return false;
}

bool acceptingAddress(pj::pjsip_transport_type_e type, struct sa* out) {
    // UDP is turned away although its entries have `accepts` set: the answer is for
    // connection-based transports only.
    if (type != pj::PJSIP_TRANSPORT_TCP && type != pj::PJSIP_TRANSPORT_TLS) return false;
    for (auto& e : stack().transports.entry)
        if (e.used && e.type == type && e.accepts) { *out = e.laddr; return true; }
    return false;
}

}  // namespace sipstack
