/*
 * Turns call data from the SIP stack into plain strings without keeping any state. The state and
 * address functions work on their argument alone. The Answer-Mode lookup walks the parsed headers
 * when the stack supplies them and otherwise scans the raw message text line by line.
 */
#include "CallText.h"

#include <strings.h>

#include <pjsua2.hpp>

std::string callStateWord(int state) {
    // The numbers are those of the stack's invite session states.
    switch (state) {
    case 1: return "CALLING";
    case 2: return "INCOMING";
    case 3: return "EARLY";
    case 4: return "CONNECTING";
    case 5: return "CONNECTED";
    case 6: return "DISCONNECTED";
    default: return "UNKNOWN";
    }
}

RemoteParty splitRemoteUri(const std::string& text) {
    RemoteParty party;
    const auto lt = text.find('<');
    const auto gt = text.find('>');
    // Without both brackets the whole text is the address and the name stays empty.
    if (lt == std::string::npos || gt == std::string::npos) {
        party.uri = text;
        return party;
    }
    // For "Bob" <sip:bob@host> the brackets are at 6 and 19, giving 12 characters from 7. If the
    // first '>' comes before '<', everything after '<' is taken.
    party.uri = gt > lt ? text.substr(lt + 1, gt - lt - 1) : text.substr(lt + 1);
    const auto q1 = text.find('"');
    // Only a quote that opens before the bracket starts a display name; one inside the address is
    // ignored.
    if (q1 != std::string::npos && q1 < lt) {
        const auto q2 = text.find('"', q1 + 1);
        if (q2 != std::string::npos) party.displayName = text.substr(q1 + 1, q2 - q1 - 1);
    }
    return party;
}

namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    // Lines are split at the line feed, so the carriage return is still at the end. For a line of
    // just that character b is 0 and e is npos, so the length wraps to 0 and the result is empty.
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Fallback over the raw message when the parsed one is not at hand.
std::string answerModeFromText(const std::string& msg) {
    size_t pos = msg.find('\n');  // skip the request line
    while (pos != std::string::npos && pos + 1 < msg.size()) {
        const size_t start = pos + 1;
        size_t end = msg.find('\n', start);
        const std::string line = msg.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Stopping here keeps a matching line in the body from being taken for a header.
        if (trim(line).empty()) break;  // end of the headers
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string name = trim(line.substr(0, colon));
            if (strcasecmp(name.c_str(), "Answer-Mode") == 0) return trim(line.substr(colon + 1));
        }
        pos = end;
    }
    return {};
}

}  // namespace

std::string findAnswerMode(const pj::SipRxData& rdata) {
    const auto* rx = static_cast<const pjsip_rx_data*>(rdata.pjRxData);
    if (!rx || !rx->msg_info.msg) return answerModeFromText(rdata.wholeMsg);
    const pjsip_hdr* head = &rx->msg_info.msg->hdr;
    // The header list is a ring whose head sits in the message itself, so coming back to the head
    // ends the walk.
    for (const pjsip_hdr* h = head->next; h && h != head; h = h->next) {
        // The stack has no type of its own for this header and keeps it as a generic string
        // header, which is what makes the cast below valid.
        if (h->type != PJSIP_H_OTHER) continue;
        if (pj_stricmp2(&h->name, "Answer-Mode") != 0) continue;
        const auto* g = reinterpret_cast<const pjsip_generic_string_hdr*>(h);
        // The value is not NUL-terminated, so its length must be passed along.
        return g->hvalue.ptr ? std::string(g->hvalue.ptr, static_cast<size_t>(g->hvalue.slen)) : std::string();
    }
    return {};
}
