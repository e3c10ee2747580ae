/*
 * Brings the SIP stack up and down and passes account requests on to the account manager.
 * initialize builds endpoint, transport, NOTIFY module and managers in that order and sets
 * `initialized` last; a pj::Error on the way runs tearDown, which copes with a half-built state.
 * shutdown and the destructor both go through shutdownNow, which deregisters the accounts before
 * the same tearDown. While no account manager exists, the account methods return an empty value or
 * false, or do nothing.
 */
#include "SipServiceImpl.h"

#include <pjsua-lib/pjsua.h>
#include <pjsua2.hpp>

#include "AccountManager.h"
#include "ConfigManager.h"
#include "MyCall.h"
#include "NotifyModule.h"

namespace {
// Shared by the whole process and read once in each initialize that does work, so a writer set
// later is first used by the next start.
SipLogWriter* sipLogWriter = nullptr;
}

SipService* createSipService() {
    return new SipServiceImpl();
}

// The destructor shuts a running stack down, so calling shutdown first is optional. Null is
// accepted.
void destroySipService(SipService* service) {
    delete service;
}

void setSipLogWriter(SipLogWriter* writer) {
    sipLogWriter = writer;
}

// Rethrowing is the way to reach the object behind an exception_ptr. A null pointer or an
// exception of a foreign type gives an empty text.
std::string describeCoreError(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const pj::Error& e) {
        return e.info();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return {};
}

SipServiceImpl::~SipServiceImpl() {
    // An exception that left a destructor would end the process.
    try {
        shutdownNow();
    } catch (...) {
    }
}

void SipServiceImpl::log(const std::string& text, int level) {
    // Without a listener the text is dropped, so set one before initialize to receive the start-up
    // messages.
    if (listener) listener->onLog(text, level);
}

bool SipServiceImpl::initialize(const std::string& configPath) {
    log("[SipService] initialize() called", 4);
    // A repeated call succeeds without reading its configPath; the running configuration stays.
    if (initialized) {
        log("[SipService] already initialized", 4);
        return true;
    }
    try {
        endpoint = new pj::Endpoint();
        endpoint->libCreate();

        pj::EpConfig config;
        config.logConfig.level = 4;
        config.logConfig.consoleLevel = 4;
        config.medConfig.clockRate = 8000;
        config.medConfig.sndClockRate = 8000;
        config.medConfig.channelCount = 1;
        // 20 ms at 8000 Hz mono makes 160 samples a frame.
        config.medConfig.audioFramePtime = 20;

        log("[SipService] ep_->libInit()...", 4);
        endpoint->libInit(config);
        // Comes after libInit, which applies the log settings above.
        if (sipLogWriter) pj_log_set_log_func(sipLogWriter);

        pj::TransportConfig transport;
        // Port 0 lets the system pick a free port.
        transport.port = 0;
        endpoint->transportCreate(pj::PJSIP_TRANSPORT_UDP, transport);
        log("[SipService] transport UDP created", 4);

        endpoint->libStart();
        // The module keeps `this` as its context, so this object has to outlive the running
        // library.
        registerNotifyModule(pjsua_get_pjsip_endpt(), onNotifyEvent, this);

        configManager = createConfigManager(configPath);
        accountManager = new AccountManager(listener, configManager, endpoint);
        accountManager->loadFromConfig();
    } catch (const pj::Error& e) {
        log("[SipService] PJSIP init ERROR: " + e.info(false), 1);
        tearDown();
        return false;
    }
    initialized = true;
    log("[SipService] initialized OK", 4);
    return true;
}

void SipServiceImpl::tearDown() {
    // Null here when initialize failed before the endpoint existed.
    if (endpoint) {
        try {
            // A failure is swallowed so that the frees below still run.
            endpoint->libDestroy(0);
        } catch (...) {
        }
    }
    MyCall::releaseAll();
    // The account manager was given the config manager and the endpoint, so it goes before both.
    delete accountManager;
    accountManager = nullptr;
    delete configManager;
    configManager = nullptr;
    try {
        delete endpoint;
    } catch (...) {
    }
    endpoint = nullptr;
}

void SipServiceImpl::shutdown() {
    shutdownNow();
}

void SipServiceImpl::shutdownNow() {
    // Makes a second shutdown, or the destructor after one, a no-op. After a failed initialize
    // there is nothing left to do either.
    if (!initialized) return;
    if (accountManager) {
        try {
            // Needs the library still running; an exception here must not keep the rest from being
            // freed.
            accountManager->deregisterAll();
        } catch (...) {
        }
    }
    // Destroys the library first: then no callback can run any more, so the calls and the
    // let-go accounts can be freed.
    tearDown();
    initialized = false;
    log("VorlaneCore destroyed", 4);
}

std::string SipServiceImpl::addAccount(const SipAccountConfig& config) {
    return accountManager ? accountManager->addAccount(config) : std::string();
}

void SipServiceImpl::updateAccount(const std::string& accountId, const SipAccountConfig& config) {
    if (accountManager) accountManager->updateAccount(accountId, config);
}

void SipServiceImpl::removeAccount(const std::string& accountId) {
    if (accountManager) accountManager->removeAccount(accountId);
}

std::vector<SipAccountConfig> SipServiceImpl::getAllAccounts() {
    return accountManager ? accountManager->getAllAccounts() : std::vector<SipAccountConfig>();
}

SipAccountConfig SipServiceImpl::getAccount(const std::string& accountId) {
    return accountManager ? accountManager->getAccount(accountId) : SipAccountConfig();
}

bool SipServiceImpl::registerAccount(const std::string& accountId) {
    if (!accountManager) return false;
    log("[SipService] registerAccount: " + accountId, 4);
    return accountManager->registerAccount(accountId);
}

void SipServiceImpl::deregisterAccount(const std::string& accountId) {
    if (accountManager) accountManager->deregisterAccount(accountId);
}

bool SipServiceImpl::isRegistered(const std::string& accountId) {
    return accountManager ? accountManager->isRegistered(accountId) : false;
}

void SipServiceImpl::deregisterAll() {
    if (accountManager) accountManager->deregisterAll();
}

void SipServiceImpl::setDefaultAccount(const std::string& accountId) {
    if (accountManager) accountManager->setDefaultAccount(accountId);
}

std::string SipServiceImpl::getDefaultAccountId() {
    return accountManager ? accountManager->getDefaultAccountId() : std::string();
}

void SipServiceImpl::setCallbackListener(CallbackListener* l) {
    listener = l;
}

void SipServiceImpl::setAudioRoute(int route) {
    audioRoute = route;
}

void SipServiceImpl::onAudioFocusChanged(bool gained) {
    if (!gained) log("Audio focus lost", 3);
}

int SipServiceImpl::getAudioRoute() {
    return audioRoute;
}
