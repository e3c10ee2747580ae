// Modules on the inbound path: NOTIFY answered by a module (SIPp and hand-made requests),
// priority order, header list and lookup, and what the stack answers itself, bad input included.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"
#include "RawSip.h"
#include "SigTestUtil.h"
#include "Sipp.h"
#include "pjsua-lib/pjsua.h"
#include "WaitUntil.h"

using vorlane::test::RawSip;
using vorlane::test::statusOf;

namespace {

// Sends real SIP requests over loopback to a running endpoint and checks which module handles them
// and what answer comes back. The fixture starts UDP and TCP transports and registers three
// modules: one notes that it was called, one answers NOTIFY requests that carry an Event header,
// and one records the header names. A callback that returns PJ_FALSE passes the request on,
// finally to the stack itself, while PJ_TRUE ends the walk. The callbacks report through the
// globals below, which are touched only under seenMutex and emptied before each test.
std::mutex seenMutex;
std::vector<std::string> events;     // event types the NOTIFY module answered
std::vector<std::string> headerNames;  // header names of the last request the spy saw
std::vector<int> order;              // module priorities in the order they were called

// Claims a request only if it is a NOTIFY with an Event header; anything else returns PJ_FALSE and
// goes on to later modules and the stack. Once it has answered, it must return PJ_TRUE, or the
// request would be handled a second time.
pj_bool_t notifyRx(pjsip_rx_data* rdata) {
    pjsip_msg* msg = rdata->msg_info.msg;
    if (pjsip_method_cmp(&msg->line.req.method, pjsip_get_notify_method()) != 0) return PJ_FALSE;
    pj_str_t name = pj_str(const_cast<char*>("Event"));
    auto* ev = static_cast<pjsip_event_hdr*>(pjsip_msg_find_hdr_by_name(msg, &name, nullptr));
    if (!ev) return PJ_FALSE;
    char buf[64];
    // event_type is a pointer with a length, not a terminated string, so the length is capped
    // before copying. A type of 10000 characters gives n = 63, which puts the terminator in
    // buf[63], the last byte.
    size_t n = ev->event_type.slen < 63 ? static_cast<size_t>(ev->event_type.slen) : 63;
    memcpy(buf, ev->event_type.ptr, n);
    buf[n] = '\0';
    // The answer goes out before the event is recorded, so a peer may hold the 200 while events is
    // still one short. Tests therefore read through seenEvents with the count they expect.
    pjsip_endpt_respond_stateless(pjsua_get_pjsip_endpt(), rdata, 200, nullptr, nullptr, nullptr);
    std::lock_guard<std::mutex> g(seenMutex);
    events.push_back(buf);
    return PJ_TRUE;
}

pj_bool_t spyRx(pjsip_rx_data* rdata) {
    std::lock_guard<std::mutex> g(seenMutex);
    order.push_back(40);
    // Only the latest request is kept, while order keeps growing until the next SetUp.
    headerNames.clear();
    pjsip_msg* msg = rdata->msg_info.msg;
    // The headers form a ring with msg->hdr as its sentinel, so the walk ends on coming back to
    // the sentinel and not on a null pointer. An empty list ends at once.
    for (pjsip_hdr* h = msg->hdr.next; h != &msg->hdr; h = h->next)
        headerNames.emplace_back(h->name.ptr, static_cast<size_t>(h->name.slen));
    return PJ_FALSE;
}

pj_bool_t earlyRx(pjsip_rx_data*) {
    std::lock_guard<std::mutex> g(seenMutex);
    // The number is a marker that PriorityOrderAndHeaderList looks for; SetUp registers this
    // module with priority 16.
    order.push_back(17);
    return PJ_FALSE;
}

// Gives each test a started endpoint, both port numbers and the three modules. The modules are
// members because the library works on these very structs until libDestroy in TearDown resets
// their ids.
class Modules : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // The globals outlive a single test, so they are emptied before the endpoint starts
            // and any callback can run.
            std::lock_guard<std::mutex> g(seenMutex);
            events.clear();
            order.clear();
            headerNames.clear();
        }
        sigtest::startEndpoint(ep);
        pj::TransportConfig tc;
        tc.boundAddress = "127.0.0.1";
        ep.transportCreate(pj::PJSIP_TRANSPORT_TCP, tc);
        // Transport ids follow creation order: 0 is the UDP transport made by startEndpoint, 1 the
        // TCP one just added. Creating another transport before this one would shift them.
        udpPort = portOf(ep.transportGetInfo(0).localName);
        tcpPort = portOf(ep.transportGetInfo(1).localName);
        notifyMod = makeModule("mod-test-notify", 17, &notifyRx);
        spyMod = makeModule("mod-test-spy", 40, &spyRx);
        earlyMod = makeModule("mod-test-early", 16, &earlyRx);
        // registered out of priority order on purpose
        ASSERT_EQ(pjsip_endpt_register_module(pjsua_get_pjsip_endpt(), &spyMod), PJ_SUCCESS);
        ASSERT_EQ(pjsip_endpt_register_module(pjsua_get_pjsip_endpt(), &notifyMod), PJ_SUCCESS);
        ASSERT_EQ(pjsip_endpt_register_module(pjsua_get_pjsip_endpt(), &earlyMod), PJ_SUCCESS);
    }
    void TearDown() override {
        ep.libDestroy();
        EXPECT_EQ(notifyMod.id, -1);
    }
    // The name is not copied: pj_str points at the caller's characters, so they must outlive the
    // registration. The string literals passed in do.
    static pjsip_module makeModule(const char* name, int prio, pj_bool_t (*rx)(pjsip_rx_data*)) {
        pjsip_module m{};
        m.name = pj_str(const_cast<char*>(name));
        m.id = -1;
        m.priority = prio;
        m.on_rx_request = rx;
        return m;
    }
    static uint16_t portOf(const std::string& hostPort) {
        return static_cast<uint16_t>(std::stoi(hostPort.substr(hostPort.rfind(':') + 1)));
    }
    // The module answers first and records after, so give it a moment past the answer.
    std::vector<std::string> seenEvents(size_t expect = 0) {
        // With the default of 0 the condition holds at once and nothing is waited for. If the wait
        // runs out, the shorter list is returned and the caller's comparison fails.
        vorlane::test::waitUntil([&] {
            std::lock_guard<std::mutex> g(seenMutex);
            return events.size() >= expect;
        }, 2000, 10);
        // The lock inside the condition is released after each poll, so it is taken again for the
        // copy. It must not be held across the wait, or notifyRx could never record.
        std::lock_guard<std::mutex> g(seenMutex);
        return events;
    }
    // A request outside any dialog; `extra` headers go after Max-Forwards.
    static std::string request(const std::string& method, uint16_t port, const std::string& extra,
                               const std::string& branch = "z9hG4bK-1", const std::string& tp = "UDP") {
        // `extra` has to bring its own line ends, because it is pasted in as it is. The branch
        // also forms the Call-ID, so a new branch makes a request unrelated to earlier ones.
        // $LPORT stays in the text as a placeholder.
        return method + " sip:alice@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\n" +
               "Via: SIP/2.0/" + tp + " 127.0.0.1:$LPORT;branch=" + branch + ";rport\r\n" +
               "From: <sip:mwi@127.0.0.1:$LPORT>;tag=f1\r\nTo: <sip:alice@127.0.0.1>\r\n" +
               "Call-ID: c-" + branch + "\r\nCSeq: 1 " + method + "\r\nMax-Forwards: 70\r\n" + extra +
               "Content-Length: 0\r\n\r\n";
    }
    pj::Endpoint ep;
    uint16_t udpPort = 0, tcpPort = 0;
    pjsip_module notifyMod{}, spyMod{}, earlyMod{};
};

}  // namespace

TEST_F(Modules, SippNotifyAnsweredOnceByModule) {
    auto r = vorlane::test::runSipp(vorlane::test::peersFile("sipp-notify.xml"), udpPort, {"-s", "alice"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Comparing the whole list, not just its first entry, also catches a second call of the module
    // for the same request.
    EXPECT_EQ(seenEvents(1), std::vector<std::string>{"message-summary"});
}

TEST_F(Modules, SippNotifyWithoutEventLeftToStack) {
    auto r = vorlane::test::runSipp(vorlane::test::peersFile("sipp-notify-no-event.xml"), udpPort, {"-s", "alice"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(seenEvents().empty());
}

TEST_F(Modules, EventHeaderForms) {
    struct Case {
        const char* header;
        const char* want;
    } cases[] = {
        {"Event: message-summary\r\n", "message-summary"},
        {"Event: presence;id=7;x=y\r\n", "presence"},          // parameters cut
        {"o: dialog\r\n", "dialog"},                            // compact form
        {"EVENT:   refer ; id=1\r\n", "refer"},                 // case and blanks
        {"Event: x\r\n", "x"},
    };
    // Numbers the branches z9hG4bK-ev0 to z9hG4bK-ev4, so no case can pass for a retransmission of
    // the one before.
    int i = 0;
    for (const auto& c : cases) {
        RawSip s;
        ASSERT_TRUE(s.send(udpPort, request("NOTIFY", udpPort, c.header, "z9hG4bK-ev" + std::to_string(i++))));
        EXPECT_EQ(statusOf(s.receive(2000)), 200) << c.header;
    }
    {  // a 10 kB Event header (too big for a datagram here: over TCP) is cut to 63 bytes
        RawSip t(true);
        std::string hdr = "Event: " + std::string(10000, 'e') + "\r\n";
        ASSERT_TRUE(t.send(tcpPort, request("NOTIFY", tcpPort, hdr, "z9hG4bK-long", "TCP")));
        EXPECT_EQ(statusOf(t.receive(2000)), 200);
    }
    // Five table cases and the long one make six. Each request is sent only after the previous
    // answer has arrived, which is why the events can be compared by position.
    auto ev = seenEvents(6);
    ASSERT_EQ(ev.size(), 6u);
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(ev[k], cases[k].want);
    EXPECT_EQ(ev[5], std::string(63, 'e'));
}

TEST_F(Modules, RetransmissionAnsweredAgain) {
    RawSip s;
    std::string n = request("NOTIFY", udpPort, "Event: message-summary\r\n", "z9hG4bK-same");
    ASSERT_TRUE(s.send(udpPort, n));
    EXPECT_EQ(statusOf(s.receive(2000)), 200);
    // The same bytes, same branch and Call-ID. The module answers statelessly, so no transaction
    // absorbs the repeat and it runs again, leaving two events.
    ASSERT_TRUE(s.send(udpPort, n));
    EXPECT_EQ(statusOf(s.receive(2000)), 200);
    EXPECT_EQ(seenEvents(2).size(), 2u);
}

TEST_F(Modules, PriorityOrderAndHeaderList) {
    RawSip s;
    ASSERT_TRUE(s.send(udpPort, request("OPTIONS", udpPort, "Event: message-summary\r\nX-First: 1\r\nx-second: 2\r\n")));
    EXPECT_EQ(statusOf(s.receive(2000)), 200);  // OPTIONS with Event: the stack's own answer
    // Needs no wait: modules see the request before the stack gives its own answer, so both
    // records exist once the 200 is in.
    std::lock_guard<std::mutex> g(seenMutex);
    // The spy was registered first but has priority 40, so it comes after the early module: lower
    // numbers run first. notifyRx sits between them and leaves no mark, as OPTIONS is not its
    // method.
    EXPECT_EQ(order, (std::vector<int>{17, 40}));
    EXPECT_TRUE(events.empty());
    std::vector<std::string> want = {"Via", "From", "To", "Call-ID", "CSeq", "Max-Forwards", "Event",
                                     "X-First", "x-second", "Content-Length"};
    // Names must come in wire order and with their spelling untouched, hence the lower-case
    // x-second. Content-Length is last because request() adds it after the extra headers.
    EXPECT_EQ(headerNames, want);
}

TEST_F(Modules, FindHeaderByNameAfterStart) {
    // header lookup over a hand-built list: case-insensitive, compact name, continuing after start
    pjsip_msg msg{};
    // An empty ring points at itself both ways; the loop below relies on this when it inserts the
    // first header.
    msg.hdr.next = msg.hdr.prev = &msg.hdr;
    pjsip_generic_string_hdr h[3]{};
    const char* names[] = {"Event", "X-A", "Event"};
    for (int k = 0; k < 3; ++k) {
        h[k].name = pj_str(const_cast<char*>(names[k]));
        h[k].next = reinterpret_cast<pjsip_generic_string_hdr*>(&msg.hdr);
        // Appends at the tail. For k = 1 the old tail is h[0]: h[1].prev takes it, h[0].next
        // becomes h[1], and only then does the sentinel's prev move on. Moving it earlier would
        // lose the old tail.
        h[k].prev = reinterpret_cast<pjsip_generic_string_hdr*>(msg.hdr.prev);
        msg.hdr.prev->next = reinterpret_cast<pjsip_hdr*>(&h[k]);
        msg.hdr.prev = reinterpret_cast<pjsip_hdr*>(&h[k]);
    }
    pj_str_t ev = pj_str(const_cast<char*>("event"));
    pj_str_t compact = pj_str(const_cast<char*>("o"));
    pj_str_t none = pj_str(const_cast<char*>("Nope"));
    void* first = pjsip_msg_find_hdr_by_name(&msg, &ev, nullptr);
    EXPECT_EQ(first, &h[0]);
    EXPECT_EQ(pjsip_msg_find_hdr_by_name(&msg, &compact, nullptr), &h[0]);
    // The search resumes behind the given header: from h[0] it passes X-A and finds h[2].
    // Continuing from h[2] reaches the sentinel and gives null instead of wrapping round to h[0].
    EXPECT_EQ(pjsip_msg_find_hdr_by_name(&msg, &ev, first), &h[2]);
    EXPECT_EQ(pjsip_msg_find_hdr_by_name(&msg, &ev, &h[2]), nullptr);
    EXPECT_EQ(pjsip_msg_find_hdr_by_name(&msg, &none, nullptr), nullptr);
}

TEST_F(Modules, UnknownDialogByeGets481) {
    RawSip s;
    std::string bye = request("BYE", udpPort, "", "z9hG4bK-bye");
    // A tag in To marks the request as belonging to an existing dialog. None has this tag, so the
    // stack must answer 481.
    bye = vorlane::test::replaceAll(bye, "To: <sip:alice@127.0.0.1>", "To: <sip:alice@127.0.0.1>;tag=nosuch");
    ASSERT_TRUE(s.send(udpPort, bye));
    EXPECT_EQ(statusOf(s.receive(2000)), 481);
}

TEST_F(Modules, BadInputLeavesStackServing) {
    const std::string garbage[] = {
        "\x01\x02\x03 not sip at all\r\n\r\n",
        "NOTIFY sip:alice@127.0.0.1 SIP/2.0\r\nVia: broken\r\n\r\n",  // no Call-ID, CSeq, From, To
        "NOTIFY sip:alice@127.0.0.1 SIP/2.0\r\n" + std::string(60000, 'X') + "\r\n\r\n",  // absurd header
        request("NOTIFY", udpPort, "Content-Length: 99999\r\n", "z9hG4bK-clen"),  // lying length
        "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKnone\r\nCSeq: 1 FOO\r\n"
        "Call-ID: x\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:b@c>\r\nContent-Length: 0\r\n\r\n",  // stray response
    };
    for (const auto& g : garbage) {
        // A fresh socket for each case keeps a late answer to one input from being counted for the
        // next.
        RawSip s;
        s.send(udpPort, g);
        // A status of 0 stands for no answer within the wait. Silence and a refusal of 400 or
        // above both pass; a success code would mean the input was accepted.
        int code = statusOf(s.receive(300));
        EXPECT_TRUE(code == 0 || code >= 400) << code << " for " << g.substr(0, 60);  // dropped or refused
    }
    {  // a truncated TCP stream: half a message, then the connection goes away
        RawSip t(true);
        std::string n = request("NOTIFY", tcpPort, "Event: message-summary\r\n", "z9hG4bK-cut", "TCP");
        ASSERT_TRUE(t.send(tcpPort, n.substr(0, n.size() / 2)));
        // Gives the stack time to read the half message, so that the close meets a partly filled
        // buffer.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        t.closeConnection();
    }
    {  // and a whole one over a fresh TCP connection still works
        RawSip t(true);
        ASSERT_TRUE(t.send(tcpPort, request("NOTIFY", tcpPort, "Event: message-summary\r\n", "z9hG4bK-tcp", "TCP")));
        EXPECT_EQ(statusOf(t.receive(2000)), 200);
    }
    RawSip s;
    // The closing check on UDP: after all the bad input the same transport must still deliver a
    // request to the module.
    ASSERT_TRUE(s.send(udpPort, request("NOTIFY", udpPort, "Event: dialog\r\n", "z9hG4bK-after")));
    EXPECT_EQ(statusOf(s.receive(2000)), 200);
}
