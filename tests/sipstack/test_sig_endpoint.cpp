// Endpoint life cycle, transports and modules' bookkeeping.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "SigTestUtil.h"
#include "pjsua-lib/pjsua.h"

// Exercises pj::Endpoint through its life cycle, its limits and its process-wide state: the single
// instance, a table of eight transports, module ids, the log sink and eight accounts. Each test
// that needs a stack builds its own local Endpoint and ends with libDestroy, because a second live
// Endpoint is refused. Creation, use and destruction follow in that order, and destroying twice or
// starting again afterwards must work. The log test swaps global settings and puts them back at
// its end.
TEST(Endpoint, OneInstanceAndRepeatableDestroy) {
    EXPECT_THROW(pj::Endpoint::instance(), pj::Error);
    pj::Endpoint ep;
    EXPECT_EQ(&pj::Endpoint::instance(), &ep);
    EXPECT_THROW(pj::Endpoint second, pj::Error);
    ep.libCreate();
    EXPECT_THROW(ep.libCreate(), pj::Error);
    ep.libDestroy();
    ep.libDestroy();  // harmless
    EXPECT_EQ(pjsua_get_pjsip_endpt(), nullptr);
    sigtest::startEndpoint(ep);  // usable again after destroy
    EXPECT_NE(pjsua_get_pjsip_endpt(), nullptr);
    ep.libDestroy();
}

TEST(Endpoint, TransportTableOfEight) {
    pj::Endpoint ep;
    sigtest::startEndpoint(ep);  // takes one slot
    pj::TransportConfig bad;
    bad.boundAddress = "not-an-address";
    EXPECT_THROW(ep.transportCreate(pj::PJSIP_TRANSPORT_UDP, bad), pj::Error);  // takes no slot
    pj::TransportConfig noCert;
    noCert.boundAddress = "127.0.0.1";
    noCert.tlsConfig.certFile = "/nonexistent/cert.pem";  // a certificate that cannot be used
    EXPECT_THROW(ep.transportCreate(pj::PJSIP_TRANSPORT_TLS, noCert), pj::Error);
    pj::TransportConfig tc;
    tc.boundAddress = "127.0.0.1";
    for (int i = 1; i < 8; ++i) ep.transportCreate(i % 2 ? pj::PJSIP_TRANSPORT_TCP : pj::PJSIP_TRANSPORT_UDP, tc);
    EXPECT_THROW(ep.transportCreate(pj::PJSIP_TRANSPORT_UDP, tc), pj::Error);
    auto ids = ep.transportEnum();
    ASSERT_EQ(ids.size(), 8u);
    auto info = ep.transportGetInfo(ids[1]);
    EXPECT_EQ(info.typeName, "TCP");
    EXPECT_EQ(info.localName.rfind("127.0.0.1:", 0), 0u);
    EXPECT_NE(info.localName, "127.0.0.1:0");
    EXPECT_THROW(ep.transportGetInfo(99), pj::Error);
    ep.libDestroy();
}

namespace {
int order[4];
int orderCount = 0;
pj_bool_t rxA(pjsip_rx_data*) { order[orderCount++] = 1; return PJ_FALSE; }
pj_bool_t rxB(pjsip_rx_data*) { order[orderCount++] = 2; return PJ_FALSE; }
}  // namespace

TEST(Endpoint, ModulesGetIdsAndLoseThemAtDestroy) {
    pj::Endpoint ep;
    pjsip_module a{}, b{};
    a.name = pj_str(const_cast<char*>("mod-a"));
    // An id of -1 marks a module as unregistered. Registration writes the assigned id into this
    // caller-owned struct, and destroying the library writes -1 back.
    a.id = -1;
    a.priority = 40;
    a.on_rx_request = &rxA;
    b.name = pj_str(const_cast<char*>("mod-b"));
    b.id = -1;
    b.priority = 17;
    b.on_rx_request = &rxB;
    EXPECT_NE(pjsip_endpt_register_module(pjsua_get_pjsip_endpt(), &a), PJ_SUCCESS);  // no endpoint yet
    sigtest::startEndpoint(ep);
    ASSERT_EQ(pjsip_endpt_register_module(pjsua_get_pjsip_endpt(), &a), PJ_SUCCESS);
    ASSERT_EQ(pjsip_endpt_register_module(pjsua_get_pjsip_endpt(), &b), PJ_SUCCESS);
    EXPECT_GE(a.id, 0);
    EXPECT_GE(b.id, 0);
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(pjsip_endpt_register_module(pjsua_get_pjsip_endpt(), &a), PJ_SUCCESS);  // twice
    // The explicit call matters for lifetime: a and b are declared after ep and so leave scope
    // before it, while libDestroy still has to write to both.
    ep.libDestroy();
    EXPECT_EQ(a.id, -1);
    EXPECT_EQ(b.id, -1);
}

namespace {
std::mutex logMutex;
std::vector<std::pair<int, std::string>> logLines;
// Copies exactly len bytes, so it does not rely on a terminator. The lock is needed because the
// second half of the log test calls it from four threads at once.
void captureLog(int level, const char* data, int len) {
    std::lock_guard<std::mutex> g(logMutex);
    logLines.emplace_back(level, std::string(data, static_cast<size_t>(len)));
}
}  // namespace

TEST(Endpoint, LogLinesFilteredAndFormed) {
    pj_log_func* old = pj_log_get_log_func();
    int oldLevel = pj_log_get_level();
    pj_log_set_log_func(&captureLog);
    // Level 3 lets levels 1 to 3 through, so of the three messages below the one at level 4 is
    // dropped and two lines arrive.
    pj_log_set_level(3);
    PJ_LOG(2, ("sender.c", "value %d", 42));
    PJ_LOG(4, ("sender.c", "dropped"));
    // The text already ends in a newline: the stored line must end in one, but not in two.
    pj_log_write(3, "other", "%s", "two\nlines\n");
    {
        std::lock_guard<std::mutex> g(logMutex);
        ASSERT_EQ(logLines.size(), 2u);
        EXPECT_EQ(logLines[0].first, 2);
        EXPECT_EQ(logLines[0].second, "sender.c value 42\n");
        EXPECT_EQ(logLines[1].second.back(), '\n');
        EXPECT_EQ(logLines[1].second.find("\n\n"), std::string::npos);
        // Emptied so that the count after the threaded part starts from zero: 4 threads with 200
        // lines each give 800.
        logLines.clear();
    }
    // from many threads at once: every line whole
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) pj_log_write(1, "thread", "%d-%d", t, i);
        });
    for (auto& th : threads) th.join();
    {
        std::lock_guard<std::mutex> g(logMutex);
        EXPECT_EQ(logLines.size(), 800u);
        for (auto& l : logLines) EXPECT_EQ(l.second.rfind("thread ", 0), 0u);
        logLines.clear();
    }
    // The log function and level belong to the whole process, so later tests would otherwise keep
    // writing into logLines.
    pj_log_set_log_func(old);
    pj_log_set_level(oldLevel);
}

TEST(Endpoint, EightAccountsAtMost) {
    pj::Endpoint ep;
    sigtest::startEndpoint(ep);
    std::vector<std::unique_ptr<pj::Account>> accs;
    for (int i = 0; i < 8; ++i) {
        accs.push_back(std::make_unique<pj::Account>());
        pj::AccountConfig cfg;
        cfg.idUri = "sip:user" + std::to_string(i) + "@127.0.0.1";
        // Without registration on add, creating the accounts needs no registrar.
        cfg.regConfig.registerOnAdd = false;
        accs.back()->create(cfg);
        EXPECT_EQ(pj::Account::lookup(accs.back()->getId()), accs.back().get());
    }
    pj::Account ninth;
    pj::AccountConfig cfg;
    cfg.idUri = "sip:ninth@127.0.0.1";
    // A refused create must leave the object reusable: the same ninth account is created
    // successfully once accs[3] has given up its place.
    EXPECT_THROW(ninth.create(cfg), pj::Error);
    pj::Account bad;
    cfg.idUri = "sip:x@127.0.0.1\r\nX-Injected: 1";
    EXPECT_THROW(bad.create(cfg), pj::Error);
    accs[3]->shutdown();
    EXPECT_FALSE(accs[3]->isValid());
    EXPECT_NO_THROW(ninth.create(sigtest::accountConfig("ninth", "")));  // the freed place
    EXPECT_EQ(pj::Account::lookup(-1), nullptr);
    ep.libDestroy();
    EXPECT_FALSE(accs[0]->isValid());  // the library took every account down
}
