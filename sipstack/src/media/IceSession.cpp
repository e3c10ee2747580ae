/*
 * Drives libre's icem for one media line with component 1 for RTP and 2 for RTCP. start adds host
 * candidates and sends the STUN requests; once the last has been answered or has failed, gathered
 * runs and encodeMedia can write the full candidate list into the SDP. update passes the remote's
 * attributes to icem and starts the checks, and onChecks reports the chosen addresses through
 * selected. The callbacks carry raw pointers to the session or its requests, so the session must
 * detach them before it goes away.
 */
#include "media/IceSession.h"

#include <netinet/in.h>

#include <cstdio>

#include "pj/log.h"

namespace sipstack::media {

namespace {
const char* const kSender = "ice";
constexpr int kIceLayer = 0;
constexpr uint16_t kHostPref = 65535;

std::string randomToken(size_t chars) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s;
    // sizeof counts the terminating zero, hence the minus one: the index runs over 62 characters.
    for (size_t i = 0; i < chars; ++i) s += alphabet[rand_u32() % (sizeof alphabet - 1)];
    return s;
}
}  // namespace

// One binding request to a STUN server from one component's socket.
struct IceSession::Request {
    // Not owning: the session holds its requests and clears them in its destructor.
    IceSession* owner = nullptr;
    unsigned compid = 0;
    sa base{};
    stun_ctrans* ct = nullptr;
    // Releases a transaction still in flight, so no response can reach a freed request.
    ~Request() { mem_deref(ct); }
};

IceSession::IceSession() = default;

// The timer, the requests and the encode handler all point back here, so they are detached before
// icem is released. The requests also use icem's STUN instance, and the media line belongs to the
// SDP session and may outlive this object.
IceSession::~IceSession() {
    tmr_cancel(&doneTimer);
    requests.clear();
    if (media) sdp_media_set_encode_handler(media, nullptr, nullptr);
    mem_deref(ice);
}

int IceSession::start(sdp_session* s, sdp_media* m, struct rtp_sock* rtp, const sa* laddr,
                      const std::vector<std::string>& stunServers, Gathered g, Selected sel) {
    sess = s;
    media = m;
    gathered = std::move(g);
    selected = std::move(sel);
    // ICE asks for at least 4 characters in the fragment and 22 in the password; 8 and 24 meet
    // both.
    ufrag = randomToken(8);
    pwd = randomToken(24);
    int err = icem_alloc(&ice, ICE_MODE_FULL, ICE_ROLE_UNKNOWN, IPPROTO_UDP, kIceLayer,
                         rand_u64(), ufrag.c_str(), pwd.c_str(), onChecks, this);
    if (err) return err;
    icem_set_name(ice, "audio");
    void* socks[2] = {rtp_sock(rtp), rtcp_sock(rtp)};
    const sa* locals[2] = {rtp_local(rtp), nullptr};
    sa rtcpLocal;
    // Without an RTCP socket or a readable local address, locals[1] stays null and the loops below
    // skip component 2.
    if (socks[1] && udp_local_get(static_cast<udp_sock*>(socks[1]), &rtcpLocal) == 0)
        locals[1] = &rtcpLocal;
    for (unsigned c = 0; c < 2; ++c) {
        if (!socks[c] || !locals[c]) continue;
        err = icem_comp_add(ice, c + 1, socks[c]);
        if (!err) {
            // The address comes from laddr and just the port from the socket.
            sa host = *laddr;
            sa_set_port(&host, sa_port(locals[c]));
            err = icem_cand_add(ice, c + 1, kHostPref, "host", &host);
        }
        if (err) return err;
    }
    sdp_media_set_lattr(media, true, ice_attr_ufrag, "%s", ufrag.c_str());
    sdp_media_set_lattr(media, true, ice_attr_pwd, "%s", pwd.c_str());
    // Candidates are written when the SDP is encoded, not now, so those found after start are
    // included.
    sdp_media_set_encode_handler(media, encodeMedia, this);

    // Server-reflexive candidates: one binding request per server and component.
    for (const std::string& server : stunServers) {
        sa srv;
        if (sa_decode(&srv, server.c_str(), server.size()) != 0) {
            PJ_LOG(2, (kSender, "STUN server %s is not a numeric ip:port; skipped",
                       server.c_str()));
            continue;
        }
        for (unsigned c = 0; c < 2; ++c) {
            if (!socks[c] || !locals[c]) continue;
            auto req = std::make_unique<Request>();
            req->owner = this;
            req->compid = c + 1;
            // Built the same way as the host candidate above, because onStunResponse looks that
            // candidate up by this address.
            req->base = *laddr;
            sa_set_port(&req->base, sa_port(locals[c]));
            if (stun_request(&req->ct, icem_stun(ice), IPPROTO_UDP, socks[c], &srv, 0,
                             STUN_METHOD_BINDING, nullptr, 0, false, onStunResponse, req.get(),
                             0) == 0) {
                // Counted only once the request is under way. Two servers and both components make
                // 4; a request that fails to start is dropped and gathering does not wait for it.
                ++pending;
                requests.push_back(std::move(req));
            }
        }
    }
    // Ends gathering from the loop, so `gathered` never runs inside start.
    tmr_start(&doneTimer, 0, onGatherDone, this);
    return 0;
}

void IceSession::onGatherDone(void* arg) {
    auto* self = static_cast<IceSession*>(arg);
    // Ends gathering when nothing is outstanding, as with an empty server list; otherwise the last
    // response does it.
    if (self->pending == 0) self->requestDone();
}

void IceSession::onStunResponse(int err, uint16_t scode, const char* reason, const stun_msg* msg,
                                void* arg) {
    auto* req = static_cast<Request*>(arg);
    IceSession* self = req->owner;
    // Cleared so that the request's destructor does not release the transaction a second time.
    req->ct = nullptr;  // the transaction ends with this call
    const stun_attr* mapped = (!err && scode == 0 && msg)
                                  ? stun_msg_attr(msg, STUN_ATTR_XOR_MAPPED_ADDR)
                                  : nullptr;
    if (mapped) {
        // The reflexive candidate needs the host candidate it was seen from; if that is not found,
        // the mapped address is dropped.
        ice_cand* base = icem_cand_find(icem_lcandl(self->ice), req->compid, &req->base);
        if (base) icem_lcand_add(self->ice, base, ICE_CAND_TYPE_SRFLX, &mapped->v.xor_mapped_addr);
    } else {
        PJ_LOG(2, (kSender, "STUN binding failed (%d %u %s)", err, scode, reason ? reason : ""));
    }
    // Failures count down as well, or one silent server would keep gathering open for good.
    if (self->pending > 0) --self->pending;
    if (self->pending == 0) self->requestDone();
}

void IceSession::requestDone() {
    // The timer and the last response can both get here with pending at 0; gathered must run once.
    if (gatheringDone) return;
    gatheringDone = true;
    // Duplicates are removed first, so the defaults are picked from the candidates that remain.
    icem_cand_redund_elim(ice);
    icem_comps_set_default_cand(ice);
    PJ_LOG(4, (kSender, "Gathering done: %zu local candidates", localCandidates()));
    // Reports success even if all STUN requests failed, since the host candidates are still
    // usable.
    if (gathered) gathered(0);
}

size_t IceSession::localCandidates() const { return ice ? list_count(icem_lcandl(ice)) : 0; }

int IceSession::encodeMedia(mbuf* mb, bool offer, void* arg) {
    auto* self = static_cast<IceSession*>(arg);
    // Set on the first encoding only, so a later offer from the other side does not swap the
    // roles.
    if (!self->roleKnown) {
        // Who offers first controls the checks.
        icem_set_role(self->ice, offer ? ICE_ROLE_CONTROLLING : ICE_ROLE_CONTROLLED);
        self->roleKnown = true;
    }
    int err = 0;
    const list* cands = icem_lcandl(self->ice);
    for (le* e = cands ? cands->head : nullptr; e && !err; e = e->next)
        err = mbuf_printf(mb, "a=%s:%H\r\n", ice_attr_cand, ice_cand_encode, e->data);
    return err;
}

bool IceSession::onMediaAttr(const char* name, const char* value, void* arg) {
    icem_sdp_decode(static_cast<IceSession*>(arg)->ice, name, value);
    // Returning false keeps libre walking through the remaining attributes.
    return false;
}

bool IceSession::onSessionAttr(const char* name, const char* value, void* arg) {
    ice_sdp_decode(static_cast<IceSession*>(arg)->ice, name, value);
    return false;
}

void IceSession::update() {
    if (!ice) return;
    sdp_session_rattr_apply(sess, nullptr, onSessionAttr, this);
    sdp_media_rattr_apply(media, nullptr, onMediaAttr, this);
    if (list_isempty(icem_rcandl(ice))) {
        PJ_LOG(4, (kSender, "Remote offers no ICE: plain RTP"));
        return;
    }
    // No SDP has been encoded yet, so the remote made the offer and takes control.
    if (!roleKnown) {
        icem_set_role(ice, ICE_ROLE_CONTROLLED);
        roleKnown = true;
    }
    // A later offer/answer refreshes the running session instead of starting the checks again.
    if (checksStarted) {
        icem_update(ice);
        return;
    }
    const int err = icem_conncheck_start(ice);
    if (err) {
        PJ_LOG(2, (kSender, "Connectivity checks did not start (%d)", err));
        // checksStarted stays false, so the next update tries again.
        return;
    }
    checksStarted = true;
}

void IceSession::onChecks(int err, bool update, void* arg) {
    (void)update;
    auto* self = static_cast<IceSession*>(arg);
    if (err) {
        // complete() stays false and selected is not called, so the caller keeps the addresses it
        // has.
        PJ_LOG(2, (kSender, "Connectivity checks failed (%d): default addresses stay", err));
        return;
    }
    self->checksDone = true;
    const ice_cand* rtpCand = icem_selected_rcand(self->ice, ICE_COMPID_RTP);
    const ice_cand* rtcpCand = icem_selected_rcand(self->ice, ICE_COMPID_RTCP);
    const sa* rtpAddr = rtpCand ? icem_lcand_addr(rtpCand) : nullptr;
    const sa* rtcpAddr = rtcpCand ? icem_lcand_addr(rtcpCand) : nullptr;
    PJ_LOG(4, (kSender, "Connectivity checks done"));
    // The RTCP address may be null; without an RTP address nothing is reported.
    if (rtpAddr && self->selected) self->selected(rtpAddr, rtcpAddr);
}

}  // namespace sipstack::media
