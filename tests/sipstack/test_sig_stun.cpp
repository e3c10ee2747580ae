// natUpdateStunServers against coturn: resolved and checked servers, and failure when none answers.
#include <gtest/gtest.h>

#include "Coturn.h"
#include "FreePort.h"
#include "SigTestUtil.h"

// Gives natUpdateStunServers lists that mix a live coturn with a port where nothing listens.
// Passing true makes the call wait for the outcome, so failure surfaces as pj::Error.
class Stun : public ::testing::Test {
protected:
    void SetUp() override { sigtest::startEndpoint(ep); }
    void TearDown() override { ep.libDestroy(); }
    pj::Endpoint ep;
};

TEST_F(Stun, AnsweringServerAccepted) {
    vorlane::test::Coturn turn;
    ASSERT_TRUE(turn.ok()) << turn.error();
    std::string silent = "127.0.0.1:" + std::to_string(vorlane::test::freePort());
    EXPECT_NO_THROW(ep.natUpdateStunServers({turn.address()}, true));
    // The silent server comes first and the live one is wrapped in blanks, so the call must get
    // past a failure and trim its entries.
    EXPECT_NO_THROW(ep.natUpdateStunServers({silent, " " + turn.address() + "\t"}, true));  // one of two answers
}

TEST_F(Stun, NoServerAnswersThrows) {
    std::string silent = "127.0.0.1:" + std::to_string(vorlane::test::freePort());
    EXPECT_THROW(ep.natUpdateStunServers({silent}, true), pj::Error);
    EXPECT_THROW(ep.natUpdateStunServers({}, true), pj::Error);
    EXPECT_THROW(ep.natUpdateStunServers({"", "  "}, true), pj::Error);
}
