// pjsip-style modules over libre: the registry, dispatch of incoming requests in priority
// order (before the session layer), header lookup and stateless answers.
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Internal.h"
#include "Log.h"
#include "Re.h"
#include "RxMessage.h"
#include "Stack.h"
#include "StackLock.h"
#include "pjsua-lib/pjsua.h"

// Serves only as a handle: the functions below compare its address and read nothing from it.
struct pjsip_endpoint {
    int unused;
};

namespace sipstack {
namespace {

pjsip_endpoint theSipEndpoint{0};
// While false, pjsua_get_pjsip_endpt returns null and registration is refused.
bool endpointUp = false;
std::vector<pjsip_module*> modules;  // sorted by priority, stable
// Ids start at 1 and are not reused; -1 marks a module that was unregistered.
int nextModuleId = 1;

const char* reasonPhrase(int code) {
    switch (code) {
        case 100: return "Trying";
        case 180: return "Ringing";
        case 183: return "Session Progress";
        case 200: return "OK";
        case 202: return "Accepted";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 480: return "Temporarily Unavailable";
        case 481: return "Call/Transaction Does Not Exist";
        case 486: return "Busy Here";
        case 487: return "Request Terminated";
        case 488: return "Not Acceptable Here";
        case 489: return "Bad Event";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 603: return "Decline";
        // A code without an entry still needs a phrase: 420 becomes "Error".
        default: return code < 300 ? "OK" : "Error";
    }
}

// A CR or LF would end the header line and begin another, and a NUL would cut the text short once
// it is passed on as a C string. Empty text passes.
bool safeHeaderText(const pj_str_t& s) {
    for (pj_ssize_t i = 0; i < s.slen; ++i)
        if (s.ptr[i] == '\r' || s.ptr[i] == '\n' || s.ptr[i] == '\0') return false;
    return true;
}

}  // namespace

void setEndpointUp(bool up) { endpointUp = up; }

bool dispatchToModules(const struct sip_msg* msg) {
    if (modules.empty()) return false;
    // Built once and shared by the handlers. It points into msg, so the rdata is valid only during
    // this call and a module must not keep it.
    RxMessage rx(msg);
    std::vector<pjsip_module*> order = modules;  // a module may unregister while it runs
    for (pjsip_module* m : order) {
        if (m->id < 0 || !m->on_rx_request) continue;
        // The copy still lists a module that an earlier handler removed, so the live list is asked
        // again. A module added during the pass first sees the next request.
        if (std::find(modules.begin(), modules.end(), m) == modules.end()) continue;
        // The first handler to return true ends the pass, so modules later in priority order do
        // not see the request.
        if (m->on_rx_request(rx.rdata())) return true;
    }
    return false;
}

void unregisterAllModules() {
    // Unregistering erases from modules, which would invalidate a loop running over that vector
    // itself.
    std::vector<pjsip_module*> all = modules;
    for (pjsip_module* m : all) pjsip_endpt_unregister_module(&theSipEndpoint, m);
}

}  // namespace sipstack

extern "C" {

pjsip_endpoint* pjsua_get_pjsip_endpt(void) {
    return sipstack::endpointUp ? &sipstack::theSipEndpoint : nullptr;
}

// Returns 0 for equal, like strcmp. Ids decide where they can; NOTIFY and SUBSCRIBE both carry
// PJSIP_OTHER_METHOD, so only their names separate them. Two null pointers count as equal.
int pjsip_method_cmp(const pjsip_method* m1, const pjsip_method* m2) {
    if (!m1 || !m2) return m1 == m2 ? 0 : 1;
    if (m1->id != m2->id) return m1->id < m2->id ? -1 : 1;
    if (m1->id != PJSIP_OTHER_METHOD) return 0;
    return pj_strcmp(&m1->name, &m2->name);
}

const pjsip_method* pjsip_get_notify_method(void) {
    // A static array, because the name needs a non-const pointer that stays valid after the
    // return. The length 6 leaves out the terminator.
    static char name[] = "NOTIFY";
    static const pjsip_method m = {PJSIP_OTHER_METHOD, {name, 6}};
    return &m;
}

const pjsip_method* pjsip_get_subscribe_method(void) {
    static char name[] = "SUBSCRIBE";
    static const pjsip_method m = {PJSIP_OTHER_METHOD, {name, 9}};
    return &m;
}

// Both sides use full names, so asking for "o" finds Event, in either letter case. To walk through
// repeated headers such as Via, pass the previous result as start; the search resumes after it and
// returns null on reaching the list head.
void* pjsip_msg_find_hdr_by_name(const pjsip_msg* msg, const pj_str_t* name, const void* start) {
    if (!msg || !name || !name->ptr) return nullptr;
    size_t wantLen = 0;
    const char* want = sipstack::fullHeaderName(name->ptr, static_cast<size_t>(name->slen), &wantLen);
    const pjsip_hdr* head = &msg->hdr;
    const pjsip_hdr* h = start ? static_cast<const pjsip_hdr*>(start)->next : head->next;
    for (; h && h != head; h = h->next) {
        if (static_cast<size_t>(h->name.slen) == wantLen && strncasecmp(h->name.ptr, want, wantLen) == 0)
            return const_cast<pjsip_hdr*>(h);
    }
    return nullptr;
}

// The load and start hooks run before the module joins the list, so it receives no request until
// both have succeeded, and a failing hook leaves it unlisted with its id untouched.
pj_status_t pjsip_endpt_register_module(pjsip_endpoint* endpt, pjsip_module* mod) {
    using namespace sipstack;
    if (!endpt || endpt != &theSipEndpoint || !mod) return PJ_EINVAL;
    StackLock lock;
    if (!endpointUp) return PJ_EINVALIDOP;
    if (std::find(modules.begin(), modules.end(), mod) != modules.end()) return PJ_EEXISTS;
    if (mod->load && mod->load(endpt) != PJ_SUCCESS) return PJ_EUNKNOWN;
    if (mod->start && mod->start() != PJ_SUCCESS) return PJ_EUNKNOWN;
    // upper_bound puts a module behind those of equal priority: with 10, 20, 20 in the list, a new
    // 20 goes to the end and a new 15 goes between 10 and the first 20.
    auto pos = std::upper_bound(modules.begin(), modules.end(), mod,
                                [](const pjsip_module* a, const pjsip_module* b) { return a->priority < b->priority; });
    modules.insert(pos, mod);
    mod->id = nextModuleId++;
    SLOG(4, "sip_endpoint.c", "module \"%.*s\" registered", static_cast<int>(mod->name.slen),
         mod->name.ptr ? mod->name.ptr : "");
    return PJ_SUCCESS;
}

// Does not ask for endpointUp, so modules can also be removed while the endpoint is down.
pj_status_t pjsip_endpt_unregister_module(pjsip_endpoint* endpt, pjsip_module* mod) {
    using namespace sipstack;
    if (!endpt || endpt != &theSipEndpoint || !mod) return PJ_EINVAL;
    StackLock lock;
    auto it = std::find(modules.begin(), modules.end(), mod);
    if (it == modules.end()) return PJ_ENOTFOUND;
    // Taken off the list before its hooks run, so dispatch no longer offers it requests while it
    // stops.
    modules.erase(it);
    if (mod->stop) mod->stop();
    if (mod->unload) mod->unload();
    mod->id = -1;
    SLOG(4, "sip_endpoint.c", "module \"%.*s\" unregistered", static_cast<int>(mod->name.slen),
         mod->name.ptr ? mod->name.ptr : "");
    return PJ_SUCCESS;
}

// Works only on rdata from a living RxMessage, since internal leads back to the libre message
// being answered. In practice that means from within on_rx_request.
pj_status_t pjsip_endpt_respond_stateless(pjsip_endpoint* endpt, pjsip_rx_data* rdata, int st_code,
                                          const pj_str_t* st_text, const pjsip_hdr* hdr_list,
                                          const pjsip_msg_body* body) {
    using namespace sipstack;
    if (!endpt || endpt != &theSipEndpoint || !rdata || !rdata->internal) return PJ_EINVAL;
    if (st_code < 100 || st_code > 699) return PJ_EINVAL;
    StackLock lock;
    if (!stackReady()) return PJ_EINVALIDOP;
    const struct sip_msg* msg = static_cast<RxMessage*>(rdata->internal)->sipMsg();
    // Text containing line breaks or a NUL is replaced by the standard phrase instead of failing
    // the call.
    std::string reason = st_text && st_text->ptr && safeHeaderText(*st_text)
                             ? std::string(st_text->ptr, static_cast<size_t>(st_text->slen))
                             : reasonPhrase(st_code);
    std::string extra;
    if (hdr_list) {
        // hdr_list is the head of a circular list and is not sent itself; the walk begins at its
        // successor and ends on returning to it.
        for (const pjsip_hdr* h = hdr_list->next; h && h != hdr_list; h = h->next) {
            const auto* g = reinterpret_cast<const pjsip_generic_string_hdr*>(h);
            // Only PJSIP_H_OTHER entries have the layout that g assumes, so hvalue is read after
            // the type test. Entries that fail are left out without an error.
            if (h->type != PJSIP_H_OTHER || !safeHeaderText(h->name) || !safeHeaderText(g->hvalue)) continue;
            extra.append(h->name.ptr, static_cast<size_t>(h->name.slen)).append(": ");
            // Ends in CRLF, so the format strings below can put their own headers straight after
            // extra.
            extra.append(g->hvalue.ptr, static_cast<size_t>(g->hvalue.slen)).append("\r\n");
        }
    }
    int err;
    if (body && body->data && body->len) {
        std::string ctype = body->content_type.ptr && safeHeaderText(body->content_type)
                                ? std::string(body->content_type.ptr, static_cast<size_t>(body->content_type.slen))
                                : "text/plain";
        // %b takes a pointer and a size_t, hence the cast, and copies by length, so a body may
        // contain NUL bytes.
        err = sip_replyf(stack().sip, msg, static_cast<uint16_t>(st_code), reason.c_str(),
                         "%sContent-Type: %s\r\nContent-Length: %u\r\n\r\n%b", extra.c_str(), ctype.c_str(),
                         body->len, body->data, static_cast<size_t>(body->len));
    } else {
        err = sip_replyf(stack().sip, msg, static_cast<uint16_t>(st_code), reason.c_str(),
                         "%sContent-Length: 0\r\n\r\n", extra.c_str());
    }
    return err ? PJ_EUNKNOWN : PJ_SUCCESS;
}

}  // extern "C"
