// Registration against kamailio over UDP, TCP and TLS: success, refresh, unregistration,
// wrong password, unreachable registrar, refused certificate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "FreePort.h"
#include "Kamailio.h"
#include "SigTestUtil.h"
#include "WaitUntil.h"

using namespace std::chrono_literals;
using sigtest::RecordingAccount;

namespace {

// Registers accounts with a kamailio started by each test that needs one, and judges the result
// from both ends. RecordingAccount collects the registration reports, which waitReports returns as
// a growing list, so index 0 is the first outcome and index 1 the next. The server side is checked
// by counting the REGISTER requests kamailio logged. For TLS, SSL_CERT_FILE has to be set before
// the TLS transport is created, and being process-wide it is unset again afterwards.
class Registration : public ::testing::Test {
protected:
    void SetUp() override { sigtest::startEndpoint(ep); }
    void TearDown() override { ep.libDestroy(); }
    pj::Endpoint ep;
};

class RegistrationTransports : public Registration, public ::testing::WithParamInterface<const char*> {};

}  // namespace

// Runs once per transport name. UDP uses the transport startEndpoint already made, while TCP and
// TLS add their own before the account is created and starts to register.
TEST_P(RegistrationTransports, RegistersAndUnregisters) {
    std::string tp = GetParam();
    vorlane::test::Kamailio k({tp == "tls"});
    ASSERT_TRUE(k.ok()) << k.error();
    if (tp == "tls") setenv("SSL_CERT_FILE", k.caFile().c_str(), 1);
    if (tp != "udp") {
        pj::TransportConfig tc;
        tc.boundAddress = "127.0.0.1";
        ep.transportCreate(tp == "tcp" ? pj::PJSIP_TRANSPORT_TCP : pj::PJSIP_TRANSPORT_TLS, tc);
    }
    RecordingAccount acc;
    acc.create(sigtest::accountConfig("alice", k.uri(tp)));
    auto r = acc.waitReports(1, 10000);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 200) << r[0].reason;
    EXPECT_GT(r[0].expiration, 0u);
    EXPECT_LE(r[0].expiration, 300u);
    EXPECT_TRUE(acc.getInfo().regIsActive);

    acc.setRegistration(false);
    // The count covers all reports so far, so 2 means one more after the registration.
    r = acc.waitReports(2, 10000);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].code, 200) << r[1].reason;
    // Unregistering also ends in 200, so the code alone does not tell the two apart; an expiration
    // of 0 does.
    EXPECT_EQ(r[1].expiration, 0u);
    EXPECT_FALSE(acc.getInfo().regIsActive);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(acc.all().size(), 2u);  // no further reports, no re-registration
    if (tp == "tls") unsetenv("SSL_CERT_FILE");
}

INSTANTIATE_TEST_SUITE_P(Kamailio, RegistrationTransports, ::testing::Values("udp", "tcp", "tls"));

TEST_F(Registration, RefreshesBeforeExpiry) {
    vorlane::test::Kamailio k;
    ASSERT_TRUE(k.ok()) << k.error();
    RecordingAccount acc;
    acc.create(sigtest::accountConfig("bob", k.uri(), "secret123", 10));  // kamailio's minimum
    // With a lifetime of 10 seconds, a second report inside the 15-second wait has to come from a
    // refresh. Its expiration above 0 rules out an unregistration.
    auto r = acc.waitReports(2, 15000);
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[0].code, 200);
    EXPECT_EQ(r[1].code, 200);
    EXPECT_GT(r[1].expiration, 0u);
}

TEST_F(Registration, WrongPasswordReportedOnce) {
    vorlane::test::Kamailio k;
    ASSERT_TRUE(k.ok()) << k.error();
    RecordingAccount acc;
    acc.create(sigtest::accountConfig("alice", k.uri(), "wrong"));
    auto r = acc.waitReports(1, 10000);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 401);
    EXPECT_EQ(r[0].expiration, 0u);
    // Leaves time for an unwanted retry to show up. Wrong credentials must yield one final report
    // and not a loop of attempts.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(acc.all().size(), 1u);
    EXPECT_LE(k.count("REQ REGISTER"), 2);  // the first request and one answer to the challenge
    EXPECT_FALSE(acc.getInfo().regIsActive);
}

TEST_F(Registration, UnreachableRegistrarTimesOut) {
    uint16_t silent = vorlane::test::freePort();  // nothing listens there
    RecordingAccount acc;
    acc.create(sigtest::accountConfig("alice", "sip:127.0.0.1:" + std::to_string(silent)));
    // SIP's standard timers give up on an unanswered request after 64 × 500 ms = 32 s, and the
    // wait must be longer than that to see the 408.
    auto r = acc.waitReports(1, 40000);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 408) << r[0].reason;
    EXPECT_EQ(r[0].expiration, 0u);
}

TEST_F(Registration, UnverifiedTlsServerGetsNoRegister) {
    vorlane::test::Kamailio k({true});
    ASSERT_TRUE(k.ok()) << k.error();
    unsetenv("SSL_CERT_FILE");
    setenv("SSL_CERT_FILE", "/nonexistent-ca.pem", 1);  // the test CA is not trusted
    pj::TransportConfig tc;
    tc.boundAddress = "127.0.0.1";
    ep.transportCreate(pj::PJSIP_TRANSPORT_TLS, tc);
    // Unset straight after creation and before the account connects: the transport takes its CA
    // setting when it is created. The missing file does not stop the creation; the refusal comes
    // with the connection.
    unsetenv("SSL_CERT_FILE");
    RecordingAccount acc;
    acc.create(sigtest::accountConfig("alice", k.uri("tls")));
    auto r = acc.waitReports(1, 40000);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0].code, 200);
    EXPECT_NE(r[0].reason.find("certificate"), std::string::npos) << r[0].reason;
    // The handshake has to fail before any SIP is sent, so the server must not have logged a
    // single REGISTER.
    EXPECT_EQ(k.count("REQ REGISTER"), 0);
}

TEST_F(Registration, ShutdownUnregisters) {
    vorlane::test::Kamailio k;
    ASSERT_TRUE(k.ok()) << k.error();
    {
        RecordingAccount acc;
        acc.create(sigtest::accountConfig("alice", k.uri()));
        ASSERT_EQ(acc.waitReports(1, 10000).at(0).code, 200);
        acc.shutdown();
        EXPECT_FALSE(acc.isValid());
        EXPECT_EQ(pj::Account::lookup(0), nullptr);
    }
    // Registering takes two requests, the first and the answer to the challenge, so a third one
    // shows the unregistration. It is polled for because the request may reach the server after
    // shutdown has returned.
    EXPECT_TRUE(vorlane::test::waitUntil([&] { return k.count("REQ REGISTER") >= 3; }, 3000));
}
