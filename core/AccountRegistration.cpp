// The registration half of AccountManager: live accounts, their registration and release.
#include <pjsua2.hpp>

#include "AccountManager.h"
#include "MyAccount.h"
#include "StunList.h"
#include "UriTransport.h"

namespace {

// Compared with the size of registeredAccounts: with eight entries a ninth is refused. An account
// being deregistered still counts until its release takes the entry out.
constexpr size_t kMaxLiveAccounts = 8;

// For user "bob", server "host" and proxy "edge:5070" the identity is sip:bob@host, while the
// registrar URI is built from sip:edge:5070. The proxy thus changes where the REGISTER goes, not
// who the account is.
pj::AccountConfig accountConfig(const SipAccountConfig& record) {
    pj::AccountConfig cfg;
    cfg.idUri = "sip:" + record.username + "@" + record.server;
    cfg.regConfig.registrarUri = withAccountTransport(
        "sip:" + (record.proxyServer.empty() ? record.server : record.proxyServer), accountTransport(record.transport));
    // Makes create() send the REGISTER itself, so registerAccount needs no setRegistration(true).
    cfg.regConfig.registerOnAdd = true;
    // The realm "*" lets the credential answer a challenge from whichever realm the server names;
    // the 0 marks the password as plain text.
    cfg.sipConfig.authCreds.push_back(pj::AuthCredInfo("Digest", "*", record.username, 0, record.password));
    cfg.natConfig.iceEnabled = record.ice;
    return cfg;
}

// Opens a transport of the kind unless one is open already. Requests choose their transport by
// their URI, so one per kind serves every account; opening one per registration would fill
// the stack's table of 8 after seven registrations and make every later one fail.
void openTransport(pj::Endpoint& endpoint, pj::pjsip_transport_type_e kind) {
    // An error while listing the transports is dropped and treated as "none found". An error from
    // transportCreate below is not caught here and ends the attempt in registerAccount.
    try {
        for (const int id : endpoint.transportEnum())
            if (endpoint.transportGetInfo(id).type == kind) return;
    } catch (const pj::Error&) {
    }
    pj::TransportConfig transport;
    // Port 0 lets the system pick a free local port.
    transport.port = 0;
    endpoint.transportCreate(kind, transport);
}

// The port of a server or proxy text ("host", "host:port", "[v6]:port", each optionally
// followed by ";params") must be a decimal number from 1 to 65535 when one is given: the stack
// would otherwise cut it to 16 bits and send the REGISTER to some other port. A bare IPv6
// address (more than one colon, no brackets) is left to the URI parser.
bool portInRange(const std::string& hostport) {
    // "host:5070;lr" becomes "host:5070"; without a semicolon find gives npos and the whole text
    // is kept.
    const std::string text = hostport.substr(0, hostport.find(';'));
    size_t colon = std::string::npos;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return true;  // malformed; the URI parser refuses it
        if (close + 1 == text.size()) return true;
        if (text[close + 1] != ':') return true;
        colon = close + 1;
    } else {
        colon = text.find(':');
        // No colon means no port was given, which also lets an empty proxy pass. "2001:db8::1" has
        // several colons and passes as a bare address.
        if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return true;
    }
    const std::string port = text.substr(colon + 1);
    // The length limit and the digit check keep std::stol from throwing or overflowing. "host:"
    // fails as empty, "host:65536" gets through to the range test and fails there.
    if (port.empty() || port.size() > 5) return false;
    for (const char c : port)
        if (c < '0' || c > '9') return false;
    const long value = std::stol(port);
    return value >= 1 && value <= 65535;
}

}  // namespace

// Lookup and erase share one lock, so when two threads let go of the same id only one receives the
// pointer and shuts the account down. The object itself stays in ownedAccounts.
MyAccount* AccountManager::takeLive(const std::string& id, bool clearPending) {
    std::lock_guard<std::mutex> lock(liveMutex);
    MyAccount* account = nullptr;
    const auto it = registeredAccounts.find(id);
    if (it != registeredAccounts.end()) {
        account = it->second;
        registeredAccounts.erase(it);
    }
    if (clearPending) pendingDeregister.erase(id);
    return account;
}

// Checks everything that can be refused without the stack, then creates the account and saves the
// record. True means that the account was created or was already live, not that the server has
// accepted it.
bool AccountManager::registerAccount(const std::string& id) {
    log("[AccountManager] registerAccount: " + id, 4);
    const auto record = accounts.find(id);
    if (record == accounts.end()) {
        log("[AccountManager] registerAccount FAIL: config not found for " + id, 1);
        return false;
    }
    bool live = false;
    size_t liveCount = 0;
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        live = registeredAccounts.count(id) != 0;
        liveCount = registeredAccounts.size();
    }
    if (live) {
        log("[AccountManager] registerAccount: already registered " + id, 4);
        return true;
    }
    if (liveCount >= kMaxLiveAccounts) {
        log("[AccountManager] registerAccount FAIL: max accounts reached", 1);
        return false;
    }

    if (!endpoint) {
        log("[AccountManager] registerAccount FAIL: no SIP endpoint", 1);
        return false;
    }

    for (const std::string* hostport : {&record->second.server, &record->second.proxyServer}) {
        if (!portInRange(*hostport)) {
            log("[AccountManager] registerAccount FAIL: port out of range in \"" + *hostport + "\"", 1);
            return false;
        }
    }

    // Declared outside the try so the handler can tell a failure before the account existed (null)
    // from one in create().
    MyAccount* account = nullptr;
    try {
        const pj::AccountConfig cfg = accountConfig(record->second);
        const pj::pjsip_transport_type_e kind = accountTransport(record->second.transport);
        openTransport(*endpoint, kind);

        const pj::StringVector stun = splitStunList(record->second.stunServer);
        // The STUN servers belong to the endpoint, not to one account, so a list given here
        // replaces the previous one for all. An empty list leaves them alone. The true makes the
        // call wait until the servers are resolved.
        if (!stun.empty()) endpoint->natUpdateStunServers(stun, true);

        // Ownership goes to ownedAccounts before anything else can happen. The release callback
        // runs from the account's own onRegState, so it must only unlist the object; deleting it
        // there would destroy it in the middle of its own method.
        ownedAccounts.emplace_back(new MyAccount(id, listener, [this](const std::string& releasedId) {
            releaseRegisteredAccount(releasedId);
        }));
        account = ownedAccounts.back().get();
        account->transport = kind;
        {
            std::lock_guard<std::mutex> lock(liveMutex);
            // Entered before create(), because the stack's thread may report the registration
            // result before create() returns, and releaseRegisteredAccount has to find the entry
            // by then.
            registeredAccounts[id] = account;
        }
        account->create(cfg, false);
    } catch (const pj::Error& e) {
        log("[AccountManager] registerAccount FAIL: " + e.info(false), 1);
        if (account) {
            bool letGo = false;
            {
                std::lock_guard<std::mutex> lock(liveMutex);
                const auto it = registeredAccounts.find(id);
                // The entry may already have been released on the stack's thread. Only the side
                // that removes it calls shutdown, and does so after the lock is dropped.
                if (it != registeredAccounts.end() && it->second == account) {
                    registeredAccounts.erase(it);
                    letGo = true;
                }
            }
            if (letGo) {
                try {
                    account->shutdown();
                } catch (...) {
                }
            }
        }
        return false;
    }
    // Makes loadFromConfig register this account on the next start; deregisterAccount clears the
    // mark again.
    record->second.autoRegister = true;
    saveToConfig();
    log("[AccountManager] registerAccount OK: " + id, 4);
    return true;
}

// Only asks for the deregistration. The entry stays in registeredAccounts, and isRegistered stays
// true, until releaseRegisteredAccount takes it out.
void AccountManager::deregisterAccount(const std::string& id) {
    MyAccount* account = findRegisteredAccount(id);
    if (!account) return;
    try {
        account->setRegistration(false);
    } catch (...) {
    }
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        pendingDeregister.insert(id);
    }
    const auto record = accounts.find(id);
    if (record != accounts.end()) record->second.autoRegister = false;
    saveToConfig();
    if (listener) listener->onAccountUpdated(id);
}

void AccountManager::deregisterAll() {
    std::vector<std::string> ids;
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        // The ids are copied because deregisterAndDelete takes the same non-recursive mutex and
        // erases from this map.
        for (const auto& entry : registeredAccounts) ids.push_back(entry.first);
    }
    for (const std::string& id : ids) deregisterAndDelete(id);
}

// Unlike deregisterAccount, this unlists the account at once and leaves autoRegister and the
// settings file untouched, so accounts closed through deregisterAll register again at the next
// load. A release report arriving later finds no entry and does nothing.
void AccountManager::deregisterAndDelete(const std::string& id) {
    MyAccount* account = takeLive(id, false);
    if (!account) return;
    try {
        account->setRegistration(false);
    } catch (...) {
    }
    // A separate try, so that shutdown still runs when setRegistration throws.
    try {
        account->shutdown();
    } catch (...) {
    }
}

// Tells whether the id has a live entry, which exists from just before create() on, not whether
// the server has confirmed it.
bool AccountManager::isRegistered(const std::string& id) {
    std::lock_guard<std::mutex> lock(liveMutex);
    return registeredAccounts.count(id) != 0;
}

MyAccount* AccountManager::findRegisteredAccount(const std::string& id) {
    std::lock_guard<std::mutex> lock(liveMutex);
    const auto it = registeredAccounts.find(id);
    // The pointer remains valid after the lock is released, even if the entry is removed, because
    // ownedAccounts keeps the object until the registry is destroyed.
    return it == registeredAccounts.end() ? nullptr : it->second;
}

void AccountManager::releaseRegisteredAccount(const std::string& id) {
    MyAccount* account = takeLive(id, true);
    if (!account) return;
    try {
        account->shutdown();
    } catch (...) {
    }
}
