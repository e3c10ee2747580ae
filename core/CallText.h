// Texts the core derives from the stack's call data: state words, the caller's address and
// display name, the Answer-Mode header.
#pragma once

#include <string>

namespace pj {
struct SipRxData;
}

// "CALLING", "INCOMING", "EARLY", "CONNECTING", "CONNECTED", "DISCONNECTED"; "UNKNOWN" for
// the null state and anything unknown.
std::string callStateWord(int state);

struct RemoteParty {
    std::string uri;
    std::string displayName;
};

// Splits a remote address text such as "\"Bob\" <sip:bob@host>" into address and name.
RemoteParty splitRemoteUri(const std::string& text);

// Value of the first Answer-Mode header (any letter case) of a received request; empty when
// there is none.
std::string findAnswerMode(const pj::SipRxData& rdata);
