// What the signalling side of the stack needs of the media side. Implemented in src/media/.
// All functions here are called with the StackLock held (or on the loop thread).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sipstack/Call.hpp"
#include "sipstack/Config.hpp"

struct sdp_session;
struct sdp_media;
struct sa;

namespace sipstack::media {

// Starts the conference bridge (clocked by the sound device's streams while the device is open,
// by a 20 ms clock thread of its own otherwise) and the sound device (null device when none can
// be opened) with the endpoint's media settings; stopMedia stops and frees them.
void startMedia(const pj::MediaConfig& cfg);
void stopMedia();
bool mediaRunning();

// STUN servers for server-reflexive candidates (resolved addresses "ip:port").
void setStunServers(const std::vector<std::string>& servers);

// One call's audio: an m=audio line in the call's SDP session, its RTP/RTCP sockets, codec,
// jitter buffer and its conference-bridge port.
class AudioStream {
public:
    // Adds the audio media line (PCMU, PCMA, telephone-event, ptime 20; more codecs where
    // built) to `sdp`, opening RTP/RTCP on `laddr` (the address SIP uses; port chosen freely).
    // With ice, gathers candidates first and calls ready(0) when done (ready(err) on failure);
    // without, ready is called before create returns.
    static std::unique_ptr<AudioStream> create(struct sdp_session* sdp, const struct sa* laddr,
                                               bool ice, std::function<void(int err)> ready);
    virtual ~AudioStream() = default;  // removes the port from the bridge, closes the sockets

    // After each completed offer/answer: applies the negotiated codec, remote address and
    // directions and (re)starts RTP. Returns false when no common codec was found.
    virtual bool update() = 0;

    // While held back (an incoming call not yet answered), the stream receives but sends
    // nothing, neither RTP nor RTCP; releasing it applies the negotiated directions.
    virtual void holdBackSending(bool holdBack) = 0;

    // Local direction offered in the next SDP (sendrecv, sendonly for hold). A hold offered
    // stops sending at once; localHold() turns true (and false again) only with the update()
    // of the answer to that offer. setHold(localHold()) withdraws an offer that failed.
    virtual void setHold(bool hold) = 0;
    virtual bool localHold() const = 0;
    // true when the remote side put us on hold (sendonly/inactive from it).
    virtual bool remoteHold() const = 0;
    virtual bool active() const = 0;  // negotiated and flowing (not on hold, has a codec)

    virtual int confSlot() const = 0;  // bridge port, -1 before update()
    virtual std::string codecName() const = 0;
    virtual pj::StreamStat stat() const = 0;
};

}  // namespace sipstack::media
