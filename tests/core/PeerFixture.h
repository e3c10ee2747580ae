// A SipService with a private settings file and a recording listener, for the tests that talk
// to real peers on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CoreTestUtil.h"
#include "SipService.h"

namespace coretest {

class PeerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // initialize() with the listener set first, as the application does it.
    bool start();
    // An account of user `user` (password secret123 unless given) on 127.0.0.1:port.
    SipAccountConfig account(const std::string& user, uint16_t port, const std::string& password = "secret123");
    // Adds the account and registers it; waits for the registration's outcome.
    std::string addAndRegister(const SipAccountConfig& cfg, bool expectRegistered = true);
    // The local port of the service's first transport of that kind ("UDP", "TCP").
    uint16_t localPort(const std::string& kind = "UDP");
    // Registration reports for one account.
    std::vector<Event> regEvents(const std::string& id);

    TempDir home, dir;
    std::string path = dir.file("vorlane_accounts.json");
    RecordingListener listener;
    SipService* service = nullptr;
};

}  // namespace coretest
