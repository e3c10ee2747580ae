// The account's transport in the URIs the core builds.
#include <gtest/gtest.h>

#include "UriTransport.h"

TEST(UriTransport, AddedOnlyWhereTheUriLeavesTheTransportOpen) {
    struct Case {
        const char* uri;
        const char* transport;
        const char* expected;
    };
    const Case cases[] = {
        // the registrar of a server given as host:port, and the dial page's URI
        {"sip:127.0.0.1:5071", "TLS", "sip:127.0.0.1:5071;transport=tls"},
        {"sip:2001@127.0.0.1:5070", "TCP", "sip:2001@127.0.0.1:5070;transport=tcp"},
        // only exactly "TCP" and "TLS" choose a transport
        {"sip:127.0.0.1:5070", "UDP", "sip:127.0.0.1:5070"},
        {"sip:127.0.0.1:5070", "tls", "sip:127.0.0.1:5070"},
        {"sip:127.0.0.1:5070", "", "sip:127.0.0.1:5070"},
        // after the URI's own parameters, before its headers; the user part's ';' is not one
        {"sip:bob@127.0.0.1;user=phone", "TLS", "sip:bob@127.0.0.1;user=phone;transport=tls"},
        {"sip:bob@127.0.0.1?Subject=hi", "TLS", "sip:bob@127.0.0.1;transport=tls?Subject=hi"},
        {"sip:123;transport=udp@127.0.0.1", "TCP", "sip:123;transport=udp@127.0.0.1;transport=tcp"},
        {"sip:bob@127.0.0.1;transports=1", "TCP", "sip:bob@127.0.0.1;transports=1;transport=tcp"},
        // a transport named already, sips: and other schemes stay as typed
        {"sip:bob@127.0.0.1;Transport=UDP", "TLS", "sip:bob@127.0.0.1;Transport=UDP"},
        {"sip:bob@127.0.0.1;lr;transport=tcp", "TLS", "sip:bob@127.0.0.1;lr;transport=tcp"},
        {"sips:bob@127.0.0.1", "TLS", "sips:bob@127.0.0.1"},
        {"tel:+1234", "TLS", "tel:+1234"},
        {"SIP:bob@127.0.0.1", "TCP", "SIP:bob@127.0.0.1;transport=tcp"},
        // a name-addr: inside the brackets
        {"\"Bob\" <sip:bob@127.0.0.1:5071>", "TLS", "\"Bob\" <sip:bob@127.0.0.1:5071;transport=tls>"},
        {"Bob <sip:bob@127.0.0.1", "TLS", "Bob <sip:bob@127.0.0.1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withAccountTransport(c.uri, accountTransport(c.transport)), c.expected) << c.uri << " / " << c.transport;
}
