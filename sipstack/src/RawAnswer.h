// Answers to datagrams that libre's parser refuses but that RFC 3261 still has answered, made
// from the request's own lines (a TCP stream libre parses itself, and closes on such a message):
// - a request of another protocol version than SIP/2.0 gets 505;
// - a request whose only fault for libre is a From or To address it cannot read (an absolute URI
//   such as "http://host", which the grammar allows) is answered as far as that needs no parsed
//   message: OPTIONS 200 and REGISTER 405 as always outside a dialog, inside one 481, any other
//   method 400.
// The answer copies the Via, From, To (given a tag of its own), Call-ID and CSeq lines as they
// came. Anything else, and an ACK, gets no answer.
#pragma once

#include <string>

namespace sipstack {

// The answer's text, empty when none is due; `why` says what it answers, for the log.
std::string rawAnswer(const std::string& request, const char** why);

}  // namespace sipstack
