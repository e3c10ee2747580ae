// kamailio as registrar (users alice and bob, password secret123, realm 127.0.0.1) and proxy
// for calls between registered users, from peers/kamailio-proxy.cfg (UDP and TCP on port())
// or peers/kamailio-tls.cfg (also TLS on tlsPort(), with a test CA made for it). Runs in a
// temporary directory on free ports; stopped by its pid when the object goes.
//
//   vorlane::test::Kamailio k;            // or Kamailio({.tls = true, .inviteAuth = true})
//   ASSERT_TRUE(k.ok()) << k.error();
//   cfg.regConfig.registrarUri = k.uri("tcp");   // "sip:127.0.0.1:PORT;transport=tcp"
//   k.count("REQ REGISTER")                       // requests seen, from kamailio's log
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Process.h"
#include "TestCa.h"

namespace vorlane::test {

struct KamailioOptions {
    bool tls = false;         // TLS listener on tlsPort() (certificate from a fresh TestCa)
    bool inviteAuth = false;  // -A WITH_INVITE_AUTH: INVITEs are challenged (407)
    std::string certNames;    // with tls: the certificate's names instead of 127.0.0.1/localhost
    bool recordRoute = true;  // false: it adds no Record-Route, in-dialog requests go end to end
    // When set, only this user's TCP and TLS registrations are reached back over the
    // connection they came on; every other client at its registered Contact (its listener).
    std::string reachBackOnly;
};

class Kamailio {
public:
    explicit Kamailio(KamailioOptions options = {});  // starts it and waits until it answers
    ~Kamailio();

    bool ok() const { return running; }
    const std::string& error() const { return why; }
    uint16_t port() const { return sipPort; }     // UDP and TCP
    uint16_t tlsPort() const { return tlsPortNo; }  // 0 without TLS
    // "sip:127.0.0.1:PORT" for "udp"; with ";transport=tcp" / ";transport=tls" otherwise.
    std::string uri(const std::string& transport = "udp") const;
    std::string caFile() const;  // the CA that signed its TLS certificate ("" without TLS)
    // Its server certificate and key (for 127.0.0.1 unless certNames), for peers that need one.
    std::string serverCert() const { return ca ? ca->serverCert() : std::string(); }
    std::string serverKey() const { return ca ? ca->serverKey() : std::string(); }
    std::string dir() const { return tmp.path(); }

    std::string log() const;  // everything it printed
    // Lines of its log that contain `needle` (e.g. "REQ REGISTER", "REQ INVITE").
    int count(const std::string& needle) const;

    void stop();

    Kamailio(const Kamailio&) = delete;
    Kamailio& operator=(const Kamailio&) = delete;

private:
    TempDir tmp{"vorlane-kamailio"};
    std::unique_ptr<TestCa> ca;
    Process proc;
    uint16_t sipPort = 0;
    uint16_t tlsPortNo = 0;
    bool running = false;
    std::string why;
};

}  // namespace vorlane::test
