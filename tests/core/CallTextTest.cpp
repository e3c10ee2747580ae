// The texts derived from call data: state words, remote party split, Answer-Mode, STUN list.
#include <gtest/gtest.h>

#include <pjsua2.hpp>

#include "CallText.h"
#include "StunList.h"

// The numbers are PJSIP's invite session states, where 5 is the confirmed state and reads
// CONNECTED. State 0 and anything outside 1 to 6 give UNKNOWN.
TEST(CallText, StateWords) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "UNKNOWN"},    {1, "CALLING"},   {2, "INCOMING"}, {3, "EARLY"}, {4, "CONNECTING"},
        {5, "CONNECTED"},  {6, "DISCONNECTED"}, {7, "UNKNOWN"}, {-1, "UNKNOWN"}, {100, "UNKNOWN"}};
    for (const auto& c : cases) EXPECT_EQ(callStateWord(c.first), c.second) << c.first;
}

// The URI is taken from between the angle brackets; without a ">" anywhere the whole text is
// returned as it stands. A name counts only if its opening quote comes before "<", and it runs to
// the next quote, wherever that is. So a quote left open before "<" can take in the URI too, as in
// the fifth row.
TEST(CallText, RemotePartySplit) {
    struct Case {
        std::string text, uri, name;
    };
    const std::vector<Case> cases = {
        {"\"Bob Smith\" <sip:bob@127.0.0.1:5070>", "sip:bob@127.0.0.1:5070", "Bob Smith"},
        {"sip:bob@127.0.0.1", "sip:bob@127.0.0.1", ""},
        {"Bob <sip:bob@127.0.0.1>", "sip:bob@127.0.0.1", ""},
        {"\"Bob <sip:bob@127.0.0.1>", "sip:bob@127.0.0.1", ""},            // one quote, none after
        {"\"Bob <sip:bob@127.0.0.1> \"x\"", "sip:bob@127.0.0.1", "Bob <sip:bob@127.0.0.1> "},
        {"<sip:bob@127.0.0.1>", "sip:bob@127.0.0.1", ""},
        {"\"\" <sip:a@b>", "sip:a@b", ""},
        {"\"张三\" <sip:zhang@127.0.0.1>", "sip:zhang@127.0.0.1", "张三"},
        {"> \"x\" <sip:a@b", "sip:a@b", "x"},                             // ">" before "<"
        {"<sip:a@b> \"late\"", "sip:a@b", ""},                            // quote after "<"
        {"<sip:a@b", "<sip:a@b", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const RemoteParty p = splitRemoteUri(c.text);
        EXPECT_EQ(p.uri, c.uri) << c.text;
        EXPECT_EQ(p.displayName, c.name) << c.text;
    }
}

// The first matching header wins, whatever the case of its name. The search ends at the empty
// line, so the same words in the body are not found, even when the headers have none.
TEST(CallText, AnswerModeFromTheRawMessage) {
    pj::SipRxData rd;
    rd.wholeMsg =
        "INVITE sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1\r\nanswer-mode: Auto;require\r\n"
        "Answer-Mode: Manual\r\n\r\nv=0\r\nAnswer-Mode: Body\r\n";
    EXPECT_EQ(findAnswerMode(rd), "Auto;require");
    rd.wholeMsg = "INVITE sip:a@127.0.0.1 SIP/2.0\r\nVia: x\r\n\r\nAnswer-Mode: Body\r\n";
    EXPECT_EQ(findAnswerMode(rd), "");
}

// Blanks and tabs around an entry are trimmed, entries left empty are dropped and the order is
// kept.
TEST(StunList, Splitting) {
    using V = std::vector<std::string>;
    EXPECT_EQ(splitStunList(" \t127.0.0.1:3478\t , ,127.0.0.2 \t"), (V{"127.0.0.1:3478", "127.0.0.2"}));
    EXPECT_EQ(splitStunList(" , ,\t,"), V{});
    EXPECT_EQ(splitStunList(""), V{});
    EXPECT_EQ(splitStunList("127.0.0.1"), V{"127.0.0.1"});
}
