// Endpoint life cycle, transports and modules' bookkeeping.
#include <gtest/gtest.h>

#include "SigTestUtil.h"
#include "pjsua-lib/pjsua.h"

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
    ep.libDestroy();
    EXPECT_EQ(a.id, -1);
    EXPECT_EQ(b.id, -1);
}
