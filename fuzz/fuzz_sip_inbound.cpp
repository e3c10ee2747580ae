// The inbound SIP path under libFuzzer: libre's parser, the stack's checks in front of it
// (Content-Length bounds, the branch made for a branchless top Via and its removal from the
// answer, the request checks and the answers made for datagrams libre refuses), the
// received-message view with its header list and Event header, module dispatch, header lookup,
// the strict URI check on the message's addresses, and the offer (a multipart body's SDP part
// included), repaired and parsed against a local audio line. Each input is taken once as a datagram and once as a TCP
// stream, cut into pieces of varying size and framed by Content-Length as libre frames it, so
// that one input holds several messages and partial frames.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "InboundCheck.h"
#include "Internal.h"
#include "RawAnswer.h"
#include "Re.h"
#include "RequestCheck.h"
#include "RxMessage.h"
#include "SdpBody.h"
#include "SdpRepair.h"
#include "SipUri.h"
#include "Stack.h"
#include "pjsua-lib/pjsua.h"

namespace sipstack {
// No SIP instance here: stateless answers fail cleanly and nothing is sent.
Stack& stack() {
    // Built on the first call and kept for the whole process, so its state carries over from one
    // input to the next.
    static Stack s;
    return s;
}
bool answerLeftover(const struct sip_msg*) { return false; }
}  // namespace sipstack

namespace {

// Holds up to 63 characters and the NUL; each accepted NOTIFY overwrites the previous name.
char eventBuf[64];

pj_bool_t notifyLike(pjsip_rx_data* rdata) {
    pjsip_msg* msg = rdata->msg_info.msg;
    if (msg->type != PJSIP_REQUEST_MSG) return PJ_FALSE;
    if (pjsip_method_cmp(&msg->line.req.method, pjsip_get_notify_method()) != 0) return PJ_FALSE;
    pj_str_t name = pj_str(const_cast<char*>("Event"));
    auto* ev = static_cast<pjsip_event_hdr*>(pjsip_msg_find_hdr_by_name(msg, &name, nullptr));
    if (!ev) return PJ_FALSE;
    // Cuts the name to 63 so that the NUL still fits: of 70 characters 63 are copied and the NUL
    // goes to index 63, while 5 are copied whole.
    size_t n = ev->event_type.slen < 63 ? static_cast<size_t>(ev->event_type.slen) : 63;
    if (n) memcpy(eventBuf, ev->event_type.ptr, n);
    eventBuf[n] = '\0';
    pjsip_endpt_respond_stateless(pjsua_get_pjsip_endpt(), rdata, 200, nullptr, nullptr, nullptr);
    return PJ_TRUE;
}

pj_bool_t walker(pjsip_rx_data* rdata) {
    pjsip_msg* msg = rdata->msg_info.msg;
    size_t total = 0;
    // The list is circular with the message's own hdr as its sentinel, so coming back to it ends
    // the walk and an empty list gives no pass.
    for (pjsip_hdr* h = msg->hdr.next; h != &msg->hdr; h = h->next) {
        total += static_cast<size_t>(h->name.slen);
        pj_str_t nm = h->name;
        (void)pjsip_msg_find_hdr_by_name(msg, &nm, h);
    }
    // Reading the last body byte lets a sanitizer see a length that overruns the data; the zero
    // check keeps len - 1 from wrapping.
    if (msg->body && msg->body->len) total += static_cast<const uint8_t*>(msg->body->data)[msg->body->len - 1];
    (void)rdata->msg_info.len;
    return total == 0xFFFFFFFF ? PJ_TRUE : PJ_FALSE;
}

// Static storage, because the endpoint keeps its list links inside these structs; callbacks left
// unset stay null.
pjsip_module modA{}, modB{};

void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    sipstack::setEndpointUp(true);
    modA.name = pj_str(const_cast<char*>("fuzz-notify"));
    modA.id = -1;
    modA.priority = 17;
    modA.on_rx_request = &notifyLike;
    modB.name = pj_str(const_cast<char*>("fuzz-walker"));
    modB.id = -1;
    // Lower than 17, so the walker sees a request before notifyLike, which can answer it.
    modB.priority = 10;
    modB.on_rx_request = &walker;
    pjsip_endpt_register_module(pjsua_get_pjsip_endpt(), &modA);
    pjsip_endpt_register_module(pjsua_get_pjsip_endpt(), &modB);
}

void fuzzSdp(const struct sip_msg* msg) {
    std::string body;
    if (sipstack::findSdp(msg, body) != sipstack::BodySdp::Found) return;
    struct sa laddr;
    sa_set_str(&laddr, "127.0.0.1", 0);
    struct sdp_session* sdp = nullptr;
    if (sdp_session_alloc(&sdp, &laddr)) return;
    struct sdp_media* m = nullptr;
    if (!sdp_media_add(&m, sdp, "audio", 4000, "RTP/AVP")) {
        sdp_format_add(nullptr, m, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
        sdp_format_add(nullptr, m, false, "8", "PCMA", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
        sdp_format_add(nullptr, m, false, "101", "telephone-event", 8000, 1, nullptr, nullptr, nullptr, false,
                       "0-15");
    }
    // the offer as the call path reads it: made fit for libre first
    std::string fit;
    int dropped = 0;
    struct mbuf* mb = nullptr;
    if (sipstack::repairRemoteSdp(body, fit, dropped) && (mb = mbuf_alloc(fit.size() + 1)) != nullptr) {
        mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(fit.data()), fit.size());
        mb->pos = 0;
        if (!sdp_decode(sdp, mb, true)) {
            struct mbuf* answer = nullptr;
            if (!sdp_encode(&answer, sdp, false)) mem_deref(answer);
            (void)sdp_media_rformat(m, nullptr);
            (void)sdp_media_rdir(m);
        }
        mem_deref(mb);
    }
    mem_deref(sdp);
}

// What the stack does with one parsed message.
void handleMessage(struct sip_msg* msg, bool stream) {
    if (sipstack::lengthProblem(msg, stream)) return;  // refused before anything sees it
    if (msg->req) {
        const sipstack::Refusal r = sipstack::checkRequest(msg);
        // what the answer carries is whole header lines, none from the request but its tokens
        if (!r.headers.empty() && r.headers.find_first_of("\r\n") != r.headers.size() - 2) __builtin_trap();
        if (r.refused) return;
        sipstack::dispatchToModules(msg);
    }
    {
        sipstack::RxMessage rx(msg);
        pj::SipRxData d = rx.toSipRxData();
        (void)d;
    }
    sipstack::ParsedUri pu;
    std::string why;
    sipstack::parseSipUri(std::string(msg->ruri.p ? msg->ruri.p : "", msg->ruri.l), pu, why);
    sipstack::parseSipUri(std::string(msg->from.val.p ? msg->from.val.p : "", msg->from.val.l), pu, why);
    fuzzSdp(msg);
}

void fuzzDatagram(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (int pass = 0; pass < 2; ++pass) {
        struct mbuf* mb = mbuf_alloc(text.size() + 1);
        if (!mb) return;
        mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        mb->pos = 0;
        struct sip_msg* msg = nullptr;
        int err = sip_msg_decode(&msg, mb);
        if (!err) handleMessage(msg, false);
        mem_deref(msg);
        mem_deref(mb);
        if (err && pass == 0) {
            // what libre refuses may still get an answer of the stack's making: one whole response
            const char* why = "";
            const std::string answer = sipstack::rawAnswer(text, &why);
            if (!answer.empty() && (answer.compare(0, 8, "SIP/2.0 ") != 0 || answer.find("\r\n\r\n") != answer.size() - 4))
                __builtin_trap();
        }
        if (!err || pass || !sipstack::addMadeBranch(text)) break;
        // an answer carrying the made branch gets it removed, and nothing else
        std::string answer = "SIP/2.0 200 OK\r\n" + text.substr(text.find('\n') + 1);
        if (!sipstack::removeMadeBranch(answer)) __builtin_trap();
    }
}

// Framing as libre's TCP transport does it: CRLF keep-alives skipped, a message complete with
// its headers and Content-Length bytes of body; a parse error or a missing length ends the
// connection, and so does a length the stack refuses.
void fuzzStream(const uint8_t* data, size_t size) {
    std::string buf;
    size_t off = 0;
    unsigned step = size ? data[0] : 1;
    while (off < size) {
        step = step * 1103515245u + 12345u;
        size_t piece = 1 + (step >> 16) % 700;
        if (piece > size - off) piece = size - off;
        buf.append(reinterpret_cast<const char*>(data) + off, piece);
        off += piece;
        for (;;) {
            while (buf.size() >= 2 && buf.compare(0, 2, "\r\n") == 0) buf.erase(0, 2);
            if (buf.size() < 2) break;
            struct mbuf* mb = mbuf_alloc(buf.size() + 1);
            if (!mb) return;
            mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(buf.data()), buf.size());
            mb->pos = 0;
            struct sip_msg* msg = nullptr;
            int err = sip_msg_decode(&msg, mb);
            if (err) {
                mem_deref(mb);
                if (err == ENODATA) break;  // headers not complete yet
                return;                     // connection closed
            }
            if (!msg->clen.p || sipstack::lengthProblem(msg, true)) {
                mem_deref(msg);
                mem_deref(mb);
                return;
            }
            size_t clen = pl_u32(&msg->clen);
            if (mbuf_get_left(mb) < clen) {  // body still coming
                mem_deref(msg);
                mem_deref(mb);
                break;
            }
            mb->end = mb->pos + clen;
            size_t used = mb->end;
            handleMessage(msg, true);
            mem_deref(msg);
            mem_deref(mb);
            buf.erase(0, used);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup();
    if (size > 65536) return 0;
    fuzzDatagram(data, size);
    fuzzStream(data, size);
    // the URI check on raw text as well (a typed number, a header value)
    sipstack::ParsedUri pu;
    std::string why;
    sipstack::parseSipUri(std::string(reinterpret_cast<const char*>(data), size < 512 ? size : 512), pu, why);
    return 0;
}
