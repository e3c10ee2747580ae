// The calls (ids 0..3, handed out round-robin): each one's libre session, SDP session and
// audio stream, its state and the pj::Call object linked to it; the table of them lives in
// the stack object (Stack.h). Touched under StackLock or on the stack thread.
#pragma once

#include <memory>
#include <string>

#include "Re.h"
#include "media/MediaInternal.h"
#include "pjsua-lib/pjsua.h"
#include "sipstack/Call.hpp"

namespace pj {
// Links pj::Call objects to call slots (a friend of pj::Call).
class CallRegistry {
public:
    static void link(Call& c, int id, unsigned gen) {
        c.id = id;
        c.linkGen = gen;
    }
    static int id(const Call& c) { return c.id; }
    static unsigned gen(const Call& c) { return c.linkGen; }
    static int accId(const Call& c) { return c.accId; }
};
}  // namespace pj

namespace sipstack {

inline constexpr const char* kCallSender = "pjsua_call.c";

// libre's callback argument for a call: which use of which slot it belongs to. Freed with the
// call's other libre objects, from the loop.
struct CallCtx {
    int slot;
    unsigned gen;
    struct tmr unanswered;  // an incoming call's bound on ringing
    struct tmr reinviteBound;  // our re-INVITE's bound on waiting for its final answer
};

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
    // The transport of the call's INVITE (what an outgoing target asks for, what an incoming
    // INVITE came over), which its later requests keep (DialogTransport.h).
    pj::pjsip_transport_type_e transport = pj::PJSIP_TRANSPORT_UNSPECIFIED;
    bool routeSet = false;  // the dialog has a Record-Route route set
    std::string keptTarget;  // the peer's target as the call's transport asks for it, if changed
    std::string targetHost;
    uint16_t targetPort = 0;
    struct sipsess* sess = nullptr;
    struct sdp_session* sdp = nullptr;
    std::unique_ptr<media::AudioStream> stream;
    CallCtx* ctx = nullptr;  // libre callback argument
    const struct sip_msg* invite = nullptr;  // incoming, until the session is accepted
    bool remoteOffered = false;  // the INVITE carried the offer
    bool mediaReported = false;
    // Our re-INVITE (hold, unhold, refresh) awaiting its final answer: the CSeq it carries at
    // the least, and the hold asked for meanwhile (1 hold, 0 release, -1 none), sent after it.
    bool reinviteOut = false;
    uint32_t reinviteCseq = 0;
    int holdWanted = -1;
};

struct CallTable {
    CallSlot slot[PJSUA_MAX_CALLS];
    int lastGiven = -1;  // the id handed out last
    unsigned genCounter = 0;
};

// Call table (CallTable.cpp).
const char* stateName(pj::pjsip_inv_state s);
CallSlot* slotFor(const CallCtx* ctx);    // the call a libre callback argument stands for
CallSlot* slotOfCall(const pj::Call& obj);    // linked to obj, or owned by it while it disconnects
CallSlot* slotAt(int id);                 // the call in use under that id
int allocSlot(int accId, pj::pjsip_role_e role);  // the new call's id, -1 when all are taken
// Frees what the call holds; the session is let go from the loop later, never inside one of
// its own callbacks.
void releaseSlotResources(CallSlot& c);
void deliverState(CallSlot& c, pj::Call* obj);
void setState(CallSlot& c, pj::pjsip_inv_state s);
void deliverMedia(CallSlot& c);
// "DISCONNECTED": drops the link and the media first, then reports, then forgets the object.
void disconnect(CallSlot& c, int code, const std::string& reason);

}  // namespace sipstack
