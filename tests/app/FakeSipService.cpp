/*
 * Answers SIP operations from memory: each one except setting the listener first goes through
 * record, which logs it and may throw, and only then reads or changes the account tables. One
 * non-recursive mutex guards the log and the tables, so a method must call record before it takes
 * the lock. Listeners are called after the lock is released, so they may call back into the fake.
 */
#include "FakeSipService.h"

#include <algorithm>
#include <stdexcept>

std::atomic<int> FakeSipService::destroyedCount{0};

FakeSipService::FakeSipService() = default;

FakeSipService::~FakeSipService()
{
    // Destroying a joinable std::thread terminates the process, so the reporter is joined here
    // even if shutdown never ran or threw.
    stopReporting();
}

SipWorker::CoreFactory FakeSipService::factory()
{
    SipWorker::CoreFactory f;
    // Returns this very object, so the fake must come from new, and destroyService ends its life.
    f.createService = [this]() -> SipService* { return this; };
    f.destroyService = [](SipService* s) {
        delete s;
        // Counted after the delete, so a test that sees the new count knows the destructor and its
        // join have finished.
        destroyedCount.fetch_add(1);
    };
    f.createAudioHelper = [] { return nullptr; };
    return f;
}

void FakeSipService::record(const std::string& op, const std::string& arg)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ops.push_back(arg.empty() ? op : op + " " + arg);
    }
    // The entry is already logged, so a failing operation still shows in operations(). Only the
    // name is compared: throwIn "makeCall" fails both overloads whatever the URI.
    if (op == throwIn) {
        if (throwNonStd)
            throw 42;
        throw std::runtime_error("fake failure in " + op);
    }
}

std::vector<std::string> FakeSipService::operations() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return ops;
}

bool FakeSipService::sawOperation(const std::string& op) const
{
    const auto all = operations();
    // Whole entries are compared: after hangupCall(3), "hangupCall 3" is found but "hangupCall" is
    // not.
    return std::find(all.begin(), all.end(), op) != all.end();
}

void FakeSipService::reportFromForeignThread(const std::function<void(CallbackListener*)>& report)
{
    // The listener may be null here, which report has to handle. The caller blocks in join, so
    // report must not wait for the calling thread.
    std::thread t([this, report] { report(listener_.load()); });
    t.join();
}

void FakeSipService::startReporting(const std::function<void(CallbackListener*)>& report)
{
    // Cleared before the thread starts, or a flag left by an earlier stop would end the loop at
    // once. A second start needs stopReporting in between, since assigning to a joinable
    // std::thread terminates the process.
    stopReports = false;
    reporter = std::thread([this, report] {
        while (!stopReports.load()) {
            if (CallbackListener* l = listener_.load())
                report(l);
            reports.fetch_add(1);
            std::this_thread::yield();
        }
    });
}

void FakeSipService::stopReporting()
{
    // The flag must be set before join, or the loop would never end. Repeated calls are harmless,
    // because a joined thread is no longer joinable.
    stopReports = true;
    if (reporter.joinable())
        reporter.join();
}

bool FakeSipService::initialize(const std::string& configPath)
{
    record("initialize", configPath);
    return true;
}

void FakeSipService::shutdown()
{
    record("shutdown");
    // Like the real stack: its threads end before shutdown returns.
    stopReporting();
}

std::string FakeSipService::addAccount(const SipAccountConfig& config)
{
    record("addAccount", config.username);
    std::string id;
    {
        std::lock_guard<std::mutex> lock(mutex);
        id = "acc-" + std::to_string(++accountSerial);
        SipAccountConfig c = config;
        c.accountId = id;
        accounts[id] = c;
        accountOrder.push_back(id);
        // The first account becomes the default without onDefaultAccountChanged; only
        // onAccountAdded follows.
        if (defaultId.empty())
            defaultId = id;
    }
    if (CallbackListener* l = listener_.load())
        l->onAccountAdded(id);
    return id;
}

void FakeSipService::updateAccount(const std::string& accountId, const SipAccountConfig& config)
{
    record("updateAccount", accountId);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!accounts.count(accountId))
            return;
        SipAccountConfig c = config;
        c.accountId = accountId;
        accounts[accountId] = c;
    }
    if (CallbackListener* l = listener_.load())
        l->onAccountUpdated(accountId);
}

void FakeSipService::removeAccount(const std::string& accountId)
{
    record("removeAccount", accountId);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!accounts.erase(accountId))
            return;
        accountOrder.erase(std::remove(accountOrder.begin(), accountOrder.end(), accountId),
                           accountOrder.end());
    }
    if (CallbackListener* l = listener_.load())
        l->onAccountRemoved(accountId);
}

std::vector<SipAccountConfig> FakeSipService::getAllAccounts()
{
    record("getAllAccounts");
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<SipAccountConfig> out;
    // accountOrder gives the order of adding, which the map would lose: it sorts "acc-10" before
    // "acc-2".
    for (const auto& id : accountOrder)
        out.push_back(accounts[id]);
    return out;
}

SipAccountConfig FakeSipService::getAccount(const std::string& accountId)
{
    record("getAccount", accountId);
    std::lock_guard<std::mutex> lock(mutex);
    auto it = accounts.find(accountId);
    return it == accounts.end() ? SipAccountConfig{} : it->second;
}

bool FakeSipService::registerAccount(const std::string& accountId)
{
    record("registerAccount", accountId);
    bool known;
    {
        std::lock_guard<std::mutex> lock(mutex);
        known = accounts.count(accountId) != 0;
        if (known)
            registered[accountId] = true;
    }
    if (known)
        if (CallbackListener* l = listener_.load())
            l->onRegistrationState(accountId, true, "OK");
    return known;
}

void FakeSipService::deregisterAccount(const std::string& accountId)
{
    record("deregisterAccount", accountId);
    std::lock_guard<std::mutex> lock(mutex);
    registered.erase(accountId);
}

bool FakeSipService::isRegistered(const std::string& accountId)
{
    record("isRegistered", accountId);
    std::lock_guard<std::mutex> lock(mutex);
    // The count check keeps operator[] from inserting an entry for an unknown account.
    return registered.count(accountId) && registered[accountId];
}

void FakeSipService::deregisterAll()
{
    record("deregisterAll");
    std::lock_guard<std::mutex> lock(mutex);
    registered.clear();
}

void FakeSipService::setDefaultAccount(const std::string& accountId)
{
    record("setDefaultAccount", accountId);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!accounts.count(accountId))
            return;
        defaultId = accountId;
    }
    if (CallbackListener* l = listener_.load())
        l->onDefaultAccountChanged(accountId);
}

std::string FakeSipService::getDefaultAccountId()
{
    record("getDefaultAccountId");
    std::lock_guard<std::mutex> lock(mutex);
    return defaultId;
}

int FakeSipService::placeCall(const std::string& uri, const std::string& accountId)
{
    if (failCalls)
        return -1;
    // The number is taken before the hook runs, so a call placed inside the hook gets the next
    // one: 0 for the outer call, 1 for the nested one. The hook's reports reach the listener
    // before makeCall has returned the id.
    const int id = nextCallId++;
    if (duringMakeCall)
        duringMakeCall(listener_.load(), id);
    (void)uri;
    (void)accountId;
    return id;
}

int FakeSipService::makeCall(const std::string& uri, const std::string& accountId)
{
    record("makeCall", uri + " " + accountId);
    return placeCall(uri, accountId);
}

int FakeSipService::makeCall(const std::string& uri)
{
    record("makeCall", uri);
    // Logs a second entry, "getDefaultAccountId", after the makeCall one.
    return placeCall(uri, getDefaultAccountId());
}

bool FakeSipService::answerCall(int callId)
{
    record("answerCall", std::to_string(callId));
    return true;
}

bool FakeSipService::sendRinging(int callId)
{
    record("sendRinging", std::to_string(callId));
    return true;
}

bool FakeSipService::hangupCall(int callId)
{
    record("hangupCall", std::to_string(callId));
    return true;
}

bool FakeSipService::holdCall(int callId)
{
    record("holdCall", std::to_string(callId));
    return true;
}

bool FakeSipService::unholdCall(int callId)
{
    record("unholdCall", std::to_string(callId));
    return true;
}

bool FakeSipService::muteCall(int callId, bool mute)
{
    record("muteCall", std::to_string(callId) + (mute ? " on" : " off"));
    return true;
}

void FakeSipService::setCallbackListener(CallbackListener* listener)
{
    listener_.store(listener);
}
