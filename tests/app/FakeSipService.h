// A SipService double for the worker's tests: keeps accounts in memory, numbers calls, records
// every operation, and lets a test run reports on foreign threads or inside an operation.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SipService.h"
#include "SipWorker.h"

class FakeSipService : public SipService {
public:
    FakeSipService();
    ~FakeSipService() override;

    // A factory that hands this fake to a worker and deletes it at shutdown; no audio helper.
    SipWorker::CoreFactory factory();
    // Counts fakes deleted through a factory (the worker's destroy step).
    static std::atomic<int> destroyedCount;

    // Operations seen, in order, e.g. "initialize", "makeCall sip:x", "hangupCall 3".
    std::vector<std::string> operations() const;
    bool sawOperation(const std::string& op) const;
    CallbackListener* listener() const { return listener_.load(); }

    // Knobs, set before the worker uses the fake (or from the worker thread via a hook).
    int nextCallId = 0;                 // makeCall returns this, then counts up
    bool failCalls = false;             // makeCall returns -1
    std::string throwIn;                // operation name that throws
    bool throwNonStd = false;           // throw an int instead of a std::runtime_error
    std::function<void(CallbackListener*, int callId)> duringMakeCall; // runs inside makeCall

    // Runs report(listener) once on a new thread and waits for it to end.
    void reportFromForeignThread(const std::function<void(CallbackListener*)>& report);
    // Calls report(listener) in a loop on a new thread until shutdown() (as the stack does
    // until it is destroyed). reportCount() tells how many ran.
    void startReporting(const std::function<void(CallbackListener*)>& report);
    int reportCount() const { return reports.load(); }

    // SipService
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

private:
    void record(const std::string& op, const std::string& arg = {});
    int placeCall(const std::string& uri, const std::string& accountId);
    void stopReporting();

    mutable std::mutex mutex;
    std::vector<std::string> ops;
    std::map<std::string, SipAccountConfig> accounts;
    std::vector<std::string> accountOrder;
    std::map<std::string, bool> registered;
    std::string defaultId;
    int accountSerial = 0;
    std::atomic<CallbackListener*> listener_{nullptr};
    std::atomic<bool> stopReports{false};
    std::atomic<int> reports{0};
    std::thread reporter;
};
