// Checks on inbound SIP messages that libre's own parser leaves out:
// - every Content-Length must be a decimal number within kMaxBodyBytes (and, for a datagram,
//   within what arrived); otherwise a request gets 400 and a stream connection is closed, since
//   its framing can no longer be trusted. Nothing of such a message reaches the layers above.
// - a request libre parsed gets the checks of RequestCheck.h and, failing one, its answer there;
// - a UDP datagram libre cannot parse is logged (DropLog.h) instead of vanishing, and one whose
//   only fault is a top Via without a branch (RFC 2543) gets a branch made from the fields
//   RFC 3261 17.2.3 matches such requests by, so that it is answered like any other request;
//   the made branch is taken out of the answers again. One that RFC 3261 still has answered
//   (another protocol version, an address libre cannot read) gets RawAnswer.h's answer.
// - datagrams are read whole, up to the largest UDP payload.
// The datagram checks run in a helper on the transport's UDP socket, before libre parses. libre
// hands that socket out only with a received message, so each UDP transport first sends itself
// one probe request, which the check takes and does not answer.
#pragma once

#include <cstddef>
#include <string>

struct sa;
struct sip_msg;

namespace sipstack {

constexpr size_t kMaxBodyBytes = 65536;

// The first request listener: true when it took the message (refused, or a probe).
bool inboundCheck(const struct sip_msg* msg);

// Sends the probe that hooks the checks onto a new UDP transport at laddr.
void watchUdpTransport(const struct sa* laddr);

// Why the message's Content-Length is refused, null when it is fine. `stream`: framed by the
// length (TCP/TLS); otherwise a datagram, whose body must hold the length declared.
const char* lengthProblem(const struct sip_msg* msg, bool stream);

// For a message whose top Via has no branch parameter: adds one derived from the Request-URI,
// From tag, Call-ID, CSeq number and the top Via, and returns true when libre can parse the
// result. Anything else (a branch present, no Via, folded or quoted Via values) stays as it is.
bool addMadeBranch(std::string& text);
// Removes a branch made by addMadeBranch from an outgoing response; true when one was removed.
bool removeMadeBranch(std::string& text);

// Forgets probes, hooked sockets and closing connections (library shutdown).
void inboundCheckReset();

}  // namespace sipstack
