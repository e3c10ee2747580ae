// The service facade's life cycle on a real stack, without peers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <pjsua2.hpp>

#include "CoreTestUtil.h"
#include "SipService.h"

using coretest::Event;
using coretest::RecordingListener;
using coretest::TempDir;

namespace {

// Atomic because PJSIP may call its log writer from threads of its own.
std::atomic<int> writerLines{0};
void countingWriter(int, const char*, int) { ++writerLines; }

// The tests share one service, which is created here but not initialized, and one listener that
// records what it reports. TearDown destroys the service before the members go, so the listener
// outlives each callback made during the teardown.
class Service : public ::testing::Test {
protected:
    void SetUp() override { coretest::isolateUserConfig(home.path()); }
    void TearDown() override { destroySipService(service); }

    // Reduces the recorded log events to text and level, in order, so that a test can compare the
    // whole sequence with a Lines literal.
    std::vector<std::pair<std::string, int>> logs() {
        std::vector<std::pair<std::string, int>> out;
        for (const Event& e : listener.events("log")) out.emplace_back(e.a, e.level);
        return out;
    }

    TempDir home, dir;
    // Initialized from dir, which therefore has to be declared above it.
    std::string path = dir.file("vorlane_accounts.json");
    RecordingListener listener;
    SipService* service = createSipService();
};

using Lines = std::vector<std::pair<std::string, int>>;

}  // namespace

TEST_F(Service, OperationsBeforeInitialize) {
    service->setCallbackListener(&listener);
    SipAccountConfig a;
    a.username = "alice";
    EXPECT_EQ(service->addAccount(a), "");
    service->updateAccount("x", a);
    service->removeAccount("x");
    EXPECT_TRUE(service->getAllAccounts().empty());
    // An unknown id gives a default config and no error, and autoRegister is true in it. That flag
    // therefore says nothing about whether the account exists.
    const SipAccountConfig none = service->getAccount("x");
    EXPECT_EQ(none.username, "");
    EXPECT_TRUE(none.autoRegister);
    EXPECT_FALSE(none.ice);
    EXPECT_FALSE(service->registerAccount("x"));
    service->deregisterAccount("x");
    EXPECT_FALSE(service->isRegistered("x"));
    service->deregisterAll();
    service->setDefaultAccount("x");
    EXPECT_EQ(service->getDefaultAccountId(), "");
    EXPECT_EQ(service->makeCall("sip:bob@127.0.0.1"), -1);
    EXPECT_EQ(service->makeCall("sip:bob@127.0.0.1", "acc"), -1);
    service->shutdown();
    // Of the two makeCall forms only the one with an account id logs before initialize, so two
    // calls leave a single line.
    EXPECT_EQ(logs(), (Lines{{"[SipService] makeCall: uri=sip:bob@127.0.0.1 account=acc", 4}}));
    // Counts events of every kind, so the other operations and the shutdown must have been silent
    // too.
    EXPECT_EQ(listener.events().size(), 1u);
}

TEST_F(Service, InitializeTwiceShutdownTwiceAndTheLogLines) {
    service->setCallbackListener(&listener);
    ASSERT_TRUE(service->initialize(path));
    EXPECT_EQ(logs(), (Lines{{"[SipService] initialize() called", 4},
                             {"[SipService] ep_->libInit()...", 4},
                             {"[SipService] transport UDP created", 4},
                             {"[SipService] initialized OK", 4}}));
    listener.clear();
    // The second initialize succeeds without building anything: the libInit and transport lines
    // are missing.
    EXPECT_TRUE(service->initialize(path));
    EXPECT_EQ(logs(), (Lines{{"[SipService] initialize() called", 4}, {"[SipService] already initialized", 4}}));

    listener.clear();
    service->shutdown();
    // An ASSERT, because back() on an empty list is undefined.
    ASSERT_FALSE(listener.events().empty());
    // Other lines may come first during a shutdown, so only the last one is fixed.
    EXPECT_EQ(listener.events().back().a, "VorlaneCore destroyed");
    EXPECT_EQ(listener.events().back().level, 4);
    listener.clear();
    service->shutdown();
    EXPECT_TRUE(listener.events().empty());

    // Back to made: a new initialize builds everything again.
    EXPECT_TRUE(service->initialize(path));
    destroySipService(service);  // shuts down first
    // TearDown destroys whatever this points to, so it must not keep the address of the deleted
    // service. The null it then passes on is accepted, as the last line here checks.
    service = nullptr;
    EXPECT_EQ(listener.events().back().a, "VorlaneCore destroyed");
    destroySipService(nullptr);
}

TEST_F(Service, WorksWithoutAListener) {
    ASSERT_TRUE(service->initialize(path));
    SipAccountConfig a;
    a.server = "127.0.0.1";
    // The config has no accountId, so the service has to make one up. Every step here also passes
    // through logging code that finds no listener set.
    const std::string id = service->addAccount(a);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(service->makeCall("sip:bob@127.0.0.1"), -1);
    service->shutdown();
}

// The stack admits one endpoint: while another exists, initialize fails with one error line,
// and keeps failing; once it is gone, initialize succeeds (nothing of the failed try is left).
TEST_F(Service, FailedInitialize) {
    service->setCallbackListener(&listener);
    auto other = std::make_unique<pj::Endpoint>();
    // The second round shows that the first failure left no half-built state that would make the
    // service answer "already initialized".
    for (int attempt = 0; attempt < 2; ++attempt) {
        listener.clear();
        EXPECT_FALSE(service->initialize(path));
        const auto l = logs();
        ASSERT_EQ(l.size(), 2u);
        EXPECT_EQ(l[0], (std::pair<std::string, int>{"[SipService] initialize() called", 4}));
        // rfind with position 0 tests for a prefix. The rest of the line is the error's own text
        // and is not compared.
        EXPECT_EQ(l[1].first.rfind("[SipService] PJSIP init ERROR: ", 0), 0u) << l[1].first;
        EXPECT_EQ(l[1].second, 1);
        // After a failed initialize the operations answer as they do before any initialize.
        EXPECT_EQ(service->addAccount(SipAccountConfig()), "");
        EXPECT_FALSE(service->registerAccount("x"));
    }
    listener.clear();
    service->shutdown();  // nothing to shut down
    EXPECT_TRUE(listener.events().empty());
    // This has to go before the next initialize, since it holds the only place for an endpoint.
    other.reset();
    EXPECT_TRUE(service->initialize(path));
}

TEST_F(Service, LogWriterIsInstalledAtInitialize) {
    writerLines = 0;
    // Set before initialize, which is when the writer is taken over.
    setSipLogWriter(&countingWriter);
    ASSERT_TRUE(service->initialize(path));
    service->shutdown();
    // The writer is set through a free function and not on the service, so it would stay in force
    // for later tests.
    setSipLogWriter(nullptr);
    // How many lines the stack writes is its own affair; one is enough.
    EXPECT_GT(writerLines.load(), 0);
}

// A listener set after initialize hears the service but not the registry it was built with.
TEST_F(Service, ListenerSetAfterInitialize) {
    ASSERT_TRUE(service->initialize(path));
    service->setCallbackListener(&listener);
    const std::string id = service->addAccount(SipAccountConfig());
    // The "added" event comes from the registry, so it is missing although addAccount ran.
    EXPECT_TRUE(listener.events("added").empty());
    service->registerAccount(id);
    EXPECT_TRUE(listener.hasLog("[SipService] registerAccount: " + id, 4));
    // The registry's lines carry the [AccountManager] tag, and none of them may arrive. The
    // service's own line above does.
    for (const std::string& t : listener.logTexts()) EXPECT_EQ(t.find("[AccountManager]"), std::string::npos) << t;
}

TEST_F(Service, AudioRoute) {
    service->setCallbackListener(&listener);
    // The cast needs the object behind service to be an AudioRouteManager as well. It yields a
    // second view of the same object, so route must not be deleted.
    auto* route = dynamic_cast<AudioRouteManager*>(service);
    ASSERT_NE(route, nullptr);
    // The route works without initialize: it starts at 2, and a new value is stored as given.
    EXPECT_EQ(route->getAudioRoute(), 2);
    route->setAudioRoute(5);
    EXPECT_EQ(route->getAudioRoute(), 5);
    route->onAudioFocusChanged(true);
    EXPECT_TRUE(listener.events().empty());
    // Only losing the focus is logged, at level 3; gaining it is silent.
    route->onAudioFocusChanged(false);
    EXPECT_EQ(logs(), (Lines{{"Audio focus lost", 3}}));
}

// Call operations without calls: failures, and only makeCall and answerCall log.
TEST_F(Service, CallOperationsWithoutCalls) {
    service->setCallbackListener(&listener);
    ASSERT_TRUE(service->initialize(path));
    // Drops the lines of initialize, so that the list below holds makeCall's alone.
    listener.clear();
    EXPECT_EQ(service->makeCall("sip:bob@127.0.0.1"), -1);
    EXPECT_EQ(logs(), (Lines{{"[SipService] makeCall: uri=sip:bob@127.0.0.1 account=", 4},
                             {"[SipService] makeCall FAIL: account not registered", 1}}));
    SipAccountConfig a;
    a.server = "127.0.0.1";
    const std::string id = service->addAccount(a);
    listener.clear();
    // An account that exists but has no registration fails with the same line as no account at
    // all.
    EXPECT_EQ(service->makeCall("sip:bob@127.0.0.1"), -1);  // known but not registered
    EXPECT_TRUE(listener.hasLog("[SipService] makeCall FAIL: account not registered", 1));

    // -1 is what makeCall returns on failure; the others are numbers that no call has here.
    for (const int callId : {-1, 0, 3, 4, 1000}) {
        listener.clear();
        EXPECT_FALSE(service->answerCall(callId));
        EXPECT_FALSE(service->sendRinging(callId));
        EXPECT_FALSE(service->hangupCall(callId));
        EXPECT_FALSE(service->holdCall(callId));
        EXPECT_FALSE(service->unholdCall(callId));
        EXPECT_FALSE(service->muteCall(callId, true));
        // One line for six operations: the five besides answerCall fail without logging.
        EXPECT_EQ(logs(), (Lines{{"[SipService] answerCall: callId=" + std::to_string(callId), 4}}));
    }
}
