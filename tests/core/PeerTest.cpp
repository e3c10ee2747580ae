/*
 * Gives each test a fresh service on a private configuration, which is set up before the service
 * is created. start() must come before registering or asking for a port: it connects the recording
 * listener and loads the settings file. Outcomes are then read back from the listener's events,
 * while ports come from the running pjsua2 endpoint.
 */
#include "PeerFixture.h"

#include <pjsua2.hpp>

namespace coretest {

void PeerTest::SetUp() {
    isolateUserConfig(home.path());
    service = createSipService();
}

void PeerTest::TearDown() {
    destroySipService(service);
    service = nullptr;
}

bool PeerTest::start() {
    service->setCallbackListener(&listener);
    return service->initialize(path);
}

SipAccountConfig PeerTest::account(const std::string& user, uint16_t port, const std::string& password) {
    SipAccountConfig a;
    a.server = "127.0.0.1:" + std::to_string(port);
    a.username = user;
    a.password = password;
    a.displayName = user;
    a.transport = "UDP";
    return a;
}

std::string PeerTest::addAndRegister(const SipAccountConfig& cfg, bool expectRegistered) {
    const std::string id = service->addAccount(cfg);
    EXPECT_TRUE(service->registerAccount(id));
    EXPECT_TRUE(listener.waitForEvent("reg", [&](const Event& e) { return e.accountId == id; }))
        << "no registration outcome for " << cfg.username;
    const auto regs = regEvents(id);
    // Only the first report is judged, so later ones for this account do not matter here.
    if (!regs.empty()) EXPECT_EQ(regs.front().flag, expectRegistered) << regs.front().a;
    return id;
}

uint16_t PeerTest::localPort(const std::string& kind) {
    pj::Endpoint& ep = pj::Endpoint::instance();
    for (const int id : ep.transportEnum()) {
        const pj::TransportInfo info = ep.transportGetInfo(id);
        if (info.typeName == kind) {
            const auto colon = info.localName.rfind(':');
            return static_cast<uint16_t>(std::stoi(info.localName.substr(colon + 1)));
        }
    }
    return 0;
}

std::vector<Event> PeerTest::regEvents(const std::string& id) {
    std::vector<Event> out;
    for (const Event& e : listener.events("reg"))
        if (e.accountId == id) out.push_back(e);
    return out;
}

}  // namespace coretest
