// pj::Account over libre's sipreg: registration with digest authentication, refresh,
// unregistration, and the account table.
#include "sipstack/Account.hpp"

#include <strings.h>

#include <map>
#include <new>
#include <string>
#include <vector>

#include "AccountRegistry.h"
#include "Internal.h"
#include "Log.h"
#include "Re.h"
#include "RxMessage.h"
#include "SipUri.h"
#include "Stack.h"
#include "StackLock.h"
#include "TlsVerify.h"
#include "Transports.h"
#include "pjsua-lib/pjsua.h"
#include "sipstack/Error.hpp"

namespace pj {
// Keeps the SIP accounts in a fixed table and runs their registrations through libre. Account
// methods that change state take the StackLock, check the slot and, for a REGISTER, go through
// startRegister; the answer arrives in regResponse, which updates the slot and then tells the
// owner through report. A RegCtx ties each registration to its account by slot number, generation
// and pointer, so answers for an account or registration since replaced are dropped. An
// unregistration on request uses Unreg instead of sipreg but ends in the same regResponse.
// Whenever a registration is let go, the slot's pointers are cleared before the objects are
// released.
class AccountRegistry {
public:
    // Changes only the object's id; the slot itself must be freed separately, as
    // shutdownAllAccounts does.
    static void forget(Account& a);
};
}  // namespace pj

namespace sipstack {

// Handed to libre as callback argument; libre keeps a reference (aref), so late challenges of
// a registration that was let go still find the credentials.
struct RegCtx {
    // An index rather than a pointer, because the slot can be cleared or reused while libre still
    // holds this context.
    int accId = -1;
    // The slot's gen when the registration started; a different value in the slot means that
    // another account lives there now.
    unsigned gen = 0;
    bool unregister = false;  // the expiry-0 REGISTER of setRegistration(false)
    // A copy, so challenges can still be answered after the slot has been reset.
    std::vector<pj::AuthCredInfo> creds;
    std::map<std::string, int> challenges;  // realm -> challenges seen since the last 2xx
};

namespace {

// libre releases only the raw block, so the C++ members must be destroyed here or the memory held
// by creds and challenges would leak.
void ctxDestroy(void* p) { static_cast<RegCtx*>(p)->~RegCtx(); }

// mem_zalloc gives a reference-counted raw block and placement new builds the members in it. The
// caller owns the single reference; null means out of memory.
RegCtx* newCtx() {
    void* mem = mem_zalloc(sizeof(RegCtx), &ctxDestroy);
    return mem ? new (mem) RegCtx() : nullptr;
}

AccountTable& table() { return stack().accounts; }

// Returns null for an index out of range or a free slot, so the -1 of an account that was not
// created can be passed in unchecked.
AccountSlot* slotOf(int accId) {
    if (accId < 0 || accId >= PJSUA_MAX_ACC || !table().slot[accId].used) return nullptr;
    return &table().slot[accId];
}

// Names compare without regard to case, while "*" and an empty entry match every realm. A null
// realm counts as empty, so only those two kinds of entry match it.
bool realmMatches(const std::string& want, const char* realm) {
    return want == "*" || want.empty() || strcasecmp(want.c_str(), realm ? realm : "") == 0;
}

// The first match in list order wins, so a "*" entry placed ahead of a named realm hides it. On
// success user and pass are new libre strings, released with mem_deref; with no match the result
// is EAUTH.
int credsFor(const std::vector<pj::AuthCredInfo>& creds, const char* realm, char** user, char** pass) {
    for (const auto& c : creds) {
        if (!realmMatches(c.realm, realm) || c.dataType != 0) continue;
        int err = str_dup(user, c.username.c_str());
        if (!err) err = str_dup(pass, c.data.c_str());
        return err;
    }
    return EAUTH;
}

// libre calls this for each digest challenge, both for sipreg registrations and for Unreg
// requests.
int authHandler(char** user, char** pass, const char* realm, void* arg) {
    RegCtx* ctx = static_cast<RegCtx*>(arg);
    // Counted per realm, so a proxy and a registrar that both challenge with different realms each
    // get one answer.
    int& seen = ctx->challenges[realm ? realm : ""];
    // A second challenge for a realm means the first answer was not accepted. The first 401 makes
    // seen 1 and gets the credentials; another one makes it 2 and ends in EAUTH instead of a loop.
    // regResponse clears the counts on a 2xx, so the challenge of a later refresh starts at 1
    // again.
    if (++seen > 1) {
        SLOG(3, "pjsua_acc.c", "credentials for realm \"%s\" refused; giving up", realm ? realm : "");
        return EAUTH;
    }
    return credsFor(ctx->creds, realm, user, pass);
}

// The expiry the registrar granted to our own contact.
unsigned grantedExpiry(const struct sip_msg* msg, const std::string& cuser, unsigned requested) {
    // A 2xx may list every contact bound to the address, including other devices. The user part
    // made in create() singles out ours: for cuser "alice-0012abcd" the mark is
    // "sip:alice-0012abcd@".
    std::string mark = "sip:" + cuser + "@";
    for (struct le* le = msg->hdrl.head; le; le = le->next) {
        const struct sip_hdr* h = static_cast<const struct sip_hdr*>(le->data);
        if (h->id != SIP_HDR_CONTACT) continue;
        struct sip_addr addr;
        if (sip_addr_decode(&addr, &h->val)) continue;
        std::string auri(addr.auri.p, addr.auri.l);
        if (auri.find(mark) == std::string::npos) continue;
        struct pl ex;
        // The contact's own expires parameter takes precedence over the Expires header. A contact
        // without one falls through to that header, and then to the value asked for.
        if (!msg_param_decode(&addr.params, "expires", &ex)) return pl_u32(&ex);
    }
    if (pl_isset(&msg->expires)) return pl_u32(&msg->expires);
    return requested;
}

// Takes over the caller's references, and either pointer may be null. The caller must already have
// cleared the slot's pointers, as the release is either immediate or postponed depending on the
// thread.
void releaseReg(struct sipreg* reg, RegCtx* ctx) {
    if (!reg && !ctx) return;
    // never free a registration inside its own callback
    if (onStackThread()) {
        postToStack([reg, ctx] {
            mem_deref(reg);
            mem_deref(ctx);
        });
    } else {
        mem_deref(reg);
        mem_deref(ctx);
    }
}

// Where the account's requests go first: its first outbound proxy, else the registrar.
ParsedUri firstHop(const AccountSlot& s) {
    // Only the first proxy is looked at. startRegister and regResponse both use this result, so
    // the TLS destination announced beforehand and the one asked about after a failure are the
    // same.
    ParsedUri hop;
    std::string why;
    if (!s.cfg.sipConfig.proxies.empty() && parseSipUri(s.cfg.sipConfig.proxies.front(), hop, why)) return hop;
    return s.registrar;
}

// Runs the owner's callback, which may delete the account, so callers do this last and do not
// touch the slot afterwards. Nothing is reported once the slot is free or while the stack is being
// destroyed.
void report(int accId, pj_status_t status, int code, const std::string& reason, unsigned expiration,
            const struct sip_msg* msg) {
    AccountSlot* s = slotOf(accId);
    if (!s || !s->obj || stack().destroying) return;
    pj::OnRegStateParam prm;
    prm.status = status;
    prm.code = static_cast<pj::pjsip_status_code>(code);
    prm.reason = reason;
    prm.expiration = expiration;
    SLOG(4, "pjsua_acc.c", "account %d registration: %d %s, expires %u", accId, code, reason.c_str(), expiration);
    if (msg) {
        RxMessage rx(msg);
        prm.rdata = rx.toSipRxData();
        s->obj->onRegState(prm);
    } else {
        s->obj->onRegState(prm);
    }
}

// Final handler for both kinds of REGISTER: sipreg calls it directly, Unreg through unregResponse.
// It updates the slot first and reports afterwards, so that the owner's callback sees the new
// state.
void regResponse(int err, const struct sip_msg* msg, void* arg) {
    RegCtx* ctx = static_cast<RegCtx*>(arg);
    SLOG(5, "pjsua_acc.c", "REGISTER response: err=%d code=%u%s", err, msg ? msg->scode : 0,
         ctx->unregister ? " (unregister)" : "");
    AccountSlot* s = slotOf(ctx->accId);
    if (!s || s->gen != ctx->gen || s->ctx != ctx) return;  // a registration that was let go
    // Provisional answers change nothing; the final one is still to come.
    if (!err && msg && msg->scode < 200) return;
    int accId = ctx->accId;
    if (!err && msg && msg->scode < 300) {
        ctx->challenges.clear();
        // An unregistration counts as expiry 0 even if the answer still lists contacts. For a
        // registration a granted 0 also leaves the account unregistered.
        unsigned exp = ctx->unregister ? 0 : grantedExpiry(msg, s->cuser, s->cfg.regConfig.timeoutSec);
        s->registered = exp > 0;
        s->expires = exp;
        s->status = static_cast<pj::pjsip_status_code>(msg->scode);
        s->statusText.assign(msg->reason.p, msg->reason.l);
        s->lastErr = PJ_SUCCESS;
        // The unregistration is finished, so the slot gives up its reference and a later
        // setRegistration(true) starts afresh.
        if (ctx->unregister) {
            struct sipreg* reg = s->reg;
            s->reg = nullptr;
            s->ctx = nullptr;
            releaseReg(reg, ctx);
        }
        report(accId, PJ_SUCCESS, msg->scode, s->statusText, exp, msg);
        return;
    }
    int code;
    std::string reason;
    if (msg) {
        code = msg->scode;
        reason.assign(msg->reason.p, msg->reason.l);
    } else {
        // Without an answer there is no SIP code, so a local one stands in: 408 for a timeout, 503
        // for other errors.
        code = err == ETIMEDOUT ? 408 : 503;
        const ParsedUri hop = firstHop(*s);
        std::string tlsWhy = hop.secure() ? tlsFailureFor(hop.host, hop.port) : std::string();
        // A recorded TLS failure says more than the errno text, so it is used first when the first
        // hop is secure.
        reason = !tlsWhy.empty() ? tlsWhy : (err == ETIMEDOUT ? "Request Timeout" : std::string(strerror(err)));
    }
    s->registered = false;
    s->expires = 0;
    s->status = static_cast<pj::pjsip_status_code>(code);
    s->statusText = reason;
    // A refusal by the registrar, such as 403, is an answer that did arrive: it shows in status,
    // while lastErr stays PJ_SUCCESS.
    s->lastErr = msg ? PJ_SUCCESS : (err == ETIMEDOUT ? PJ_ETIMEDOUT : PJ_EUNKNOWN);
    // no automatic retry: the owner decides (libre would retry on its own)
    if (s->cfg.regConfig.retryIntervalSec == 0 || ctx->unregister) {
        struct sipreg* reg = s->reg;
        s->reg = nullptr;
        s->ctx = nullptr;
        releaseReg(reg, ctx);
    }
    report(accId, s->lastErr, code, reason, 0, msg);
}

// The expiry-0 REGISTER of setRegistration(false), sent by the stack itself so that its final
// answer can be reported (libre's own unregistration reports nothing).
struct Unreg {
    RegCtx* ctx = nullptr;  // credentials and the account it reports to
    struct sip_dialog* dlg = nullptr;
    struct sip_auth* auth = nullptr;
    struct sip_request* req = nullptr;
    std::string cuser;
    struct sa contactAddr {};
    enum sip_transp tp = SIP_TRANSP_UDP;
    bool haveAddr = false;
};

// Drops the references this object holds; the explicit destructor call is needed because libre
// does not run C++ destructors.
void unregDestroy(void* p) {
    Unreg* u = static_cast<Unreg*>(p);
    mem_deref(u->req);
    mem_deref(u->auth);
    mem_deref(u->dlg);
    mem_deref(u->ctx);
    u->~Unreg();
}

// Writes the Contact header once the transport is known. To remove a binding it must name the
// contact that was registered, so the old registration's address is preferred over the source
// address of this request.
int unregSend(enum sip_transp tp, const struct sa* src, const struct sa* dst, struct mbuf* mb, void* arg) {
    (void)dst;
    Unreg* u = static_cast<Unreg*>(arg);
    const struct sa* addr = u->haveAddr ? &u->contactAddr : src;
    return mbuf_printf(mb, "Contact: <sip:%s@%J%s>;expires=0\r\n", u->cuser.c_str(), addr,
                       sip_transp_param(u->haveAddr ? u->tp : tp));
}

// Declared ahead because the response handler repeats the request and the request names the
// response handler.
int unregRequest(Unreg* u);

void unregResponse(int err, const struct sip_msg* msg, void* arg) {
    Unreg* u = static_cast<Unreg*>(arg);
    u->req = static_cast<struct sip_request*>(mem_deref(u->req));
    if (!err && msg && msg->scode < 200) return;
    // On a challenge the same Unreg sends the REGISTER again with the digest added. If authHandler
    // refuses or sending fails, the 401 or 407 itself becomes the reported result.
    if (!err && msg && (msg->scode == 401 || msg->scode == 407) && !sip_auth_authenticate(u->auth, msg) &&
        !unregRequest(u))
        return;
    regResponse(err, msg, u->ctx);
    mem_deref(u);
}

int unregRequest(Unreg* u) {
    return sip_drequestf(&u->req, stack().sip, true, "REGISTER", u->dlg, 0, u->auth, &unregSend, &unregResponse, u,
                         "Expires: 0\r\nContent-Length: 0\r\n\r\n");
}

// On success the Unreg lives on until its final answer, with its own reference to ctx. On failure
// it is gone, and the caller still owns the reference it came with.
int startUnregister(AccountSlot* s, RegCtx* ctx, const struct sa* laddr, enum sip_transp tp) {
    void* mem = mem_zalloc(sizeof(Unreg), &unregDestroy);
    if (!mem) return ENOMEM;
    Unreg* u = new (mem) Unreg();
    u->ctx = static_cast<RegCtx*>(mem_ref(ctx));
    u->cuser = s->cuser;
    // SA_ALL asks for both address and port; the zeroed address passed when there was no earlier
    // registration fails this test.
    if (laddr && sa_isset(laddr, SA_ALL)) {
        u->contactAddr = *laddr;
        u->tp = tp;
        u->haveAddr = true;
    }
    std::vector<const char*> routes;
    for (const auto& p : s->cfg.sipConfig.proxies) routes.push_back(p.c_str());
    int err = sip_dialog_alloc(&u->dlg, s->registrar.uri.c_str(), s->id.uri.c_str(),
                               s->id.displayName.empty() ? nullptr : s->id.displayName.c_str(), s->id.uri.c_str(),
                               routes.empty() ? nullptr : routes.data(), static_cast<uint32_t>(routes.size()));
    if (!err) err = sip_auth_alloc(&u->auth, &authHandler, ctx, true);
    if (!err) err = unregRequest(u);
    if (err) mem_deref(u);
    return err;
}

// Starts a REGISTER with the given expiry; on a synchronous failure reports it.
void startRegister(int accId, bool unregister) {
    AccountSlot* s = slotOf(accId);
    if (!s) return;
    struct sipreg* old = s->reg;
    RegCtx* oldCtx = s->ctx;
    struct sa oldAddr {};
    // Copied before releaseReg, since the pointer leads into the old registration, which may be
    // freed there.
    if (old && sipreg_laddr(old)) oldAddr = *sipreg_laddr(old);
    // With the slot's pointers cleared, a late answer to the old registration fails the ctx
    // comparison in regResponse and cannot overwrite the new state.
    s->reg = nullptr;
    s->ctx = nullptr;
    releaseReg(old, oldCtx);

    RegCtx* ctx = newCtx();
    if (!ctx) return;
    ctx->accId = accId;
    ctx->gen = s->gen;
    ctx->unregister = unregister;
    ctx->creds = s->cfg.sipConfig.authCreds;
    std::vector<const char*> routes;
    for (const auto& p : s->cfg.sipConfig.proxies) routes.push_back(p.c_str());
    const ParsedUri hop = firstHop(*s);
    // Comes before either kind of REGISTER is started, so the destination is known when the TLS
    // connection is made.
    if (hop.secure()) tlsExpectDestination(hop.host, hop.port);
    if (unregister) {
        // The saved address carries no transport, so it is derived from the registrar's URI:
        // secure gives TLS, a TCP transport gives TCP, anything else UDP.
        enum sip_transp tp = s->registrar.secure() ? SIP_TRANSP_TLS
                             : s->registrar.transport == pj::PJSIP_TRANSPORT_TCP ? SIP_TRANSP_TCP : SIP_TRANSP_UDP;
        int err = startUnregister(s, ctx, &oldAddr, tp);
        if (err) {
            mem_deref(ctx);
            report(accId, PJ_EUNKNOWN, 503, std::string("cannot send REGISTER: ") + strerror(err), 0, nullptr);
            return;
        }
        s->ctx = ctx;  // the slot's reference; the request holds its own
        return;
    }
    uint32_t expires = s->cfg.regConfig.timeoutSec;
    struct sipreg* reg = nullptr;
    // ctx serves both as credentials argument and as response argument. On success the reference
    // from newCtx becomes the slot's; on failure it is dropped below.
    int err = sipreg_register(&reg, stack().sip, s->registrar.uri.c_str(), s->id.uri.c_str(),
                              s->id.displayName.empty() ? nullptr : s->id.displayName.c_str(), s->id.uri.c_str(),
                              expires, s->cuser.c_str(), routes.empty() ? nullptr : routes.data(),
                              static_cast<uint32_t>(routes.size()), 0, &authHandler, ctx, true, &regResponse, ctx,
                              nullptr, "%s", "");
    if (err) {
        mem_deref(ctx);
        s->registered = false;
        s->expires = 0;
        s->status = pj::PJSIP_SC_SERVICE_UNAVAILABLE;
        s->statusText = std::string("cannot send REGISTER: ") + strerror(err);
        s->lastErr = PJ_EUNKNOWN;
        report(accId, PJ_EUNKNOWN, 503, s->statusText, 0, nullptr);
        return;
    }
    s->reg = reg;
    s->ctx = ctx;
}

// Empties the slot before releasing, so that slotOf no longer finds it and no further callback
// reaches the owner. The Account object's id is left to the caller to reset.
void freeSlot(int accId) {
    AccountSlot* s = slotOf(accId);
    if (!s) return;
    struct sipreg* reg = s->reg;
    RegCtx* ctx = s->ctx;
    *s = AccountSlot{};
    releaseReg(reg, ctx);  // libre sends the expiry-0 REGISTER itself when still registered
    if (table().defaultAcc == accId) table().defaultAcc = -1;
}

}  // namespace

int accountForRequest(const struct sip_msg* msg) {
    std::string user(msg->uri.user.p ? msg->uri.user.p : "", msg->uri.user.l);
    for (int i = 0; i < PJSUA_MAX_ACC; ++i)
        if (table().slot[i].used && !user.empty() && table().slot[i].id.user == user) return i;
    // Requests routed by the registrar carry the user of our Contact, for example "alice-0012abcd"
    // rather than "alice". This second pass runs only when no account's own user matched.
    for (int i = 0; i < PJSUA_MAX_ACC; ++i)
        if (table().slot[i].used && !user.empty() && table().slot[i].cuser == user) return i;
    if (slotOf(table().defaultAcc)) return table().defaultAcc;
    for (int i = 0; i < PJSUA_MAX_ACC; ++i)
        if (table().slot[i].used) return i;
    return -1;
}

pj::Account* accountObject(int accId) {
    AccountSlot* s = slotOf(accId);
    return s ? s->obj : nullptr;
}

// Leaves the output arguments untouched when it returns false.
bool accountIdentity(int accId, std::string& uri, std::string& displayName, bool& ice) {
    AccountSlot* s = slotOf(accId);
    if (!s) return false;
    uri = s->id.uri;
    displayName = s->id.displayName;
    ice = s->cfg.natConfig.iceEnabled;
    return true;
}

// Reads the account's current configuration and, unlike authHandler, does not count repeated
// challenges.
int accountAuth(int accId, char** user, char** pass, const char* realm) {
    AccountSlot* s = slotOf(accId);
    if (!s) return EAUTH;
    return credsFor(s->cfg.sipConfig.authCreds, realm, user, pass);
}

void shutdownAllAccounts() {
    StackLock lock;
    for (int i = 0; i < PJSUA_MAX_ACC; ++i) {
        if (!table().slot[i].used) continue;
        // Read before freeSlot, which resets the slot and its pointer. Setting the object's id to
        // -1 then lets its destructor return without touching the stack.
        pj::Account* obj = table().slot[i].obj;
        freeSlot(i);
        if (obj) pj::AccountRegistry::forget(*obj);
    }
}

}  // namespace sipstack

namespace pj {

// Lets the stack detach an Account object from its (deleted) account.
void AccountRegistry::forget(Account& a) { a.id = -1; }

Account::Account() = default;

// shutdown() can throw, and an exception leaving a destructor would end the program.
Account::~Account() {
    if (id < 0) return;
    try {
        shutdown();
    } catch (...) {
    }
}

// Every check comes before the slot is claimed, so a throw leaves the table and this object as
// they were. An empty registrarUri is valid and gives an account that cannot register.
void Account::create(const AccountConfig& cfg, bool makeDefault) {
    const char* title = "Account::create()";
    sipstack::StackLock lock;
    if (!sipstack::stackReady() || sipstack::stack().destroying)
        PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "library not initialised");
    if (id >= 0) PJSUA2_RAISE_ERROR(PJ_EEXISTS, title, "account already created");
    sipstack::ParsedUri idUri, regUri;
    std::string why;
    if (!sipstack::parseSipUri(cfg.idUri, idUri, why)) PJSUA2_RAISE_ERROR(PJ_EINVAL, title, "invalid idUri: " + why);
    if (!cfg.regConfig.registrarUri.empty() && !sipstack::parseSipUri(cfg.regConfig.registrarUri, regUri, why))
        PJSUA2_RAISE_ERROR(PJ_EINVAL, title, "invalid registrarUri: " + why);
    for (const auto& p : cfg.sipConfig.proxies) {
        sipstack::ParsedUri pu;
        if (!sipstack::parseSipUri(p, pu, why)) PJSUA2_RAISE_ERROR(PJ_EINVAL, title, "invalid proxy: " + why);
    }
    int slot = -1;
    for (int i = 0; i < PJSUA_MAX_ACC; ++i)
        if (!sipstack::table().slot[i].used) { slot = i; break; }
    if (slot < 0) PJSUA2_RAISE_ERROR(PJ_ETOOMANY, title, "too many accounts");
    auto& s = sipstack::table().slot[slot];
    s = sipstack::AccountSlot{};
    s.used = true;
    // A fresh number for each account keeps answers meant for an earlier user of the slot from
    // matching.
    s.gen = ++sipstack::table().genCounter;
    s.obj = this;
    s.cfg = cfg;
    // An expiry of 0 would ask the registrar to remove the binding, so 0 is replaced by 300
    // seconds.
    if (s.cfg.regConfig.timeoutSec == 0) s.cfg.regConfig.timeoutSec = 300;
    s.id = idUri;
    s.registrar = regUri;
    char rnd[9];
    snprintf(rnd, sizeof rnd, "%08x", rand_u32());
    // Eight hex digits plus the terminator fill rnd. A random value of 0x12abcd for user "alice"
    // gives "alice-0012abcd", which grantedExpiry and accountForRequest look for later.
    s.cuser = (idUri.user.empty() ? std::string("vl") : idUri.user) + "-" + rnd;
    // Set before startRegister, which may call onRegState at once if sending fails.
    id = slot;
    // An account also becomes the default when there is no valid one, so the first account is the
    // default even with makeDefault false.
    if (makeDefault || !sipstack::slotOf(sipstack::table().defaultAcc)) sipstack::table().defaultAcc = slot;
    SLOG(4, "pjsua_acc.c", "account %d added: %s", slot, idUri.uri.c_str());
    if (cfg.regConfig.registerOnAdd && !regUri.uri.empty()) sipstack::startRegister(slot, false);
}

bool Account::isValid() const { return sipstack::slotOf(id) != nullptr; }

int Account::getId() const { return id; }

// Returns a copy of the state at this moment. regLastErr tells of local failures only; a refusal
// by the registrar has to be read from regStatus.
AccountInfo Account::getInfo() const {
    sipstack::StackLock lock;
    auto* s = sipstack::slotOf(id);
    if (!s) PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, "Account::getInfo()", "account not created");
    AccountInfo info;
    info.id = id;
    info.isDefault = sipstack::table().defaultAcc == id;
    info.uri = s->cfg.idUri;
    info.regIsConfigured = !s->registrar.uri.empty();
    info.regIsActive = s->registered && s->expires > 0;
    info.regExpiresSec = s->expires;
    info.regStatus = s->status;
    info.regStatusText = s->statusText;
    info.regLastErr = s->lastErr;
    return info;
}

void Account::setDefault() {
    sipstack::StackLock lock;
    if (!sipstack::slotOf(id)) PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, "Account::setDefault()", "account not created");
    sipstack::table().defaultAcc = id;
}

// The id test matters because defaultAcc is -1 when there is no default, which would equal the id
// of an account not created.
bool Account::isDefault() const { return id >= 0 && sipstack::table().defaultAcc == id; }

void Account::setRegistration(bool renew) {
    const char* title = "Account::setRegistration()";
    sipstack::StackLock lock;
    auto* s = sipstack::slotOf(id);
    if (!s) PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "account not created");
    if (s->registrar.uri.empty()) PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "account has no registrar");
    // A registration still in progress has reg set and may be withdrawn; after a final failure
    // without retry neither is set, and this throws.
    if (!renew && !s->reg && !s->registered)
        PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "account is not registered");
    sipstack::startRegister(id, !renew);
}

// May be called repeatedly. The owner gets no onRegState for the unregistration this causes, as
// the slot is already empty by then.
void Account::shutdown() {
    sipstack::StackLock lock;
    if (!sipstack::slotOf(id)) {
        id = -1;
        return;
    }
    SLOG(4, "pjsua_acc.c", "account %d deleted", id);
    sipstack::freeSlot(id);
    id = -1;
}

Account* Account::lookup(int accId) {
    sipstack::StackLock lock;
    return sipstack::accountObject(accId);
}

}  // namespace pj
