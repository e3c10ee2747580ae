// One call's audio over RTP: the m=audio line, the RTP/RTCP sockets, G.711, the jitter buffer
// and the call's bridge port. Lives on the stack thread: every member function runs there or
// under the stack lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Re.h"
#include "media/IceSession.h"
#include "media/MediaEngine.h"
#include "media/MediaInternal.h"
#include "media/StreamPort.h"

namespace sipstack::media {

class AudioStreamImpl : public AudioStream, public StackTickClient {
public:
    AudioStreamImpl() = default;
    ~AudioStreamImpl() override;

    int init(sdp_session* sdp, const sa* laddr, bool ice, std::function<void(int)> ready);

    bool update() override;
    void holdBackSending(bool holdBack) override;
    void setHold(bool hold) override;
    bool localHold() const override { return holdLocal; }
    bool remoteHold() const override { return holdRemote; }
    bool active() const override;
    int confSlot() const override { return slot; }
    std::string codecName() const override;
    pj::StreamStat stat() const override;

    void onStackTick() override;

    // Bound RTP address, and whether ICE checks have completed (tests).
    const sa* localRtp() const;
    bool iceComplete() const { return ice && ice->complete(); }

private:
    static void onRtp(const sa* src, const rtp_header* hdr, mbuf* mb, void* arg);
    static void onRtcp(const sa* src, rtcp_msg* msg, void* arg);
    static bool onUdpRecv(sa* src, mbuf* mb, void* arg);
    static bool onRtcpSend(int* err, sa* dst, mbuf* mb, void* arg);
    static bool onRtcpRecv(sa* src, mbuf* mb, void* arg);

    void onIceSelected(const sa* rtpRemote, const sa* rtcpRemote);
    void startRtcp();
    bool maySend() const;  // negotiated to send, not held back, no hold offered or agreed
    void applySending();
    void sendFrames();
    void receiveFrames(bool forTick);
    void adaptJitterBuffer(bool underflow);
    void trimJitterBuffer();
    int allocJitterBuffer(uint32_t minFrames);

    std::shared_ptr<MediaEngine> eng;
    sdp_media* media = nullptr;  // owned by the SDP session
    struct rtp_sock* rtp = nullptr;
    udp_helper* rtpGuard = nullptr;
    udp_helper* rtcpCount = nullptr;
    jbuf* jb = nullptr;
    mbuf* txBuf = nullptr;
    std::unique_ptr<IceSession> ice;
    std::shared_ptr<StreamPort> port;
    int slot = -1;
    size_t frameSamples = 160;

    int pt = -1;               // the remote's payload type for the codec, -1 none
    int codec = -1;            // the codec: 0 PCMU, 8 PCMA (their static payload types)
    int dtmfPt = -1;           // remote telephone-event payload type
    sa raddr{};
    bool haveRemote = false;
    bool rtcpStarted = false;
    bool holdOffered = false;  // the direction of our last offer is sendonly
    bool holdLocal = false;    // the remote side accepted that hold
    bool holdRemote = false;
    bool heldBack = false;  // sends nothing until released
    bool sendOk = false;
    bool recvOk = false;

    uint32_t ts = 0;
    bool marker = true;
    uint32_t jbMin = 1;
    uint32_t jbFloor = 1;     // 20 ms
    uint32_t jbCeiling = 10;  // 200 ms
    unsigned lastStarved = 0;
    uint32_t jbHeld = 0;     // frames in the jitter buffer (an estimate kept from puts and gets)
    bool haveSeq = false;
    uint16_t lastSeq = 0;
    unsigned excessTicks = 0;
    unsigned getCount = 0;
    unsigned underflows = 0;

    pj::StreamStat st;
    std::vector<int16_t> pcm;
};

}  // namespace sipstack::media
