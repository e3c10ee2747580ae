// The endpoint: library life cycle, the stack thread, transports, STUN servers, log writing.
#include "sipstack/Endpoint.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "CallSession.h"
#include "ConnGuard.h"
#include "DropLog.h"
#include "FdTable.h"
#include "InboundCheck.h"
#include "Internal.h"
#include "Log.h"
#include "Loop.h"
#include "Re.h"
#include "RequestCheck.h"
#include "Stack.h"
#include "StackLock.h"
#include "Transports.h"
#include "media/MediaInternal.h"

namespace sipstack {

// One object for the whole process; libDestroy assigns a fresh value into it, so references to it
// stay valid across library lives.
Stack& stack() {
    static Stack s;
    return s;
}

namespace {

void onSessConn(const struct sip_msg* msg, void* arg) {
    (void)arg;
    onIncomingInvite(msg);
}

bool onInboundCheck(const struct sip_msg* msg, void* arg) {
    (void)arg;
    return inboundCheck(msg);
}

bool onModuleRequest(const struct sip_msg* msg, void* arg) {
    (void)arg;
    return dispatchToModules(msg);
}

// SIP message trace at level 5 (never the Authorization header's response values)
void onTrace(bool tx, enum sip_transp tp, const struct sa* src, const struct sa* dst, const uint8_t* pkt,
             size_t len, void* arg) {
    (void)arg;
    // These two calls come before the level test because the connection guard and the response
    // check need the messages whatever the log level.
    noteSipTraffic(tx, tp, src, dst);
    if (!tx) noteReceivedResponse(pkt, len);
    if (5 > pj_log_get_level()) return;
    char a[64] = "", b[64] = "";
    sa_ntop(tx ? dst : src, a, sizeof a);
    std::string text(reinterpret_cast<const char*>(pkt), len);
    for (const char* h : {"\nAuthorization:", "\nProxy-Authorization:"}) {
        size_t p = 0;
        while ((p = text.find(h, p)) != std::string::npos) {
            // p is at the newline before the header name, and the text from there to the carriage
            // return is replaced: "Authorization: Digest abc" becomes "Authorization: (hidden)". A
            // header without a carriage return is cut to the end of the text.
            size_t e = text.find('\r', p + 1);
            text.replace(p + 1, (e == std::string::npos ? text.size() : e) - p - 1,
                         std::string(h + 1) + " (hidden)");
            // Steps past the newline, so the next search cannot find the header just rewritten and
            // loop forever.
            p += 1;
        }
    }
    (void)b;
    SLOG(5, "sip", "%s %s %s:%u\n%s", tx ? "TX to" : "RX from", sip_transp_name(tp), a,
         sa_port(tx ? dst : src), text.c_str());
}

bool onLeftoverRequest(const struct sip_msg* msg, void* arg) {
    (void)arg;
    return answerLeftover(msg);
}

}  // namespace

// Last in the chain of request listeners, so each path returns true to mark the request as
// handled. The order of the tests matters: a request with a To tag must get its 481 before the
// checks by method below it.
bool answerLeftover(const struct sip_msg* msg) {
    struct sip* sip = stack().sip;
    if (!pl_strcmp(&msg->met, "ACK")) return true;  // nothing to answer
    // Only an OPTIONS outside a dialog is answered 200; one with a To tag goes on to the 481.
    if (!pl_strcmp(&msg->met, "OPTIONS") && !pl_isset(&msg->to.tag)) {
        sip_replyf(sip, msg, 200, "OK", "%s%sContent-Length: 0\r\n\r\n", kAllowHeader, kAcceptHeader);
        return true;
    }
    if (!pl_strcmp(&msg->met, "CANCEL") && cancelIncoming(msg)) return true;
    // A To tag claims an existing dialog, and nothing before this listener recognised it; a stray
    // re-INVITE ends here as well.
    if (!pl_strcmp(&msg->met, "BYE") || !pl_strcmp(&msg->met, "CANCEL") || pl_isset(&msg->to.tag)) {
        sip_reply(sip, msg, 481, "Call/Transaction Does Not Exist");
        return true;
    }
    if (!pl_strcmp(&msg->met, "NOTIFY") || !pl_strcmp(&msg->met, "SUBSCRIBE")) {
        sip_reply(sip, msg, 489, "Bad Event");
        return true;
    }
    // SIP requires an Allow header in a 405, so that the sender learns which methods would work.
    sip_replyf(sip, msg, 405, "Method Not Allowed", "%sContent-Length: 0\r\n\r\n", kAllowHeader);
    return true;
}

}  // namespace sipstack

namespace pj {

namespace {

Endpoint* theEndpoint = nullptr;
pjsua_state state = PJSUA_STATE_NULL;
// Covers theEndpoint alone and not state, so the life-cycle calls must not overlap one another.
std::mutex lifeMutex;

}  // namespace

Endpoint::Endpoint() {
    std::lock_guard<std::mutex> g(lifeMutex);
    // Raising from the constructor means that the destructor does not run, so the endpoint already
    // registered is left as it was.
    if (theEndpoint) PJSUA2_RAISE_ERROR(PJ_EEXISTS, "Endpoint::Endpoint()", "an endpoint already exists");
    theEndpoint = this;
}

Endpoint::~Endpoint() {
    // libDestroy raises when called on the stack thread, and an exception leaving a destructor
    // would end the program.
    try {
        libDestroy();
    } catch (...) {
    }
    std::lock_guard<std::mutex> g(lifeMutex);
    if (theEndpoint == this) theEndpoint = nullptr;
}

Endpoint& Endpoint::instance() {
    std::lock_guard<std::mutex> g(lifeMutex);
    if (!theEndpoint) PJSUA2_RAISE_ERROR(PJ_ENOTFOUND, "Endpoint::instance()", "no endpoint exists");
    return *theEndpoint;
}

void Endpoint::libCreate() {
    const char* title = "Endpoint::libCreate()";
    if (state != PJSUA_STATE_NULL) PJSUA2_RAISE_ERROR(PJ_EEXISTS, title, "library already created");
    int err = libre_init();
    if (err) PJSUA2_RAISE_ERROR(PJ_EUNKNOWN, title, "libre_init failed");
    sipstack::sizeDescriptorTable();  // before the loop registers its first descriptor
    err = sipstack::startLoop();
    if (err) {
        // Undoes libre_init; state is still PJSUA_STATE_NULL, so libCreate can be tried again.
        libre_close();
        PJSUA2_RAISE_ERROR(PJ_EUNKNOWN, title, "the stack thread could not start");
    }
    state = PJSUA_STATE_CREATED;
    SLOG(4, "pjsua_core.c", "library created");
}

void Endpoint::libInit(const EpConfig& cfg) {
    const char* title = "Endpoint::libInit()";
    if (state != PJSUA_STATE_CREATED) PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, title, "libCreate first");
    // The lower of the two levels wins: level 5 with console level 3 logs up to 3.
    pj_log_set_level(static_cast<int>(std::min(cfg.logConfig.level, cfg.logConfig.consoleLevel)));
    sipstack::routeLibreDebug(true);
    auto& st = sipstack::stack();
    {
        // The stack thread has been running since libCreate, so the SIP objects are built under
        // its lock.
        sipstack::StackLock lock;
        st.cfg = cfg;
        st.destroying = false;
        struct sa nsv[4];
        // Passed in as the room in nsv and returned as the number of servers found. With none, a
        // resolver on this host is assumed, so that dnsc_alloc has a server to work with.
        uint32_t nsn = 4;
        if (dns_srv_get(nullptr, 0, nsv, &nsn) || nsn == 0) {
            sa_set_str(&nsv[0], "127.0.0.1", 53);
            nsn = 1;
        }
        int err = dnsc_alloc(&st.dnsc, nullptr, nsv, nsn);
        std::string ua = cfg.uaConfig.userAgent.empty() ? "Vorlane" : cfg.uaConfig.userAgent;
        // Each step runs only if those before it succeeded, so err keeps the first failure and the
        // pointers of later steps stay null.
        if (!err) err = sip_alloc(&st.sip, st.dnsc, 32, 32, 32, ua.c_str(), nullptr, nullptr);
        // the stack's checks, then modules: libre runs request listeners in the order they were added
        if (!err) sip_set_trace_handler(st.sip, &sipstack::onTrace);
        if (!err) err = sip_listen(&st.inboundLsnr, st.sip, true, &sipstack::onInboundCheck, nullptr);
        if (!err) err = sip_listen(&st.moduleLsnr, st.sip, true, &sipstack::onModuleRequest, nullptr);
        if (!err) err = sipsess_listen(&st.sessSock, st.sip, 32, &sipstack::onSessConn, nullptr);
        // Added last so that it sees just the requests that the checks, the modules and the
        // session layer did not take.
        if (!err) err = sip_listen(&st.fallbackLsnr, st.sip, true, &sipstack::onLeftoverRequest, nullptr);
        if (err) {
            // Takes down whatever was built, newest first. mem_deref accepts null and returns
            // null, so steps never reached do no harm and the pointers are clear for another
            // libInit, which the unchanged state allows.
            st.fallbackLsnr = static_cast<struct sip_lsnr*>(mem_deref(st.fallbackLsnr));
            st.sessSock = static_cast<struct sipsess_sock*>(mem_deref(st.sessSock));
            st.moduleLsnr = static_cast<struct sip_lsnr*>(mem_deref(st.moduleLsnr));
            st.inboundLsnr = static_cast<struct sip_lsnr*>(mem_deref(st.inboundLsnr));
            if (st.sip) sip_close(st.sip, true);
            st.sip = static_cast<struct sip*>(mem_deref(st.sip));
            st.dnsc = static_cast<struct dnsc*>(mem_deref(st.dnsc));
            PJSUA2_RAISE_ERROR(PJ_EUNKNOWN, title, std::string("SIP stack: ") + strerror(err));
        }
        sipstack::setEndpointUp(true);
        sipstack::media::startMedia(cfg.medConfig);
    }
    state = PJSUA_STATE_INIT;
    // Runs after the lock's scope because natUpdateStunServers takes the lock itself. A failure is
    // only logged: the library is initialised without these servers.
    if (!cfg.uaConfig.stunServer.empty()) {
        try {
            natUpdateStunServers(cfg.uaConfig.stunServer, false);
        } catch (const Error& e) {
            SLOG(2, "pjsua_core.c", "STUN servers: %s", e.info().c_str());
        }
    }
    SLOG(4, "pjsua_core.c", "library initialised");
}

void Endpoint::libStart() {
    if (state != PJSUA_STATE_INIT)
        PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, "Endpoint::libStart()", "libInit first");
    // Only the state moves here; the thread has run since libCreate and the request listeners
    // since libInit.
    state = PJSUA_STATE_RUNNING;
    SLOG(4, "pjsua_core.c", "library started");
}

void Endpoint::libDestroy(unsigned prmFlags) {
    (void)prmFlags;
    // A second call, or one made while closing, returns quietly, which lets the destructor call
    // this after an explicit libDestroy.
    if (state == PJSUA_STATE_NULL || state == PJSUA_STATE_CLOSING) return;
    // the stack thread cannot wait for itself to end
    if (sipstack::onStackThread())
        PJSUA2_RAISE_ERROR(PJ_EINVALIDOP, "Endpoint::libDestroy()", "called from a stack callback");
    // Kept because state is overwritten next: after libCreate alone there are no SIP objects or
    // media to take down, only the loop.
    pjsua_state was = state;
    state = PJSUA_STATE_CLOSING;
    auto& st = sipstack::stack();
    if (was >= PJSUA_STATE_INIT) {
        sipstack::hangupAllCallsNow(true);
        sipstack::shutdownAllAccounts();
        {
            // Held for this block only, so that it is free again during the pause below, when the
            // stack thread still has requests to send.
            sipstack::StackLock lock;
            st.destroying = true;
            sipstack::unregisterAllModules();
            sipstack::setEndpointUp(false);
        }
        sipstack::media::stopMedia();
        // let requests already handed to the transports (de-registrations) leave
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sipstack::StackLock lock;
        // Listeners and sessions go before the SIP object they are registered with, and the DNS
        // client after it, since the SIP object was created using it.
        st.fallbackLsnr = static_cast<struct sip_lsnr*>(mem_deref(st.fallbackLsnr));
        if (st.sessSock) sipsess_close_all(st.sessSock);
        st.sessSock = static_cast<struct sipsess_sock*>(mem_deref(st.sessSock));
        st.moduleLsnr = static_cast<struct sip_lsnr*>(mem_deref(st.moduleLsnr));
        st.inboundLsnr = static_cast<struct sip_lsnr*>(mem_deref(st.inboundLsnr));
        // Ends the watch on the listening sockets before sip_close closes them.
        sipstack::connGuardReset();
        if (st.sip) sip_close(st.sip, true);
        st.sip = static_cast<struct sip*>(mem_deref(st.sip));
        st.dnsc = static_cast<struct dnsc*>(mem_deref(st.dnsc));
    }
    sipstack::stopLoop();
    // Also covers a library that never reached libInit. After the reset above it is harmless: the
    // descriptor is already -1, so nothing is closed twice.
    sipstack::connGuardReset();
    sipstack::inboundCheckReset();
    sipstack::dropLogReset();
    sipstack::transportsReset();
    sipstack::routeLibreDebug(false);
    libre_close();
    // The next library starts afresh; the generations go on counting, so that nothing left of
    // this one is taken for one of its calls or accounts.
    const unsigned callGen = st.calls.genCounter, accountGen = st.accounts.genCounter;
    st = sipstack::Stack{};
    st.calls.genCounter = callGen;
    st.accounts.genCounter = accountGen;
    state = PJSUA_STATE_NULL;
    SLOG(4, "pjsua_core.c", "library destroyed");
}

pjsua_state Endpoint::libGetState() const { return state; }

TransportId Endpoint::transportCreate(pjsip_transport_type_e type, const TransportConfig& cfg) {
    // The lock is taken after this call, for watchTransport. A stream connection accepted in
    // between is still found, as guardListener starts sweeping at once.
    TransportId id = sipstack::transportAdd(type, cfg);
    sipstack::StackLock lock;
    sipstack::watchTransport(id);
    return id;
}

IntVector Endpoint::transportEnum() const { return sipstack::transportIds(); }

TransportInfo Endpoint::transportGetInfo(TransportId id) const { return sipstack::transportInfo(id); }

void Endpoint::natUpdateStunServers(const StringVector& servers, bool wait) {
    // Resolved before the lock is taken, so that a slow lookup does not hold up the stack thread.
    std::vector<std::string> resolved = sipstack::resolveStunServers(servers, wait);
    sipstack::StackLock lock;
    sipstack::media::setStunServers(resolved);
}

void Endpoint::hangupAllCalls() { sipstack::hangupAllCallsNow(false); }

AudDevManager& Endpoint::audDevManager() { return audDevMgr; }

void Endpoint::utilLogWrite(int level, const std::string& sender, const std::string& msg) {
    // The text is passed as an argument and not as the format, so percent signs in it are printed
    // as they are.
    pj_log_write(level, sender.c_str(), "%s", msg.c_str());
}

}  // namespace pj
