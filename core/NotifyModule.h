// A SIP module that answers every NOTIFY carrying an Event header with 200 (statelessly,
// before any dialog or subscription handling sees it) and reports the event type.
#pragma once

#include <pjsip/sip_module.h>

class SipServiceImpl;

using NotifyEventCallback = void (*)(const char* event, SipServiceImpl* service);

extern pjsip_module notifyModule;

// Stores the three pointers and registers the module unless it is registered already. Does
// nothing for a null endpoint.
void registerNotifyModule(pjsip_endpoint* endpoint, NotifyEventCallback callback, SipServiceImpl* service);

// The module's received-request callback.
pj_bool_t onNotifyRxRequest(pjsip_rx_data* rdata);

// Passes the event type on to the service's listener, if one is set.
void onNotifyEvent(const char* event, SipServiceImpl* service);
