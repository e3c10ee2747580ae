/*
 * Presents a libre SIP message through pjsip's structures without copying its text. The
 * constructor fills in the start line, links the headers into a circular list, finds the body and
 * records the sender's address; toSipRxData then copies the main parts into strings for callbacks.
 * The structures point at each other and into the libre message, so both the object and that
 * message must outlive their use.
 */
#include "RxMessage.h"

#include <strings.h>

#include <cstring>

#include "Re.h"

namespace sipstack {
namespace {

struct Compact {
    char c;
    const char* full;
};
// Lower-case letters only; fullHeaderName folds its input before comparing.
const Compact kCompact[] = {
    {'a', "Accept-Contact"}, {'b', "Referred-By"},  {'c', "Content-Type"},   {'d', "Request-Disposition"},
    {'e', "Content-Encoding"}, {'f', "From"},        {'i', "Call-ID"},        {'j', "Reject-Contact"},
    {'k', "Supported"},      {'l', "Content-Length"}, {'m', "Contact"},      {'n', "Identity-Info"},
    {'o', "Event"},          {'r', "Refer-To"},     {'s', "Subject"},        {'t', "To"},
    {'u', "Allow-Events"},   {'v', "Via"},          {'x', "Session-Expires"}, {'y', "Identity"},
};

// A view, not a copy: the text stays with its owner and is not terminated. The cast is there
// because pj_str_t holds a non-const pointer, and nothing may write through it.
pj_str_t str(const char* p, size_t len) {
    pj_str_t s;
    s.ptr = const_cast<char*>(p);
    s.slen = static_cast<pj_ssize_t>(len);
    return s;
}

pj_str_t str(const struct pl& pl) { return str(pl.p, pl.l); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Moves the caller's pointer and length inwards; text of nothing but whitespace ends with length
// 0.
void trim(const char*& p, size_t& len) {
    while (len && isSpace(*p)) { ++p; --len; }
    while (len && isSpace(p[len - 1])) --len;
}

// The match is case-sensitive, as SIP methods are. SUBSCRIBE, for one, is not in the table and
// gets PJSIP_OTHER_METHOD, so such methods must be told apart by name.
pjsip_method_e methodId(const struct pl& m) {
    static const struct { const char* n; pjsip_method_e id; } kMethods[] = {
        {"INVITE", PJSIP_INVITE_METHOD}, {"CANCEL", PJSIP_CANCEL_METHOD}, {"ACK", PJSIP_ACK_METHOD},
        {"BYE", PJSIP_BYE_METHOD}, {"REGISTER", PJSIP_REGISTER_METHOD}, {"OPTIONS", PJSIP_OPTIONS_METHOD}};
    for (auto& k : kMethods)
        if (!pl_strcmp(&m, k.n)) return k.id;
    return PJSIP_OTHER_METHOD;
}

}  // namespace

// "O" gives "Event" with length 5 from the static table; "q" is not listed and comes back as the
// caller's own pointer with length 1. Use outLen, since a returned input pointer need not be
// terminated.
const char* fullHeaderName(const char* name, size_t len, size_t* outLen) {
    if (len == 1) {
        char c = static_cast<char>(tolower(static_cast<unsigned char>(name[0])));
        for (auto& k : kCompact)
            if (k.c == c) {
                *outLen = strlen(k.full);
                return k.full;
            }
    }
    *outLen = len;
    return name;
}

// For "presence;id=7" the type is "presence", the rest is "id=7" and the id is "7". The outputs
// start as empty views, so a value without parameters leaves id and rest at length 0.
void parseEventValue(const char* p, size_t len, pj_str_t* type, pj_str_t* id, pj_str_t* rest) {
    *type = str(p, 0);
    *id = str(p, 0);
    *rest = str(p, 0);
    trim(p, len);
    const char* semi = static_cast<const char*>(memchr(p, ';', len));
    size_t tlen = semi ? static_cast<size_t>(semi - p) : len;
    const char* tp = p;
    trim(tp, tlen);
    *type = str(tp, tlen);
    if (!semi) return;
    const char* params = semi + 1;
    size_t plen = len - static_cast<size_t>(params - p);
    *rest = str(params, plen);
    // id=... among the parameters
    const char* q = params;
    size_t left = plen;
    while (left) {
        const char* end = static_cast<const char*>(memchr(q, ';', left));
        size_t n = end ? static_cast<size_t>(end - q) : left;
        const char* item = q;
        size_t ilen = n;
        trim(item, ilen);
        // More than three characters are needed because "id=" alone carries no value. Whitespace
        // around the equals sign is accepted, while "identity=5" fails the next test, as 'e'
        // follows "id". With several id parameters the last one wins.
        if (ilen > 3 && strncasecmp(item, "id", 2) == 0) {
            const char* eq = item + 2;
            size_t elen = ilen - 2;
            trim(eq, elen);
            if (elen && *eq == '=') {
                const char* v = eq + 1;
                size_t vlen = elen - 1;
                trim(v, vlen);
                *id = str(v, vlen);
            }
        }
        if (!end) break;
        // The semicolon lies within left, so n + 1 cannot exceed it; a trailing semicolon brings
        // left to 0 and ends the loop.
        left -= n + 1;
        q = end + 1;
    }
}

RxMessage::RxMessage(const struct sip_msg* m) : msg(m) {
    // An empty list is the head pointing at itself, which append and the header search rely on.
    pmsg.hdr.prev = pmsg.hdr.next = &pmsg.hdr;
    if (msg->req) {
        pmsg.type = PJSIP_REQUEST_MSG;
        pmsg.line.req.method.id = methodId(msg->met);
        pmsg.line.req.method.name = str(msg->met);
        pmsg.line.req.uri = str(msg->ruri);
    } else {
        pmsg.type = PJSIP_RESPONSE_MSG;
        pmsg.line.status.code = msg->scode;
        pmsg.line.status.reason = str(msg->reason);
    }
    for (struct le* le = msg->hdrl.head; le; le = le->next) {
        const struct sip_hdr* h = static_cast<const struct sip_hdr*>(le->data);
        size_t nlen = 0;
        const char* name = fullHeaderName(h->name.p, h->name.l, &nlen);
        // Tested on the full name, so a compact "o" header is parsed as Event too.
        bool isEvent = nlen == 5 && strncasecmp(name, "Event", 5) == 0;
        if (isEvent) {
            // A deque keeps its elements in place when it grows at the end; the list links point
            // at them and would dangle if they moved.
            events.emplace_back();
            pjsip_event_hdr& e = events.back();
            e.type = PJSIP_H_EVENT;
            e.name = str(name, nlen);
            e.sname = str(h->name);
            parseEventValue(h->val.p, h->val.l, &e.event_type, &e.id_param, &e.other_param);
            append(reinterpret_cast<pjsip_hdr*>(&e));
        } else {
            generic.emplace_back();
            pjsip_generic_string_hdr& g = generic.back();
            g.type = PJSIP_H_OTHER;
            g.name = str(name, nlen);
            g.sname = str(h->name);
            g.hvalue = str(h->val);
            append(reinterpret_cast<pjsip_hdr*>(&g));
        }
    }
    const struct mbuf* mb = msg->mb;
    size_t bodyLen = mb ? mbuf_get_left(mb) : 0;
    // The smaller length wins: with 120 bytes left and Content-Length 100 the body is 100 bytes,
    // and with Content-Length 500 it is 120.
    if (pl_isset(&msg->clen)) {
        size_t clen = pl_u32(&msg->clen);
        if (clen < bodyLen) bodyLen = clen;
    }
    if (bodyLen && mb) {
        body.data = mb->buf + mb->pos;
        body.len = static_cast<unsigned>(bodyLen);
        // One view over type, slash and subtype, which are adjacent in the buffer:
        // "application/sdp" is 11 + 3 + 1 = 15 characters.
        body.content_type = str(msg->ctyp.type.p, msg->ctyp.type.l + msg->ctyp.subtype.l +
                                                      (msg->ctyp.subtype.l ? 1 : 0));
        pmsg.body = &body;
    }
    // A request starts with its method and a response with its SIP version, so the raw text runs
    // from there to the end of the body.
    const char* start = msg->req ? msg->met.p : msg->ver.p;
    const char* end = mb ? reinterpret_cast<const char*>(mb->buf + mb->pos + bodyLen) : start;
    if (!start || end < start) start = end;
    rx.msg_info.msg_buf = const_cast<char*>(start);
    rx.msg_info.len = static_cast<int>(end - start);
    rx.msg_info.msg = &pmsg;
    rx.msg_info.call_id = str(msg->callid);
    rx.msg_info.cseq_method = str(msg->cseq.met);
    sa_ntop(&msg->src, rx.pkt_info.src_name, sizeof rx.pkt_info.src_name);
    rx.pkt_info.src_port = sa_port(&msg->src);
    snprintf(rx.pkt_info.transport, sizeof rx.pkt_info.transport, "%s", sip_transp_name(msg->tp));
    // Lets pjsip_endpt_respond_stateless get from the rdata back to the libre message.
    rx.internal = this;
}

// Inserts before the head, which is the tail of a circular list, so headers keep their received
// order. On an empty list hdr.prev is the head itself, and its next is set by the same line.
void RxMessage::append(pjsip_hdr* h) {
    h->next = &pmsg.hdr;
    h->prev = pmsg.hdr.prev;
    pmsg.hdr.prev->next = h;
    pmsg.hdr.prev = h;
}

pj::SipRxData RxMessage::toSipRxData() {
    pj::SipRxData d;
    std::string line = msg->req ? std::string(msg->met.p, msg->met.l) + " " +
                                      std::string(msg->ruri.p, msg->ruri.l)
                                : std::to_string(msg->scode) + " " + std::string(msg->reason.p, msg->reason.l);
    // Gives for instance "200 OK (rdata)" for a response, or method and URI for a request.
    d.info = line + " (rdata)";
    d.wholeMsg.assign(rx.msg_info.msg_buf, static_cast<size_t>(rx.msg_info.len));
    d.srcAddress = std::string(rx.pkt_info.src_name) + ":" + std::to_string(rx.pkt_info.src_port);
    d.pjRxData = &rx;
    return d;
}

}  // namespace sipstack
