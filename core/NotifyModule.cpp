/*
 * Takes NOTIFY requests out of the stack's module chain, answers them and passes the event type to
 * a callback. Registration stores the endpoint, callback and service in file-level variables,
 * since the stack's callback receives nothing but the message. Requests that do not qualify are
 * returned to the chain untouched.
 */
#include "NotifyModule.h"

#include <cstring>
#include <string>

#include "SipServiceImpl.h"

namespace {

// A writable array because the stack's string type holds a plain char pointer. The length 18 in
// notifyModule must follow any change to this text.
char moduleName[] = "mod-vorlane-notify";

pjsip_endpoint* notifyEndpoint = nullptr;
NotifyEventCallback notifyCallback = nullptr;
SipServiceImpl* notifyService = nullptr;

// Copies at most 63 bytes of the event type; a header the parser left generic is cut at its
// first parameter.
void eventType(const pjsip_hdr* hdr, char (&buffer)[64]) {
    const char* p = nullptr;
    size_t len = 0;
    // The header has this type only when the stack's event parser handled it; otherwise it is a
    // generic string with its parameters still attached.
    if (hdr->type == PJSIP_H_EVENT) {
        const auto* ev = reinterpret_cast<const pjsip_event_hdr*>(hdr);
        p = ev->event_type.ptr;
        len = ev->event_type.slen > 0 ? static_cast<size_t>(ev->event_type.slen) : 0;
    } else {
        const auto* g = reinterpret_cast<const pjsip_generic_string_hdr*>(hdr);
        p = g->hvalue.ptr;
        len = g->hvalue.slen > 0 ? static_cast<size_t>(g->hvalue.slen) : 0;
        if (p) {
            // For "message-summary;id=5" the semicolon is at 15, so 15 bytes remain.
            const void* semi = std::memchr(p, ';', len);
            if (semi) len = static_cast<size_t>(static_cast<const char*>(semi) - p);
            while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\t')) --len;
        }
    }
    if (!p) len = 0;
    // Leaves room for the terminator: an 80-byte type is cut to 63.
    if (len > sizeof buffer - 1) len = sizeof buffer - 1;
    // Skipped for length 0, where p may be null and must not reach memcpy.
    if (len) std::memcpy(buffer, p, len);
    buffer[len] = '\0';
}

}  // namespace

// The fields are positional. The id of -1 means not registered; the stack replaces it on
// registration, and registerNotifyModule tests it.
pjsip_module notifyModule = {
    nullptr, nullptr,
    {moduleName, 18},
    -1,
    17,  // after the transaction layer (16), before the dialog layer (32)
    nullptr, nullptr, nullptr, nullptr,
    &onNotifyRxRequest,
    nullptr, nullptr, nullptr, nullptr,
};

void registerNotifyModule(pjsip_endpoint* endpoint, NotifyEventCallback callback, SipServiceImpl* service) {
    if (!endpoint) return;
    notifyEndpoint = endpoint;
    notifyCallback = callback;
    notifyService = service;
    // The pointers above are replaced even when the module is already registered, so a later
    // service takes over the reports.
    if (notifyModule.id < 0) (void)pjsip_endpt_register_module(endpoint, &notifyModule);
}

pj_bool_t onNotifyRxRequest(pjsip_rx_data* rdata) {
    // PJ_FALSE passes the message on to the next module.
    if (!rdata || !rdata->msg_info.msg || rdata->msg_info.msg->type != PJSIP_REQUEST_MSG) return PJ_FALSE;
    const pjsip_msg* msg = rdata->msg_info.msg;
    if (pjsip_method_cmp(&msg->line.req.method, pjsip_get_notify_method()) != 0) return PJ_FALSE;
    char name[] = "Event";
    const pj_str_t eventName = pj_str(name);
    const auto* hdr = static_cast<const pjsip_hdr*>(pjsip_msg_find_hdr_by_name(msg, &eventName, nullptr));
    if (!hdr) return PJ_FALSE;

    char buffer[64];
    eventType(hdr, buffer);
    // Answered before the callback runs, so a slow listener does not delay the response.
    if (notifyEndpoint)
        (void)pjsip_endpt_respond_stateless(notifyEndpoint, rdata, 200, nullptr, nullptr, nullptr);
    if (notifyCallback) {
        try {
            // The buffer lives on this stack frame, so a callback must copy what it wants to keep,
            // as onNotifyEvent does.
            notifyCallback(buffer, notifyService);
        } catch (...) {
        }
    }
    // PJ_TRUE ends the processing, so no later module answers the request a second time.
    return PJ_TRUE;
}

void onNotifyEvent(const char* event, SipServiceImpl* service) {
    if (!service) return;
    CallbackListener* listener = service->currentListener();
    if (listener) listener->onIncomingNotify(std::string(event ? event : ""));
}
