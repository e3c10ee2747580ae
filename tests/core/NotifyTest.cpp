// The NOTIFY module through the service: SIPp and hand-made requests on 127.0.0.1.
#include <gtest/gtest.h>

#include <pjsua-lib/pjsua.h>

#include "NotifyModule.h"
#include "PeerFixture.h"
#include "Process.h"
#include "RawSip.h"
#include "Sipp.h"

using coretest::Event;
using vorlane::test::RawSip;

namespace {

class Notify : public coretest::PeerTest {
protected:
    // Field a of a "notify" event holds the event type, so the result lists the types in the order
    // they were reported, repeats included.
    std::vector<std::string> notified() {
        std::vector<std::string> out;
        for (const Event& e : listener.events("notify")) out.push_back(e.a);
        return out;
    }
};

// cseq goes into the Via branch, the Call-ID and the CSeq, so a new number makes a new transaction
// and the same number gives a byte-identical retransmission. eventHeader is a complete header line
// without its line end; an empty one leaves the header out. $LPORT is returned as written, not
// filled in here.
std::string notifyText(const std::string& method, const std::string& eventHeader, int cseq) {
    std::string t = method + " sip:alice@127.0.0.1 SIP/2.0\r\n"
                    "Via: SIP/2.0/UDP 127.0.0.1:$LPORT;branch=z9hG4bK-n" + std::to_string(cseq) + "\r\n"
                    "From: <sip:mwi@127.0.0.1:$LPORT>;tag=t1\r\n"
                    "To: <sip:alice@127.0.0.1>\r\n"
                    "Call-ID: notify-" + std::to_string(cseq) + "@127.0.0.1\r\n"
                    "CSeq: " + std::to_string(cseq) + " " + method + "\r\n"
                    "Max-Forwards: 70\r\n";
    if (!eventHeader.empty()) t += eventHeader + "\r\n";
    t += "Subscription-State: active\r\nContent-Length: 0\r\n\r\n";
    return t;
}

}  // namespace

TEST_F(Notify, EachNotifyIsAnsweredAndReportedOnce) {
    ASSERT_TRUE(start());
    const auto r = vorlane::test::runSipp(vorlane::test::peersFile("sipp-notify.xml"), localPort(), {}, 3);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(listener.waitFor([](const std::vector<Event>& all) {
        return std::count_if(all.begin(), all.end(), [](const Event& e) { return e.kind == "notify"; }) >= 3;
    }));
    // The wait above is met by three or more reports; comparing the whole list also catches a
    // fourth that has arrived by now, or a wrong type.
    EXPECT_EQ(notified(), (std::vector<std::string>{"message-summary", "message-summary", "message-summary"}));
}

TEST_F(Notify, AnsweredWithoutAListener) {
    ASSERT_TRUE(start());
    // start() has just set the listener, so it has to be taken away afterwards. SIPp must still
    // finish with 0, since the answer may not depend on anyone listening.
    service->setCallbackListener(nullptr);
    const auto r = vorlane::test::runSipp(vorlane::test::peersFile("sipp-notify.xml"), localPort());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(notified().empty());
}

TEST_F(Notify, EventTypesAndRequestsLeftToTheStack) {
    ASSERT_TRUE(start());
    const uint16_t port = localPort();
    RawSip sip;
    ASSERT_TRUE(sip.ok());
    struct Case {
        std::string method, header;
        int status;           // 200 from the module; anything else: not the module's
        std::string reported; // "" when nothing is reported
    };
    const std::string longType(70, 'e');
    const std::vector<Case> cases = {
        {"NOTIFY", "Event: presence;id=7;x=y", 200, "presence"},
        {"NOTIFY", "o: dialog", 200, "dialog"},
        {"NOTIFY", "EVENT: refer", 200, "refer"},
        {"NOTIFY", "Event: " + longType, 200, longType.substr(0, 63)},
        {"NOTIFY", "", 0, ""},
        {"OPTIONS", "Event: presence", 0, ""},
    };
    int cseq = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " / " + c.header);
        listener.clear();
        ASSERT_TRUE(sip.send(port, notifyText(c.method, c.header, cseq++)));
        const std::string reply = sip.receive(3000);
        if (c.status == 200) {
            EXPECT_EQ(vorlane::test::statusOf(reply), 200) << reply;
            EXPECT_TRUE(listener.waitForEvent("notify", [](const Event&) { return true; }, std::chrono::seconds(3)));
            EXPECT_EQ(notified(), std::vector<std::string>{c.reported});
        } else {
            // The stack answers these itself (OPTIONS may well get 200); only the report is ours.
            if (c.method == "NOTIFY") EXPECT_NE(vorlane::test::statusOf(reply), 200) << reply;
            ::usleep(200000);
            EXPECT_TRUE(notified().empty());
        }
    }
    // A retransmission is answered and reported again.
    listener.clear();
    const std::string again = notifyText("NOTIFY", "Event: message-summary", 99);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(sip.send(port, again));
        EXPECT_EQ(vorlane::test::statusOf(sip.receive(3000)), 200);
    }
    EXPECT_TRUE(coretest::waitUntil([&] { return notified().size() == 2; }, 3000));
}

namespace {
// The callback is a free function and cannot reach the fixture, so it collects its events at
// namespace scope.
std::vector<std::string> replacedEvents;
void replacementCallback(const char* event, SipServiceImpl*) { replacedEvents.emplace_back(event); }
}  // namespace

// A second registration while the module is registered only replaces the pointers.
TEST_F(Notify, SecondRegistrationReplacesTheCallback) {
    ASSERT_TRUE(start());
    const int id = notifyModule.id;
    ASSERT_GE(id, 0);
    registerNotifyModule(pjsua_get_pjsip_endpt(), &replacementCallback, nullptr);
    EXPECT_EQ(notifyModule.id, id);
    registerNotifyModule(nullptr, nullptr, nullptr);  // ignored
    RawSip sip;
    ASSERT_TRUE(sip.send(localPort(), notifyText("NOTIFY", "Event: message-summary", 1)));
    EXPECT_EQ(vorlane::test::statusOf(sip.receive(3000)), 200);
    EXPECT_TRUE(coretest::waitUntil([] { return replacedEvents.size() == 1; }, 3000));
    EXPECT_TRUE(notified().empty());
    service->shutdown();
    EXPECT_EQ(notifyModule.id, -1);
}
