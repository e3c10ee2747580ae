// TCP and TLS accounts against kamailio (registrar and proxy) with baresip as the callee: the
// account's transport carries every request, and each TLS server is verified against its own
// name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include <pjsua2.hpp>

#include "Baresip.h"
#include "Kamailio.h"
#include "PeerFixture.h"

using coretest::Event;
using vorlane::test::Baresip;
using vorlane::test::Kamailio;

namespace {

void quietWriter(int, const char*, int) {}

struct Request {
    std::string method, port, proto;
};

// The requests kamailio received, from its log line "REQ <method> from <ip>:<port> proto=<p>
// ... callid=<id>", leaving out the fixture's own start-up probes.
std::vector<Request> received(const Kamailio& k) {
    static const std::regex line(R"(REQ (\S+) from 127\.0\.0\.1:(\d+) proto=(\w+) .*callid=(\S*))");
    std::vector<Request> out;
    std::istringstream in(k.log());
    std::string text;
    std::smatch m;
    while (std::getline(in, text))
        if (std::regex_search(text, m, line) && m[4].str().rfind("probe-", 0) != 0) out.push_back({m[1], m[2], m[3]});
    return out;
}

std::string listed(const std::vector<Request>& list) {
    std::string out;
    for (const Request& r : list) out += r.method + "/" + r.proto + " ";
    return out;
}

int count(const std::vector<Request>& list, const std::string& method, const std::string& proto) {
    int n = 0;
    for (const Request& r : list) n += r.method == method && r.proto == proto;
    return n;
}

class Transports : public coretest::PeerTest {
protected:
    void SetUp() override {
        PeerTest::SetUp();
        setSipLogWriter(&quietWriter);
    }
    void TearDown() override {
        PeerTest::TearDown();
        setSipLogWriter(nullptr);
        ::unsetenv("SSL_CERT_FILE");
    }
    SipAccountConfig account(const std::string& user, uint16_t port, const std::string& transport) {
        SipAccountConfig a = PeerTest::account(user, port);
        a.transport = transport;
        return a;
    }
    bool waitState(int callId, const std::string& state) {
        return listener.waitForEvent("state", [&](const Event& e) { return e.callId == callId && e.a == state; });
    }
    const Event* regOutcome(const std::string& id) {
        for (const Event& e : listener.events("reg"))
            if (e.accountId == id) {
                last = e;
                return &last;
            }
        return nullptr;
    }
    Event last;
};

}  // namespace

// An account whose server names only host:port registers, calls through the proxy (INVITE,
// ACK, re-INVITE for hold, BYE), ends a call it took, and unregisters over its own transport;
// nothing of it goes over UDP, where only baresip talks to kamailio.
TEST_F(Transports, TcpAndTlsAccountsCarryAllTheirRequests) {
    Kamailio k({.tls = true});
    ASSERT_TRUE(k.ok()) << k.error();
    Baresip bob({.user = "bob", .autoAnswer = true, .registrar = k.uri()});
    ASSERT_TRUE(bob.ok()) << bob.error();
    ::setenv("SSL_CERT_FILE", k.caFile().c_str(), 1);
    ASSERT_TRUE(start());

    struct Case {
        const char* transport;
        uint16_t port;
        const char* proto;
    };
    const Case cases[] = {{"TCP", k.port(), "tcp"}, {"TLS", k.tlsPort(), "tls"}};
    int calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transport);
        listener.clear();
        const std::string id = addAndRegister(account("alice", c.port, c.transport));
        ASSERT_TRUE(service->isRegistered(id));
        EXPECT_EQ(service->getAccount(id).server, "127.0.0.1:" + std::to_string(c.port)) << "the record is kept as typed";
        EXPECT_EQ(coretest::readFile(path).find("transport="), std::string::npos) << "and so is the settings file";

        // the dial page's URI: "sip:" + number + "@" + dial server
        const std::string target = "sip:bob@127.0.0.1:" + std::to_string(c.port);
        const int call = service->makeCall(target, id);
        ASSERT_GE(call, 0);
        EXPECT_TRUE(listener.hasLog("[SipService] makeCall: uri=" + target + " account=" + id, 4));
        ASSERT_TRUE(waitState(call, "CONNECTED"));
        ASSERT_TRUE(bob.waitEvent("CALL_ESTABLISHED", 10000, calls));
        EXPECT_TRUE(service->holdCall(call));
        EXPECT_TRUE(coretest::waitUntil([&] {
            pj::Call* found = pj::Call::lookup(call);
            if (!found) return false;
            const auto info = found->getInfo();
            return !info.media.empty() && info.media[0].status == pj::PJSUA_CALL_MEDIA_LOCAL_HOLD;
        }));
        EXPECT_TRUE(service->hangupCall(call));
        EXPECT_TRUE(waitState(call, "DISCONNECTED"));
        EXPECT_TRUE(bob.waitEvent("CALL_CLOSED", 10000, calls));
        ++calls;

        // bob calls the account through the proxy; the account answers and hangs up
        listener.clear();
        ASSERT_TRUE(bob.dial("sip:alice@127.0.0.1:" + std::to_string(k.port())));
        ASSERT_TRUE(listener.waitForEvent("incoming", [&](const Event& e) { return e.accountId == id; }));
        const int in = listener.events("incoming")[0].callId;
        EXPECT_TRUE(service->answerCall(in));
        ASSERT_TRUE(waitState(in, "CONNECTED"));
        ASSERT_TRUE(bob.waitEvent("CALL_ESTABLISHED", 10000, calls));
        EXPECT_TRUE(service->hangupCall(in));
        EXPECT_TRUE(waitState(in, "DISCONNECTED"));
        EXPECT_TRUE(bob.waitEvent("CALL_CLOSED", 10000, calls));
        ++calls;

        service->deregisterAccount(id);
        EXPECT_TRUE(coretest::waitUntil([&] { return !service->isRegistered(id); }));

        const auto seen = received(k);
        EXPECT_GE(count(seen, "REGISTER", c.proto), 2) << listed(seen);  // registration and its removal
        EXPECT_GE(count(seen, "INVITE", c.proto), 2) << listed(seen);    // the call and the hold
        EXPECT_GE(count(seen, "ACK", c.proto), 2) << listed(seen);
        EXPECT_EQ(count(seen, "BYE", c.proto), 2) << listed(seen);       // ending either call
    }
    const std::string bobPort = std::to_string(bob.sipPort());
    for (const Request& r : received(k))
        if (r.proto == "udp") EXPECT_EQ(r.port, bobPort) << r.method << " over UDP from port " << r.port;
}

// Two TLS servers registered with at once: each connection is checked against the name of its
// own destination, so the server whose certificate names another host is refused, and the
// other registers.
TEST_F(Transports, TwoTlsServersAtOnceEachVerifiedAgainstItsOwnName) {
    Kamailio good({.tls = true});
    ASSERT_TRUE(good.ok()) << good.error();
    Kamailio other({.tls = true, .certNames = "DNS:elsewhere.invalid"});
    ASSERT_TRUE(other.ok()) << other.error();
    const std::string cas = dir.file("cas.pem");
    coretest::writeFile(cas, coretest::readFile(good.caFile()) + coretest::readFile(other.caFile()));
    ::setenv("SSL_CERT_FILE", cas.c_str(), 1);  // both servers' issuers are trusted
    ASSERT_TRUE(start());

    const std::string refused = service->addAccount(account("bob", other.tlsPort(), "TLS"));
    const std::string accepted = service->addAccount(account("alice", good.tlsPort(), "TLS"));
    ASSERT_TRUE(service->registerAccount(refused));
    ASSERT_TRUE(service->registerAccount(accepted));
    ASSERT_TRUE(coretest::waitUntil([&] { return regOutcome(refused) && regOutcome(accepted); }, 20000));

    ASSERT_TRUE(regOutcome(accepted));
    EXPECT_TRUE(last.flag) << last.a;
    EXPECT_GE(count(received(good), "REGISTER", "tls"), 1);

    ASSERT_TRUE(regOutcome(refused));
    EXPECT_FALSE(last.flag);
    EXPECT_NE(last.a.find("mismatch"), std::string::npos) << last.a;
    EXPECT_TRUE(received(other).empty()) << listed(received(other));
    EXPECT_TRUE(coretest::waitUntil([&] { return !service->isRegistered(refused); }));
    EXPECT_TRUE(service->isRegistered(accepted));
}

// Through a proxy that adds no Record-Route, a TCP account's calls both ways stay up with
// media and end from either side: the ACK and BYE of the other end reach the account at the
// TCP listener its Contact names, not at the port of the connection it opened.
TEST_F(Transports, TcpCallsBothWaysWithoutRecordRouting) {
    Kamailio k({.recordRoute = false, .reachBackOnly = "alice"});  // baresip is reached at its listener
    ASSERT_TRUE(k.ok()) << k.error();
    Baresip bob({.user = "bob", .autoAnswer = true, .registrar = k.uri("tcp")});
    ASSERT_TRUE(bob.ok()) << bob.error();
    ASSERT_TRUE(start());
    const std::string id = addAndRegister(account("alice", k.port(), "TCP"));
    const auto mediaBothWays = [](int call) {
        return coretest::waitUntil([&] {
            pj::Call* found = pj::Call::lookup(call);
            if (!found || !found->hasMedia()) return false;
            const auto st = found->getStreamStat(0);
            return st.rtcp.txStat.pkt > 20u && st.rtcp.rxStat.pkt > 20u;
        }, 15000);
    };

    // the account calls; baresip hangs up
    const int out = service->makeCall("sip:bob@127.0.0.1:" + std::to_string(k.port()), id);
    ASSERT_GE(out, 0);
    ASSERT_TRUE(waitState(out, "CONNECTED"));
    ASSERT_TRUE(bob.waitEvent("CALL_ESTABLISHED", 10000));
    EXPECT_TRUE(mediaBothWays(out));
    EXPECT_TRUE(bob.hangup());
    EXPECT_TRUE(waitState(out, "DISCONNECTED"));

    // baresip calls; the account answers and hangs up
    listener.clear();
    ASSERT_TRUE(bob.dial("sip:alice@127.0.0.1:" + std::to_string(k.port()) + ";transport=tcp"));
    ASSERT_TRUE(listener.waitForEvent("incoming", [&](const Event& e) { return e.accountId == id; }));
    const int in = listener.events("incoming")[0].callId;
    EXPECT_TRUE(service->answerCall(in));
    ASSERT_TRUE(waitState(in, "CONNECTED"));
    ASSERT_TRUE(bob.waitEvent("CALL_ESTABLISHED", 10000, 1));
    EXPECT_TRUE(mediaBothWays(in));
    EXPECT_TRUE(service->hangupCall(in));
    EXPECT_TRUE(waitState(in, "DISCONNECTED"));
    EXPECT_TRUE(bob.waitEvent("CALL_CLOSED", 10000, 1));
    EXPECT_EQ(count(received(k), "BYE", "tcp"), 0) << "in-dialog requests went end to end";
}
