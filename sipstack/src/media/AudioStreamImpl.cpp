#include "media/AudioStreamImpl.h"

extern "C" {
#include <rem.h>
}

#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pj/log.h"

namespace sipstack::media {

namespace {
const char* const kSender = "audio_stream";
constexpr uint16_t kRtpPortMin = 16384;
constexpr uint16_t kRtpPortMax = 49151;
constexpr uint32_t kJbMaxMin = 5;      // adaptation goes up to 100 ms prefetch
constexpr size_t kMaxPayload = 480;    // 60 ms of G.711
constexpr unsigned kUdpHelperLayer = 10;

struct Codec {
    int pt;
    const char* name;
};
constexpr Codec kCodecs[] = {{0, "PCMU"}, {8, "PCMA"}};

// The codes of the smallest magnitude decode to exact zero, so that digital silence measures as
// silence (the tables give +2 and +8).
int16_t decodeSample(uint8_t pt, uint8_t code) {
    if (pt == 8) return (code == 0xD5 || code == 0x55) ? 0 : g711_alaw2pcm(code);
    return (code == 0xFF || code == 0x7F) ? 0 : g711_ulaw2pcm(code);
}

std::string saText(const sa* a) {
    char buf[64] = "";
    re_snprintf(buf, sizeof buf, "%J", a);
    return buf;
}

const char* codecNameOf(int pt) {
    for (const auto& c : kCodecs)
        if (c.pt == pt) return c.name;
    return nullptr;
}
}  // namespace

std::unique_ptr<AudioStream> AudioStream::create(sdp_session* sdp, const sa* laddr, bool ice,
                                                 std::function<void(int err)> ready) {
    auto s = std::make_unique<AudioStreamImpl>();
    const int err = s->init(sdp, laddr, ice, ready);
    if (err) {
        PJ_LOG(1, (kSender, "Cannot create the audio stream (error %d)", err));
        if (ready) ready(err);
        return nullptr;
    }
    return s;
}

int AudioStreamImpl::init(sdp_session* sdp, const sa* laddr, bool useIce,
                          std::function<void(int)> ready) {
    if (!sdp || !laddr) return EINVAL;
    eng = engine();
    if (eng) frameSamples = eng->bridge.samplesPerFrame();
    pcm.assign(frameSamples, 0);

    sa bind = *laddr;
    sa_set_port(&bind, 0);
    int err = rtp_listen(&rtp, IPPROTO_UDP, &bind, kRtpPortMin, kRtpPortMax, true, onRtp, onRtcp,
                         this);
    if (err) return err;
    udp_sock* us = static_cast<udp_sock*>(rtp_sock(rtp));
    err = udp_register_helper(&rtpGuard, us, kUdpHelperLayer, nullptr, onUdpRecv, this);
    if (err) return err;
    if (auto* rs = static_cast<udp_sock*>(rtcp_sock(rtp)))
        udp_register_helper(&rtcpCount, rs, kUdpHelperLayer, onRtcpSend, onRtcpRecv, this);

    const uint16_t rtpPort = sa_port(rtp_local(rtp));
    err = sdp_media_add(&media, sdp, "audio", rtpPort, "RTP/AVP");
    if (err) return err;
    sdp_media_set_laddr(media, laddr);
    sdp_media_set_lport(media, rtpPort);
    for (const auto& c : kCodecs) {
        char id[8];
        std::snprintf(id, sizeof id, "%d", c.pt);
        err = sdp_format_add(nullptr, media, false, id, c.name, 8000, 1, nullptr, nullptr,
                             nullptr, false, nullptr);
        if (err) return err;
    }
    err = sdp_format_add(nullptr, media, false, "101", "telephone-event", 8000, 1, nullptr,
                         nullptr, nullptr, false, "0-15");
    if (err) return err;
    sdp_media_set_lattr(media, true, "ptime", "%u", eng ? eng->bridge.ptime() : 20u);
    sdp_media_set_ldir(media, SDP_SENDRECV);

    if (eng) {
        jbFloor = eng->jbMinFrames;
        jbCeiling = eng->jbMaxFrames;
    }
    err = allocJitterBuffer(jbFloor);
    if (err) return err;
    txBuf = mbuf_alloc(RTP_HEADER_SIZE + kMaxPayload);
    if (!txBuf) return ENOMEM;
    ts = rand_u32();
    port = std::make_shared<StreamPort>(frameSamples);
    if (eng) eng->addTickClient(this);
    else PJ_LOG(2, (kSender, "Media is not running: the call has no bridge port"));

    PJ_LOG(4, (kSender, "RTP on %s", saText(rtp_local(rtp)).c_str()));
    if (useIce) {
        ice = std::make_unique<IceSession>();
        err = ice->start(
            sdp, media, rtp, laddr, stunServers(), [ready](int e) { if (ready) ready(e); },
            [this](const sa* r, const sa* rc) { onIceSelected(r, rc); });
        if (!err) return 0;  // ready follows when gathering ends
        PJ_LOG(2, (kSender, "ICE unavailable (%d): plain RTP", err));
        ice.reset();
    }
    if (ready) ready(0);
    return 0;
}

AudioStreamImpl::~AudioStreamImpl() {
    ice.reset();  // before the sockets it uses
    if (eng) {
        eng->removeTickClient(this);
        if (slot >= 0) eng->bridge.removePort(slot);
    }
    mem_deref(rtpGuard);
    mem_deref(rtcpCount);
    mem_deref(rtp);
    mem_deref(jb);
    mem_deref(txBuf);
}

int AudioStreamImpl::allocJitterBuffer(uint32_t minFrames) {
    jbuf* fresh = nullptr;
    const int err = jbuf_alloc(&fresh, minFrames, jbCeiling);
    if (err) return err;
    mem_deref(jb);
    jb = fresh;
    jbMin = minFrames;
    jbHeld = 0;
    excessTicks = 0;
    getCount = 0;
    underflows = 0;
    return 0;
}

const sa* AudioStreamImpl::localRtp() const { return rtp ? rtp_local(rtp) : nullptr; }

bool AudioStreamImpl::update() {
    if (!media) return false;
    pt = -1;
    codec = -1;
    dtmfPt = -1;
    // The remote's order of preference among what both sides have.
    const list* rl = sdp_media_format_lst(media, false);
    for (le* e = rl ? rl->head : nullptr; e; e = e->next) {
        const auto* f = static_cast<const sdp_format*>(e->data);
        if (f->name && str_casecmp(f->name, "telephone-event") == 0) {
            if (dtmfPt < 0) dtmfPt = f->pt;
            continue;
        }
        if (pt >= 0) continue;
        for (const auto& c : kCodecs) {
            // Static payload types may come without an rtpmap line.
            const bool byName = f->name && str_casecmp(f->name, c.name) == 0 &&
                                (f->srate == 8000 || f->srate == 0);
            const bool byNumber = !f->name && f->pt == c.pt;
            if (byName || byNumber) {
                pt = f->pt;
                codec = c.pt;
            }
        }
    }
    const bool rejected = sdp_media_rport(media) == 0;
    if (pt < 0 || rejected) {
        PJ_LOG(2, (kSender, "No common audio codec with the remote side"));
        port->sending = false;
        port->receiving = false;
        sendOk = recvOk = false;
        return false;
    }

    const sa* ra = sdp_media_raddr(media);
    const bool newRemote = !haveRemote || !sa_cmp(ra, &raddr, SA_ALL);
    raddr = *ra;
    haveRemote = sa_isset(&raddr, SA_ALL);

    // libre keeps the remote direction as seen from here (a remote "sendonly" reads as
    // recvonly), so the negotiated direction is ldir & rdir.
    const sdp_dir rdir = sdp_media_rdir(media);
    const sdp_dir dir = sdp_media_dir(media);
    // The remote holds us when it offers sendonly or inactive: we may not send to it.
    // An address of 0.0.0.0 is the older form of the same.
    holdRemote = (rdir & SDP_SENDONLY) == 0 || !haveRemote;
    // The exchange just completed carried the direction offered last: a hold counts from here.
    holdLocal = holdOffered;
    sendOk = maySend();
    recvOk = (dir & SDP_RECVONLY) != 0;

    if (haveRemote && !heldBack && (!rtcpStarted || newRemote)) startRtcp();
    if (newRemote) marker = true;
    if (ice) ice->update();

    if (slot < 0 && eng) {
        slot = eng->bridge.addPort(port);
        if (slot < 0) PJ_LOG(1, (kSender, "No bridge slot for the call's audio"));
    }
    port->sending = sendOk;
    port->receiving = recvOk;
    PJ_LOG(4, (kSender, "Audio %s to %s: %s%s%s", codecName().c_str(), saText(&raddr).c_str(),
               sdp_dir_name(sdp_media_dir(media)), holdLocal ? " (local hold)" : "",
               holdRemote ? " (remote hold)" : ""));
    return true;
}

void AudioStreamImpl::onIceSelected(const sa* rtpRemote, const sa* rtcpRemote) {
    if (!sa_cmp(rtpRemote, &raddr, SA_ALL)) {
        PJ_LOG(4, (kSender, "ICE selected %s", saText(rtpRemote).c_str()));
        raddr = *rtpRemote;
        haveRemote = true;
        marker = true;
        if (rtcpRemote) rtcp_start(rtp, "vorlane", rtcpRemote);
    }
}

void AudioStreamImpl::startRtcp() {
    sa rtcpPeer;
    sdp_media_raddr_rtcp(media, &rtcpPeer);
    rtcp_set_srate(rtp, 8000, 8000);
    rtcp_start(rtp, "vorlane", &rtcpPeer);
    rtcpStarted = true;
}

void AudioStreamImpl::holdBackSending(bool holdBack) {
    if (heldBack == holdBack) return;
    heldBack = holdBack;
    if (!media || pt < 0) return;  // update() applies it once negotiated
    applySending();
    if (haveRemote && !heldBack && !rtcpStarted) startRtcp();
}

bool AudioStreamImpl::maySend() const {
    return haveRemote && (sdp_media_dir(media) & SDP_SENDONLY) && !heldBack && !holdOffered && !holdLocal;
}

void AudioStreamImpl::applySending() {
    const bool was = sendOk;
    sendOk = maySend();
    port->sending = sendOk;
    if (sendOk && !was) marker = true;
}

void AudioStreamImpl::setHold(bool hold) {
    holdOffered = hold;
    if (!media) return;
    sdp_media_set_ldir(media, hold ? SDP_SENDONLY : SDP_SENDRECV);
    if (pt >= 0) applySending();  // a hold offered stops sending at once; its release waits for the answer
}

bool AudioStreamImpl::active() const { return pt >= 0 && !holdLocal && !holdRemote; }

std::string AudioStreamImpl::codecName() const {
    const char* n = codecNameOf(codec);
    return n ? std::string(n) + "/8000" : std::string();
}

pj::StreamStat AudioStreamImpl::stat() const { return st; }

// Garbage (anything that is not RTP version 2 with a full header) never reaches the RTP layer.
// STUN (first two bits 0) passes on to ICE.
bool AudioStreamImpl::onUdpRecv(sa* src, mbuf* mb, void* arg) {
    (void)src;
    auto* self = static_cast<AudioStreamImpl*>(arg);
    const size_t left = mbuf_get_left(mb);
    if (left == 0) return true;
    const uint8_t first = mbuf_buf(mb)[0];
    if ((first >> 6) == 0) return false;
    if ((first >> 6) != 2 || left < RTP_HEADER_SIZE) {
        ++self->st.rtcp.rxStat.discard;
        return true;
    }
    return false;
}

void AudioStreamImpl::onRtp(const sa* src, const rtp_header* hdr, mbuf* mb, void* arg) {
    auto* self = static_cast<AudioStreamImpl*>(arg);
    auto& rx = self->st.rtcp.rxStat;
    if (!self->haveRemote || !sa_cmp(src, &self->raddr, SA_ALL)) {
        if (rx.discard++ == 0 || rx.discard % 500 == 0)
            PJ_LOG(3, (kSender, "RTP from unexpected source %s dropped (%u so far)",
                       saText(src).c_str(), rx.discard));
        return;
    }
    if (self->dtmfPt >= 0 && hdr->pt == self->dtmfPt) return;  // tones are not played
    const size_t len = mbuf_get_left(mb);
    if (hdr->pt != self->pt || len == 0 || len > kMaxPayload) {
        ++rx.discard;
        return;
    }
    ++rx.pkt;
    rx.bytes += unsigned(len);
    if (!self->recvOk) return;
    if (jbuf_put(self->jb, hdr, mb) != 0) {
        ++rx.discard;  // duplicate or too late
        return;
    }
    self->jbHeld = std::min(self->jbHeld + 1, self->jbCeiling);  // beyond, it drops the oldest
    // Loss from gaps in the sequence numbers.
    if (self->haveSeq) {
        const int16_t gap = int16_t(hdr->seq - self->lastSeq);
        if (gap > 1) rx.loss += unsigned(gap - 1);
        if (gap > 0) self->lastSeq = hdr->seq;
    } else {
        self->haveSeq = true;
        self->lastSeq = hdr->seq;
    }
    // The bridge has nothing for its next tick: hand the frame over now rather than at the
    // next tick's service, which saves a frame of delay.
    if (self->port->rx.available() < self->frameSamples) self->receiveFrames(false);
}

void AudioStreamImpl::onRtcp(const sa* src, rtcp_msg* msg, void* arg) {
    (void)src;
    (void)msg;
    (void)arg;
}

bool AudioStreamImpl::onRtcpSend(int* err, sa* dst, mbuf* mb, void* arg) {
    (void)err;
    (void)dst;
    (void)mb;
    ++static_cast<AudioStreamImpl*>(arg)->st.rtcp.rtcpTx;
    return false;
}

bool AudioStreamImpl::onRtcpRecv(sa* src, mbuf* mb, void* arg) {
    (void)src;
    (void)mb;
    ++static_cast<AudioStreamImpl*>(arg)->st.rtcp.rtcpRx;
    return false;
}

void AudioStreamImpl::onStackTick() {
    sendFrames();
    receiveFrames(true);
}

void AudioStreamImpl::sendFrames() {
    // More than a few frames waiting means this thread was held up: send only the newest.
    port->tx.dropOldestBeyond(frameSamples * 3);
    while (port->tx.available() >= frameSamples) {
        port->tx.read(pcm.data(), frameSamples);
        if (!sendOk) continue;
        txBuf->pos = RTP_HEADER_SIZE;
        txBuf->end = RTP_HEADER_SIZE;
        uint8_t* p = txBuf->buf + RTP_HEADER_SIZE;
        for (size_t i = 0; i < frameSamples; ++i)
            p[i] = codec == 8 ? g711_pcm2alaw(pcm[i]) : g711_pcm2ulaw(pcm[i]);
        txBuf->end += frameSamples;
        const int err = rtp_send(rtp, &raddr, false, marker, uint8_t(pt), ts, txBuf);
        ts += uint32_t(frameSamples);
        marker = false;
        if (err) continue;
        ++st.rtcp.txStat.pkt;
        st.rtcp.txStat.bytes += unsigned(frameSamples);
    }
}

// `forTick`: the service after a bridge tick (adapts and trims the buffer); otherwise a packet
// arrival handing its frame over early.
void AudioStreamImpl::receiveFrames(bool forTick) {
    if (!eng || !recvOk) return;
    // Keep one frame ready for the bridge's next tick.
    unsigned gets = 0;
    while (port->rx.available() < frameSamples && gets < 4) {
        ++gets;
        rtp_header hdr{};
        void* mem = nullptr;
        const int err = jbuf_get(jb, &hdr, &mem);
        if (err) {
            jbHeld = std::min(jbHeld, jbMin);  // it releases nothing at or below the prefetch
            break;
        }
        if (jbHeld > 0) --jbHeld;
        auto* mb = static_cast<mbuf*>(mem);
        const size_t len = std::min(mbuf_get_left(mb), kMaxPayload);
        const uint8_t* p = mbuf_buf(mb);
        int16_t dec[kMaxPayload];
        for (size_t i = 0; i < len; ++i) dec[i] = decodeSample(uint8_t(codec), p[i]);
        port->rx.write(dec, len);
        mem_deref(mem);
    }
    if (forTick) {
        // Starved ticks (the bridge had to conceal) are what a too small buffer costs.
        const unsigned starved = port->starved.load();
        adaptJitterBuffer(starved != lastStarved);
        lastStarved = starved;
        trimJitterBuffer();
    }
}

// The jitter buffer never shrinks by itself: frames left over from a hiccup would delay the
// call for good. More than the prefetch still buffered at every tick for 200 ms: drop the
// oldest. (libre as packaged keeps no statistics, so the count is kept here.)
void AudioStreamImpl::trimJitterBuffer() {
    if (jbHeld <= jbMin) {
        excessTicks = 0;
        return;
    }
    if (++excessTicks < 10) return;
    excessTicks = 0;
    rtp_header hdr{};
    void* mem = nullptr;
    if (jbuf_get(jb, &hdr, &mem) == 0) {
        if (jbHeld > 0) --jbHeld;
        mem_deref(mem);
    } else {
        jbHeld = std::min(jbHeld, jbMin);
    }
}

// The prefetch grows while the network is jittery (frequent underflows) and falls back to the
// minimum when it is calm.
void AudioStreamImpl::adaptJitterBuffer(bool underflow) {
    ++getCount;
    if (underflow) ++underflows;
    if (getCount < 250) return;  // judged every 5 s
    const bool jittery = underflows > 10;
    const bool calm = underflows == 0;
    uint32_t want = jbMin;
    if (jittery && jbMin < std::min(kJbMaxMin, jbCeiling - 1)) want = jbMin + 1;
    if (calm && jbMin > jbFloor) want = jbMin - 1;
    if (want != jbMin) {
        PJ_LOG(4, (kSender, "Jitter buffer prefetch %u -> %u frames", jbMin, want));
        allocJitterBuffer(want);
    } else {
        getCount = 0;
        underflows = 0;
    }
}

}  // namespace sipstack::media
