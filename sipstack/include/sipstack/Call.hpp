// A call. Ids 0..3 (at most 4 calls), handed out round-robin and reused after a call ends.
#pragma once

#include <string>
#include <vector>

#include "sipstack/Account.hpp"
#include "sipstack/AudioMedia.hpp"

namespace pj {

enum pjsip_inv_state {
    PJSIP_INV_STATE_NULL = 0,
    PJSIP_INV_STATE_CALLING = 1,
    PJSIP_INV_STATE_INCOMING = 2,
    PJSIP_INV_STATE_EARLY = 3,
    PJSIP_INV_STATE_CONNECTING = 4,
    PJSIP_INV_STATE_CONFIRMED = 5,
    PJSIP_INV_STATE_DISCONNECTED = 6
};

enum pjsip_role_e { PJSIP_ROLE_UAC = 0, PJSIP_ROLE_UAS = 1 };

enum pjmedia_type { PJMEDIA_TYPE_NONE = 0, PJMEDIA_TYPE_AUDIO = 1, PJMEDIA_TYPE_VIDEO = 2 };

enum pjmedia_dir {
    PJMEDIA_DIR_NONE = 0,
    PJMEDIA_DIR_ENCODING = 1,  // send
    PJMEDIA_DIR_DECODING = 2,  // receive
    PJMEDIA_DIR_ENCODING_DECODING = 3
};

enum pjsua_call_media_status {
    PJSUA_CALL_MEDIA_NONE = 0,
    PJSUA_CALL_MEDIA_ACTIVE = 1,
    PJSUA_CALL_MEDIA_LOCAL_HOLD = 2,
    PJSUA_CALL_MEDIA_REMOTE_HOLD = 3,
    PJSUA_CALL_MEDIA_ERROR = 4
};

struct CallMediaInfo {
    unsigned index = 0;
    pjmedia_type type = PJMEDIA_TYPE_NONE;
    pjmedia_dir dir = PJMEDIA_DIR_NONE;
    pjsua_call_media_status status = PJSUA_CALL_MEDIA_NONE;
    int audioConfSlot = -1;
    std::string codecName;  // e.g. "PCMU/8000"
};
using CallMediaInfoVector = std::vector<CallMediaInfo>;

struct CallInfo {
    int id = -1;
    pjsip_role_e role = PJSIP_ROLE_UAC;
    int accId = -1;
    std::string localUri;
    std::string remoteUri;  // remote party's address as text, display name included
    std::string callIdString;
    pjsip_inv_state state = PJSIP_INV_STATE_NULL;
    std::string stateText;
    int lastStatusCode = 0;
    std::string lastReason;
    CallMediaInfoVector media;
};

struct RtcpStreamStat {
    unsigned pkt = 0;    // RTP packets
    unsigned bytes = 0;  // RTP payload bytes
    unsigned loss = 0;
    unsigned discard = 0;  // dropped: garbage, wrong source, late
};

struct RtcpStat {
    RtcpStreamStat txStat;
    RtcpStreamStat rxStat;
    unsigned rtcpTx = 0;  // RTCP reports sent
    unsigned rtcpRx = 0;  // RTCP reports received
};

struct StreamStat {
    RtcpStat rtcp;
};

struct CallSetting {
    unsigned audioCount = 1;
    unsigned flag = 0;  // pjsua_call_flag bits
};

struct CallOpParam {
    CallSetting opt;
    int statusCode = 0;
    std::string reason;
    unsigned options = 0;
    explicit CallOpParam(bool useDefaultCallSetting = false) { (void)useDefaultCallSetting; }
};

struct OnCallStateParam {
    int lastStatusCode = 0;
};

struct OnCallMediaStateParam {};

class Call {
public:
    // callId -1 for an outgoing call (makeCall links it); an incoming call's id (from
    // onIncomingCall) links the object at once.
    explicit Call(Account& account, int callId = -1);
    // Hangs up a call that still exists.
    virtual ~Call();

    CallInfo getInfo() const;
    bool isActive() const;
    int getId() const;
    bool hasMedia() const;
    // The call's audio port (conference slot) of media `medIdx`; throws when it has none.
    AudioMedia getAudioMedia(int medIdx) const;
    StreamStat getStreamStat(unsigned medIdx) const;

    // Parses dstUri strictly as a SIP URI (a display-name form "Name <sip:...>" is accepted);
    // anything else throws pj::Error and sends nothing. "CALLING" arrives inside this call.
    void makeCall(const std::string& dstUri, const CallOpParam& prm);
    // 180 sends ringing, 183 session progress, 200 answers with SDP.
    void answer(const CallOpParam& prm);
    // Unanswered incoming call: final answer with prm.statusCode (603 when 0). Outgoing call
    // not yet answered: CANCEL. Established call: BYE.
    void hangup(const CallOpParam& prm);
    // re-INVITE offering a=sendonly.
    void setHold(const CallOpParam& prm);
    // re-INVITE with the current media direction; with PJSUA_CALL_UNHOLD in prm.opt.flag it
    // releases a local hold and offers sendrecv.
    void reinvite(const CallOpParam& prm);

    static Call* lookup(int callId);

    virtual void onCallState(OnCallStateParam& prm) { (void)prm; }
    virtual void onCallMediaState(OnCallMediaStateParam& prm) { (void)prm; }

    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    int id = -1;
    int accId = -1;
    unsigned linkGen = 0;  // which use of the id this object is linked to
    friend class CallRegistry;
};

}  // namespace pj
