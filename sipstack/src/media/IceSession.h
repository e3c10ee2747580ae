// ICE for one audio stream (libre's icem): host candidates for RTP and RTCP, server-reflexive
// ones from the STUN servers, the candidates in the SDP, and connectivity checks once the
// remote's candidates are known. Stack thread only (or under the stack lock).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Re.h"

namespace sipstack::media {

class IceSession {
public:
    using Gathered = std::function<void(int err)>;
    using Selected = std::function<void(const sa* rtpRemote, const sa* rtcpRemote)>;

    IceSession();
    ~IceSession();
    IceSession(const IceSession&) = delete;
    IceSession& operator=(const IceSession&) = delete;

    // Adds the components and host candidates and starts gathering; `gathered` runs on the
    // stack thread once gathering ends (never inside start).
    int start(sdp_session* sess, sdp_media* media, struct rtp_sock* rtp, const sa* laddr,
              const std::vector<std::string>& stunServers, Gathered gathered, Selected selected);

    // After an offer/answer: takes the remote's ICE attributes and starts the checks.
    void update();

    bool complete() const { return checksDone; }
    size_t localCandidates() const;

private:
    static int encodeMedia(mbuf* mb, bool offer, void* arg);
    static bool onMediaAttr(const char* name, const char* value, void* arg);
    static bool onSessionAttr(const char* name, const char* value, void* arg);
    static void onStunResponse(int err, uint16_t scode, const char* reason, const stun_msg* msg,
                               void* arg);
    static void onChecks(int err, bool update, void* arg);
    static void onGatherDone(void* arg);
    void requestDone();

    struct Request;
    sdp_session* sess = nullptr;
    sdp_media* media = nullptr;
    icem* ice = nullptr;
    std::vector<std::unique_ptr<Request>> requests;
    unsigned pending = 0;
    tmr doneTimer{};
    bool gatheringDone = false;
    bool roleKnown = false;
    bool checksStarted = false;
    bool checksDone = false;
    Gathered gathered;
    Selected selected;
    std::string ufrag, pwd;
};

}  // namespace sipstack::media
