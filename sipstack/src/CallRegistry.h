// The calls (ids 0..3, handed out round-robin): each one's libre session, SDP session and
// audio stream, its state and the pj::Call object linked to it. Touched under StackLock or
// on the stack thread.
#pragma once

#include <memory>
#include <string>

#include "media/MediaInternal.h"
#include "sipstack/Call.hpp"

struct sipsess;
struct sdp_session;
struct sip_msg;

namespace sipstack {

struct CallCtx;

struct CallSlot {
    bool used = false;
    unsigned gen = 0;
    pj::Call* obj = nullptr;    // the linked object: what lookup finds
    pj::Call* owner = nullptr;  // the object whose getInfo still works during "DISCONNECTED"
    int accId = -1;
    pj::pjsip_role_e role = pj::PJSIP_ROLE_UAC;
    pj::pjsip_inv_state state = pj::PJSIP_INV_STATE_NULL;
    int lastCode = 0;
    std::string lastReason;
    std::string localUri, remoteUri, callIdText;
    std::string target;  // outgoing: the Request-URI
    bool targetTls = false;
    std::string targetHost;
    uint16_t targetPort = 0;
    struct sipsess* sess = nullptr;
    struct sdp_session* sdp = nullptr;
    std::unique_ptr<media::AudioStream> stream;
    CallCtx* ctx = nullptr;  // libre callback argument
    const struct sip_msg* invite = nullptr;  // incoming, until the session is accepted
    bool remoteOffered = false;  // the INVITE carried the offer
    bool mediaReported = false;
};

}  // namespace sipstack
