// The names each TLS connection is verified against, chosen from the connection's own peer
// address and the destinations requests were sent to.
#include <gtest/gtest.h>

#include "TlsVerify.h"

using Names = std::vector<std::string>;

TEST(TlsNames, EachPeerGetsTheNamesOfItsOwnDestination) {
    sipstack::tlsVerifyReset();
    EXPECT_EQ(sipstack::tlsExpectedNames("127.0.0.1", 5071), Names{"127.0.0.1"}) << "nothing sent yet: the address";

    sipstack::tlsExpectDestination("127.0.0.1", 5071);
    sipstack::tlsExpectDestination("Sip.Example.Test", 5071);
    sipstack::tlsExpectDestination("other.example.test", 0);  // no port: any port it resolves to
    sipstack::tlsExpectDestination("127.0.0.3", 0);           // no port: TLS's 5061
    struct Case {
        const char* ip;
        uint16_t port;
        Names names;
    };
    const Case cases[] = {
        {"127.0.0.1", 5071, {"127.0.0.1"}},  // a numeric destination is its own name
        {"127.0.0.2", 5071, {"sip.example.test", "other.example.test"}},
        {"127.0.0.2", 5099, {"other.example.test"}},
        {"127.0.0.3", 5061, {"127.0.0.3"}},
        {"127.0.0.1", 5099, {"other.example.test"}},  // same address, another server
        {"127.0.0.3", 5062, {"other.example.test"}},
    };
    for (const Case& c : cases) EXPECT_EQ(sipstack::tlsExpectedNames(c.ip, c.port), c.names) << c.ip << ":" << c.port;

    // a name sent to again is not listed twice
    sipstack::tlsExpectDestination("SIP.example.test", 5071);
    EXPECT_EQ(sipstack::tlsExpectedNames("127.0.0.2", 5071), (Names{"other.example.test", "sip.example.test"}));

    EXPECT_EQ(sipstack::tlsFailureFor("127.0.0.1", 5071), "");
    sipstack::tlsVerifyReset();
    EXPECT_EQ(sipstack::tlsExpectedNames("127.0.0.2", 5071), Names{"127.0.0.2"});
}
