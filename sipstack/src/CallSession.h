// A call's INVITE session (CallSession.cpp): what the call table and the pj::Call facade ask
// of it. Every function runs under StackLock or on the stack thread; those returning int give
// 0 or an errno value.
#pragma once

#include <functional>
#include <string>

#include "CallRegistry.h"

namespace sipstack {

// The call's SDP session with its audio line (ICE gathering first when `ice`).
bool makeStream(CallSlot& c, bool ice, std::function<void(int)> ready);
// Applies a remote offer or answer, the body's session description or a multipart body's
// application/sdp part: false with 400 (not a session description), 415 (a body without one),
// 488 (no body, or no usable audio) or 500 in failCode.
bool applyRemoteSdp(CallSlot& c, const struct sip_msg* msg, bool offer, int& failCode);

// Outgoing: the INVITE; onOutgoingReady sends it once the media is ready (or ends the call).
int sendInvite(CallSlot& c);
void onOutgoingReady(CallCtx key, int err);

// Incoming, before the final answer: a provisional answer (183 carries our SDP when the INVITE
// had an offer), the 2xx with SDP, or a final refusal. The first answer creates the session.
int acceptIncoming(CallSlot& c, int code, const char* reason, struct mbuf* desc);
int sendProgress(CallSlot& c, int code, const char* reason);
int sendAnswer(CallSlot& c, int code, const char* reason);
void rejectIncoming(CallSlot& c, int code, const std::string& reason);

// Established: our re-INVITE offering the local direction `hold` (1 hold, 0 release, -1 as it
// stands). The media status changes only with the answer; an error answer, or none within a
// bound, withdraws the offer and reports the media as it was. While one is out, the newest
// hold asked for waits and goes after it.
int offerMedia(CallSlot& c, int hold);
// Every received SIP message (the transport trace): finds the error answers to our re-INVITEs,
// which the session itself does not report.
void noteReceivedResponse(const uint8_t* pkt, size_t len);

}  // namespace sipstack
