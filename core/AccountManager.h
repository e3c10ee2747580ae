// The registry of SIP accounts: the records, the default account, their store in the
// settings file, and the live registrations (one MyAccount each).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "SipService.h"

class ConfigManager;
class MyAccount;
namespace pj {
class Endpoint;
}

class AccountManager {
public:
    AccountManager(CallbackListener* listener, ConfigManager* configManager, pj::Endpoint* endpoint);
    // Frees every MyAccount made here; the library must be destroyed first.
    ~AccountManager();
    AccountManager(const AccountManager&) = delete;
    AccountManager& operator=(const AccountManager&) = delete;

    // Registry (worker thread).
    std::string addAccount(const SipAccountConfig& cfg);
    void updateAccount(const std::string& id, const SipAccountConfig& cfg);
    void removeAccount(const std::string& id);
    std::vector<SipAccountConfig> getAllAccounts();
    SipAccountConfig getAccount(const std::string& id);
    void setDefaultAccount(const std::string& id);
    std::string getDefaultAccountId();
    void loadFromConfig();
    void saveToConfig();
    static std::string generateUuid();

    // Registration (worker thread).
    bool registerAccount(const std::string& id);
    void deregisterAccount(const std::string& id);
    void deregisterAll();
    void deregisterAndDelete(const std::string& id);
    bool isRegistered(const std::string& id);
    MyAccount* findRegisteredAccount(const std::string& id);
    // Runs on the reporting thread, from MyAccount::onRegState.
    void releaseRegisteredAccount(const std::string& id);

private:
    void log(const std::string& text, int level);
    // Takes the entry out of registeredAccounts (and pendingDeregister when asked); the
    // account that was let go, or null.
    MyAccount* takeLive(const std::string& id, bool clearPending);

    std::map<std::string, SipAccountConfig> accounts;
    std::map<std::string, MyAccount*> registeredAccounts;
    std::set<std::string> pendingDeregister;
    std::string defaultAccountId;
    CallbackListener* listener;
    ConfigManager* configManager;
    pj::Endpoint* endpoint;

    // Serialises registeredAccounts and pendingDeregister between the worker thread and the
    // stack's thread; held for the map and set operations only, never across a call into the
    // stack, the listener or the store.
    std::mutex liveMutex;
    // Every MyAccount ever made here, live or let go; freed with the registry (worker thread).
    std::vector<std::unique_ptr<MyAccount>> ownedAccounts;
};
