/*
 * Keeps the account records in a map keyed by id, picks the default among them and stores the
 * whole set through the ConfigManager after a change. Adding, updating, removing or choosing a
 * default alters the map first, then saves and tells the listener, whose calls run on the caller's
 * thread. Loading fills the map, settles the default and passes each record marked autoRegister to
 * registerAccount. The records have no lock of their own, so these methods must stay on one
 * thread.
 */
#include "AccountManager.h"

#include <mutex>
#include <random>

#include "ConfigManager.h"
#include "MyAccount.h"

AccountManager::AccountManager(CallbackListener* listener, ConfigManager* configManager,
                               pj::Endpoint* endpoint)
    : listener(listener), configManager(configManager), endpoint(endpoint) {}

// Defined here, where MyAccount is a complete type, because destroying the unique_ptr elements of
// ownedAccounts needs its definition.
AccountManager::~AccountManager() = default;

void AccountManager::log(const std::string& text, int level) {
    if (listener) listener->onLog(text, level);
}

std::string AccountManager::addAccount(const SipAccountConfig& cfg) {
    SipAccountConfig copy = cfg;
    // Any id the caller supplied is replaced. The record is only stored and marked for the next
    // load; registering it now takes a separate registerAccount call.
    copy.accountId = generateUuid();
    copy.autoRegister = true;
    const std::string id = copy.accountId;
    accounts[id] = copy;
    if (defaultAccountId.empty()) defaultAccountId = id;
    saveToConfig();
    if (listener) {
        listener->onAccountAdded(id);
        listener->onDefaultAccountChanged(defaultAccountId);
    }
    return id;
}

void AccountManager::updateAccount(const std::string& id, const SipAccountConfig& cfg) {
    const auto it = accounts.find(id);
    if (it == accounts.end()) return;
    it->second = cfg;
    // The map key wins over the id inside cfg, so key and record cannot disagree. A live
    // registration keeps its old settings, since registerAccount returns early while the id is
    // live.
    it->second.accountId = id;
    saveToConfig();
    if (listener) listener->onAccountUpdated(id);
}

void AccountManager::removeAccount(const std::string& id) {
    // Runs while the record still exists, so the listener sees an update for this id before its
    // removal.
    if (isRegistered(id)) deregisterAccount(id);
    accounts.erase(id);
    if (defaultAccountId == id) {
        // The replacement is the lowest id in string order, not the oldest account; with no
        // accounts left the default becomes empty.
        defaultAccountId = accounts.empty() ? std::string() : accounts.begin()->first;
        if (listener) listener->onDefaultAccountChanged(defaultAccountId);
    }
    saveToConfig();
    if (listener) listener->onAccountRemoved(id);
}

std::vector<SipAccountConfig> AccountManager::getAllAccounts() {
    std::vector<SipAccountConfig> list;
    list.reserve(accounts.size());
    for (const auto& entry : accounts) list.push_back(entry.second);
    return list;
}

SipAccountConfig AccountManager::getAccount(const std::string& id) {
    const auto it = accounts.find(id);
    return it == accounts.end() ? SipAccountConfig() : it->second;
}

void AccountManager::setDefaultAccount(const std::string& id) {
    if (accounts.count(id) == 0 || id == defaultAccountId) return;
    defaultAccountId = id;
    saveToConfig();
    if (listener) listener->onDefaultAccountChanged(id);
}

std::string AccountManager::getDefaultAccountId() {
    return defaultAccountId;
}

void AccountManager::loadFromConfig() {
    if (!configManager) return;
    std::vector<SipAccountConfig> loaded;
    std::string storedDefault;
    if (!configManager->loadAccounts(loaded, storedDefault)) return;
    for (SipAccountConfig& record : loaded) {
        const std::string id = record.accountId;
        accounts[id] = std::move(record);
    }
    // A stored default that names no loaded record falls back to the first id in the map.
    if (!storedDefault.empty() && accounts.count(storedDefault))
        defaultAccountId = storedDefault;
    else if (!accounts.empty())
        defaultAccountId = accounts.begin()->first;

    std::vector<std::string> automatic;
    for (const auto& entry : accounts)
        if (entry.second.autoRegister) automatic.push_back(entry.first);
    // A failed registration leaves autoRegister set, so the next load tries that account again.
    for (const std::string& id : automatic) registerAccount(id);
}

void AccountManager::saveToConfig() {
    if (!configManager) return;
    // The registry stays as changed; the user is told that the change will not outlast the run.
    if (!configManager->saveAccounts(getAllAccounts(), defaultAccountId) && listener)
        listener->onSettingsSaveFailed(configManager->lastSaveError());
}

// Builds a random version 4 UUID of 36 characters, xxxxxxxx-xxxx-4xxx-Nxxx-xxxxxxxxxxxx, where N
// is drawn from 8 to 11 and so is 8, 9, a or b.
std::string AccountManager::generateUuid() {
    static std::mt19937_64 engine(std::random_device{}());
    static const char* const hex = "0123456789abcdef";
    std::uniform_int_distribution<int> digit(0, 15);
    std::uniform_int_distribution<int> variant(8, 11);
    std::string id;
    id.reserve(36);
    const auto digits = [&](int n) {
        for (int i = 0; i < n; ++i) id += hex[digit(engine)];
    };
    digits(8);
    id += '-';
    digits(4);
    id += "-4";
    digits(3);
    id += '-';
    id += hex[variant(engine)];
    digits(3);
    id += '-';
    digits(12);
    return id;
}
