// A received libre SIP message seen as pjsip_rx_data: request/status line, every header in
// order as a generic string header (compact names filed under the full name), the Event
// header parsed, the body. Points into the libre message, so it lives no longer than it.
#pragma once

#include <deque>
#include <string>

#include "pjsip/sip_module.h"
#include "sipstack/Account.hpp"

struct sip_msg;

namespace sipstack {

class RxMessage {
public:
    explicit RxMessage(const struct sip_msg* msg);
    RxMessage(const RxMessage&) = delete;
    RxMessage& operator=(const RxMessage&) = delete;

    pjsip_rx_data* rdata() { return &rx; }
    const struct sip_msg* sipMsg() const { return msg; }
    // The record handed to pj::Account callbacks; its pjRxData points at rdata().
    pj::SipRxData toSipRxData();

private:
    const struct sip_msg* msg;
    pjsip_rx_data rx{};
    pjsip_msg pmsg{};
    pjsip_msg_body body{};
    std::deque<pjsip_generic_string_hdr> generic;
    std::deque<pjsip_event_hdr> events;
    void append(pjsip_hdr* h);
};

// The full name of a compact header name ("o" -> "Event"); other names unchanged.
const char* fullHeaderName(const char* name, size_t len, size_t* outLen);

// Parses an Event header value into type, id and remaining parameters (all pointing into it).
void parseEventValue(const char* p, size_t len, pj_str_t* type, pj_str_t* id, pj_str_t* rest);

}  // namespace sipstack
