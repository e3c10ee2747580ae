// The SIP core's public interface: the account record, the service facade, the upward
// listener and the factory functions. No Qt here.
#pragma once

#include "SaveError.h"

#include <exception>
#include <string>
#include <vector>

// One SIP account.
struct SipAccountConfig {
    // The account methods of SipService and the account and call reports of CallbackListener name
    // the account by this id.
    std::string accountId;
    bool autoRegister = true;
    std::string server;
    std::string username;
    // Sealed with the user's key in the settings file, as turnCredential is.
    std::string password;
    std::string displayName;
    std::string realm;
    std::string transport;
    // May name several servers, separated by commas; splitStunList turns "a, b" into "a" and "b".
    std::string stunServer;
    std::string turnServer;
    std::string turnCredential;
    bool ice = false;
    std::string proxyServer;
};

// The core's upward interface. Reports arrive on the worker thread or on the stack's thread.
struct CallbackListener {
    virtual ~CallbackListener() = default;
    virtual void onRegistrationState(const std::string& accountId, bool registered,
                                     const std::string& reason) = 0;
    virtual void onIncomingCall(const std::string& accountId, int callId,
                                const std::string& remoteUri, const std::string& displayName,
                                const std::string& answerMode) = 0;
    virtual void onAccountAdded(const std::string& accountId) = 0;
    virtual void onAccountRemoved(const std::string& accountId) = 0;
    virtual void onAccountUpdated(const std::string& accountId) = 0;
    virtual void onDefaultAccountChanged(const std::string& accountId) = 0;
    virtual void onCallState(const std::string& accountId, int callId, const std::string& state) = 0;
    // The call's last SIP status and reason ("404", "Not Found"), once, just before its
    // "DISCONNECTED" state.
    virtual void onCallEnded(const std::string& accountId, int callId, int statusCode,
                             const std::string& reason) = 0;
    virtual void onCallMediaState(const std::string& accountId, int callId) = 0;
    virtual void onIncomingNotify(const std::string& event) = 0;
    virtual void onLog(const std::string& message, int level) = 0;
    // The accounts could not be written to the settings file (the change stays in memory for
    // this run only); on the worker thread, after the log line.
    virtual void onSettingsSaveFailed(SaveError reason) { (void)reason; }
};

// The core's facade.
class SipService {
public:
    // Virtual because destroySipService deletes the implementation through this type.
    virtual ~SipService() = default;
    // Also true when the service is already running, in which case configPath is not looked at.
    // After a stack error it gives false and can be called again.
    virtual bool initialize(const std::string& configPath) = 0;
    virtual void shutdown() = 0;
    // Gives an empty id when the service is not initialized.
    virtual std::string addAccount(const SipAccountConfig& config) = 0;
    virtual void updateAccount(const std::string& accountId, const SipAccountConfig& config) = 0;
    virtual void removeAccount(const std::string& accountId) = 0;
    virtual std::vector<SipAccountConfig> getAllAccounts() = 0;
    // Gives a default-constructed record when the service is not initialized, so a caller should
    // check accountId.
    virtual SipAccountConfig getAccount(const std::string& accountId) = 0;
    virtual bool registerAccount(const std::string& accountId) = 0;
    virtual void deregisterAccount(const std::string& accountId) = 0;
    virtual bool isRegistered(const std::string& accountId) = 0;
    virtual void deregisterAll() = 0;
    virtual void setDefaultAccount(const std::string& accountId) = 0;
    virtual std::string getDefaultAccountId() = 0;
    // The stack's call id, to be passed to the call methods below, or -1 on failure.
    virtual int makeCall(const std::string& uri, const std::string& accountId) = 0;
    virtual int makeCall(const std::string& uri) = 0;
    virtual bool answerCall(int callId) = 0;
    virtual bool sendRinging(int callId) = 0;
    virtual bool hangupCall(int callId) = 0;
    virtual bool holdCall(int callId) = 0;
    virtual bool unholdCall(int callId) = 0;
    virtual bool muteCall(int callId, bool mute) = 0;
    // The listener is not owned. Set it before initialize, which hands the current pointer to the
    // account manager. It must outlive the service or be cleared first, since shutting down still
    // logs through it.
    virtual void setCallbackListener(CallbackListener* listener) = 0;
};

// Audio routing (stored only; kept for platforms that route audio).
class AudioRouteManager {
public:
    virtual ~AudioRouteManager() = default;
    virtual void setAudioRoute(int route) = 0;
    virtual void onAudioFocusChanged(bool gained) = 0;
    virtual int getAudioRoute() = 0;
};

SipService* createSipService();
void destroySipService(SipService* service);
// The stack's log writer (a level, the line and its length in bytes), installed at the next
// successful initialize.
using SipLogWriter = void(int level, const char* data, int len);
void setSipLogWriter(SipLogWriter* writer);
// The text of a failure that escaped the core: the stack's one-line error description, an
// exception's what(), or empty for anything else.
std::string describeCoreError(const std::exception_ptr& error);
