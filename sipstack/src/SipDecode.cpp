#include "SipDecode.h"

#include "Re.h"

namespace sipstack {

struct sip_msg* decodeSipMessage(const void* data, size_t len) {
    struct mbuf* mb = mbuf_alloc(len + 1);
    if (!mb) return nullptr;
    struct sip_msg* msg = nullptr;
    if (mbuf_write_mem(mb, static_cast<const uint8_t*>(data), len) == 0) {
        mb->pos = 0;
        if (sip_msg_decode(&msg, mb)) msg = nullptr;
    }
    mem_deref(mb);  // the message keeps its own reference
    return msg;
}

}  // namespace sipstack
