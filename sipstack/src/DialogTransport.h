// A call's requests keep the transport of its INVITE: a call set up over TLS never signals in
// clear, one over TCP never over UDP, and peers that do not record-route can reach us over
// stream transports. Under StackLock or on the stack thread.
#pragma once

#include <string>

#include "CallRegistry.h"

namespace sipstack {

// The transport an incoming INVITE came over, as the call's transport.
pj::pjsip_transport_type_e callTransportOf(const struct sip_msg* invite);

// What libre is given as the Contact user of the call's session. Over TCP, and over TLS with
// a certificate, the whole Contact URI naming the transport's listener, since the local
// address of a connection we opened accepts no connection of the peer's; otherwise `user`,
// and libre names the address of the connection the message leaves on (over TLS without a
// certificate peers reach us only over the connections we opened).
std::string contactUserFor(const CallSlot& c, const std::string& user);

// After libre took the peer's target from `msg` (the answer that established an outgoing
// call, an incoming INVITE being accepted, a target refresh): when the dialog has no route
// set and the target asks for no transport, or a weaker one than the call's, the dialog's
// target is made to ask for the call's transport at the same host and port, so that ACK,
// re-INVITE and BYE never fall back to UDP. `creating` marks the message that made the
// dialog; its Record-Route decides whether a route set exists.
void keepDialogTransport(CallSlot& c, const struct sip_msg* msg, bool creating);

// Sets the dialog's target to the kept one again before we send a request of our own: libre
// takes a target refresh of an incoming re-INVITE only after our handler has run.
void restoreDialogTarget(CallSlot& c);

}  // namespace sipstack
