// libre's SIP parser over bytes held elsewhere (a datagram, a trace, a text the stack made).
#pragma once

#include <cstddef>
#include <string>

struct sip_msg;

namespace sipstack {

// The message parsed from a copy of data, or null when libre cannot parse it. The message
// holds its own copy of the bytes; the caller releases it with mem_deref.
struct sip_msg* decodeSipMessage(const void* data, size_t len);
inline struct sip_msg* decodeSipMessage(const std::string& text) {
    return decodeSipMessage(text.data(), text.size());
}

}  // namespace sipstack
