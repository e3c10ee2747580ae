// The core's facade: owns the stack's endpoint, the account registry and the accounts store.
#pragma once

#include <string>
#include <vector>

#include "SipService.h"

class AccountManager;
class ConfigManager;
namespace pj {
class Endpoint;
}

class SipServiceImpl : public SipService, public AudioRouteManager {
public:
    SipServiceImpl() = default;
    ~SipServiceImpl() override;
    SipServiceImpl(const SipServiceImpl&) = delete;
    SipServiceImpl& operator=(const SipServiceImpl&) = delete;

    bool initialize(const std::string& configPath) override;
    void shutdown() override;

    std::string addAccount(const SipAccountConfig& config) override;
    void updateAccount(const std::string& accountId, const SipAccountConfig& config) override;
    void removeAccount(const std::string& accountId) override;
    std::vector<SipAccountConfig> getAllAccounts() override;
    SipAccountConfig getAccount(const std::string& accountId) override;
    bool registerAccount(const std::string& accountId) override;
    void deregisterAccount(const std::string& accountId) override;
    bool isRegistered(const std::string& accountId) override;
    void deregisterAll() override;
    void setDefaultAccount(const std::string& accountId) override;
    std::string getDefaultAccountId() override;

    int makeCall(const std::string& uri, const std::string& accountId) override;
    int makeCall(const std::string& uri) override;
    bool answerCall(int callId) override;
    bool sendRinging(int callId) override;
    bool hangupCall(int callId) override;
    bool holdCall(int callId) override;
    bool unholdCall(int callId) override;
    bool muteCall(int callId, bool mute) override;

    void setCallbackListener(CallbackListener* listener) override;

    void setAudioRoute(int route) override;
    void onAudioFocusChanged(bool gained) override;
    int getAudioRoute() override;

    // Read by the NOTIFY module's trampoline on the stack's thread.
    CallbackListener* currentListener() const { return listener; }

private:
    void log(const std::string& text, int level);
    void shutdownNow();
    // Destroys the library, then frees the calls, the managers and the endpoint: the end of
    // shutdown, and the clean-up after a failed initialize so that a later one starts afresh.
    void tearDown();

    pj::Endpoint* endpoint = nullptr;
    AccountManager* accountManager = nullptr;
    ConfigManager* configManager = nullptr;
    CallbackListener* listener = nullptr;
    int audioRoute = 2;
    bool initialized = false;
};
