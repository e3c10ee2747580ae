// Registration through the SipService API against kamailio (and coturn for STUN).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "ConfigManager.h"
#include "Coturn.h"
#include "FreePort.h"
#include "Kamailio.h"
#include "PeerFixture.h"
#include "RawSip.h"
#include "SecretBox.h"

using coretest::Event;
using vorlane::test::Kamailio;
using vorlane::test::RawSip;

namespace {

class Registration : public coretest::PeerTest {
protected:
    // Parsed anew from disk on each call, so a check sees what has been saved by then; text that
    // is not JSON throws and fails the test.
    nlohmann::json file() { return nlohmann::json::parse(coretest::readFile(path)); }
    // Counts the matching lines in the server's log. The dot does not match a line end, so a
    // REGISTER and its proto must stand on the same line. The log keeps growing, so callers
    // compare a count from before with one from after.
    int registersOver(const Kamailio& k, const std::string& proto) {
        const std::regex line("REQ REGISTER .*proto=" + proto);
        const std::string log = k.log();
        return static_cast<int>(std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()));
    }
};

// The port of the first Via's sent-by of a request ("Via: SIP/2.0/UDP host:port;...").
uint16_t viaPort(const std::string& request) {
    std::smatch m;
    if (!std::regex_search(request, m, std::regex("\\nVia: SIP/2\\.0/UDP [^:;\\r]+:([0-9]+)"))) return 0;
    return static_cast<uint16_t>(std::stoi(m[1]));
}

// A response to a request: its status line, the request's Via, From, To (given a tag),
// Call-ID and CSeq, no body.
std::string responseTo(const std::string& request, const std::string& status) {
    std::string out = "SIP/2.0 " + status + "\r\n";
    for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"}) {
        const std::regex line(std::string("\\n(") + name + ": [^\\r]*)\\r");
        std::smatch m;
        if (!std::regex_search(request, m, line)) continue;
        out += m[1].str() + (std::string(name) == "To" ? ";tag=registrar" : "") + "\r\n";
    }
    return out + "Content-Length: 0\r\n\r\n";
}

}  // namespace

// The REGISTER travels over the transport its registrar URI names; the account's transport
// kind makes sure one is open.
TEST_F(Registration, RegisterAndDeregisterOverUdpTcpTls) {
    Kamailio k({.tls = true});
    ASSERT_TRUE(k.ok()) << k.error();
    ::setenv("SSL_CERT_FILE", k.caFile().c_str(), 1);
    ASSERT_TRUE(start());

    struct Case {
        const char* kind;
        std::string proxy;
        const char* proto;
    };
    const std::vector<Case> cases = {
        {"UDP", "", "udp"},
        {"TCP", "127.0.0.1:" + std::to_string(k.port()) + ";transport=tcp", "tcp"},
        {"TLS", "127.0.0.1:" + std::to_string(k.tlsPort()) + ";transport=tls", "tls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        SipAccountConfig a = account("alice", k.port());
        a.transport = c.kind;
        a.proxyServer = c.proxy;
        const int before = registersOver(k, c.proto);
        listener.clear();
        const std::string id = addAndRegister(a);
        EXPECT_TRUE(service->isRegistered(id));
        EXPECT_GT(registersOver(k, c.proto), before);
        const auto regs = regEvents(id);
        ASSERT_FALSE(regs.empty());
        EXPECT_EQ(regs[0].a, "OK");
        EXPECT_TRUE(listener.hasLog("[SipService] registerAccount: " + id, 4));
        EXPECT_TRUE(listener.hasLog("[AccountManager] registerAccount OK: " + id, 4));

        // Deregistration: live until the server confirms, then released.
        listener.clear();
        service->deregisterAccount(id);
        EXPECT_EQ(listener.events("updated").size(), 1u);
        EXPECT_TRUE(listener.waitForEvent("reg", [&](const Event& e) { return e.accountId == id && !e.flag; }));
        EXPECT_TRUE(coretest::waitUntil([&] { return !service->isRegistered(id); }));
        EXPECT_EQ(regEvents(id).back().a, "OK");
        EXPECT_FALSE(service->getAccount(id).autoRegister);
        const nlohmann::json stored = file();
        for (const auto& acc : stored["accounts"])
            if (acc["accountId"] == id) EXPECT_EQ(acc["autoRegister"], false);

        // And again: a fresh account object.
        listener.clear();
        EXPECT_TRUE(service->registerAccount(id));
        EXPECT_TRUE(listener.waitForEvent("reg", [&](const Event& e) { return e.accountId == id && e.flag; }));
        EXPECT_TRUE(service->registerAccount(id));
        EXPECT_TRUE(listener.hasLog("[AccountManager] registerAccount: already registered " + id, 4));

        // Removing the live default account: its deregistration, then the new default, then
        // the removal.
        listener.clear();
        service->removeAccount(id);
        std::string reports;
        for (const Event& e : listener.events())
            if (e.kind == "updated" || e.kind == "default" || e.kind == "removed")
                reports += (reports.empty() ? "" : " ") + e.kind + ":" + e.accountId;
        EXPECT_EQ(reports, "updated:" + id + " default: removed:" + id);
        EXPECT_TRUE(file()["accounts"].empty());
    }
    ::unsetenv("SSL_CERT_FILE");
}

// Accounts marked for automatic registration are registered by initialize, and the file then
// carries the default chosen at load.
TEST_F(Registration, AutomaticRegistrationAtInitialize) {
    Kamailio k;
    ASSERT_TRUE(k.ok()) << k.error();
    {
        std::unique_ptr<ConfigManager> store(createConfigManager(path));
        SipAccountConfig on = account("alice", k.port()), off = account("bob", k.port());
        on.accountId = "a-on";
        on.autoRegister = true;
        off.accountId = "b-off";
        off.autoRegister = false;
        // The stored default names no account, so loading has to choose one; "a-on" sorts before
        // "b-off". The block ends the store's life before the service opens the same file.
        ASSERT_TRUE(store->saveAccounts({on, off}, "missing"));
    }
    ASSERT_TRUE(start());
    // Checked before waiting for the outcome: the account has to count as registered as soon as
    // initialize() returns, even if the server's answer has not been reported yet.
    EXPECT_TRUE(service->isRegistered("a-on"));
    EXPECT_FALSE(service->isRegistered("b-off"));
    EXPECT_TRUE(listener.waitForEvent("reg", [](const Event& e) { return e.accountId == "a-on" && e.flag; }));
    EXPECT_EQ(service->getDefaultAccountId(), "a-on");
    EXPECT_EQ(file()["defaultAccountId"], "a-on");
    EXPECT_TRUE(listener.events("default").empty()) << "nothing is reported during loading";
}

// Started without the sealing key (another configuration directory: the key file is gone), the
// passwords load empty and every save (registration, default change, shutdown) keeps them as
// stored and makes no key; with the key back they open and the account registers. An edit with
// a new password then seals it with the current key.
TEST_F(Registration, LostKeyKeepsThePasswordsUntilTheKeyIsBack) {
    Kamailio k;
    ASSERT_TRUE(k.ok()) << k.error();
    {
        std::unique_ptr<ConfigManager> store(createConfigManager(path));
        SipAccountConfig alice = account("alice", k.port()), bob = account("bob", k.port());
        alice.accountId = "a";
        alice.autoRegister = true;
        alice.turnCredential = "turn-secret";
        bob.accountId = "b";
        ASSERT_TRUE(store->saveAccounts({alice, bob}, "a"));
    }
    const nlohmann::json sealed = file();
    auto keptAsSealed = [&] {
        const nlohmann::json now = file();
        for (size_t i = 0; i < 2; ++i)
            for (const char* key : {"password", "turnCredential"})
                if (now["accounts"][i][key] != sealed["accounts"][i][key]) return false;
        return true;
    };

    coretest::TempDir keyless;
    coretest::isolateUserConfig(keyless.path());
    ASSERT_TRUE(start());
    EXPECT_EQ(service->getAccount("a").password, "");
    EXPECT_TRUE(listener.waitForEvent("reg", [](const Event& e) { return e.accountId == "a"; }));
    service->setDefaultAccount("b");
    EXPECT_EQ(file()["defaultAccountId"], "b");
    service->shutdown();
    EXPECT_TRUE(keptAsSealed());
    EXPECT_FALSE(coretest::fileExists(keyless.path() + "/vorlane/secret.key")) << "a new key was made";

    coretest::isolateUserConfig(home.path());  // the key is back
    listener.clear();
    ASSERT_TRUE(start());
    EXPECT_TRUE(listener.waitForEvent("reg", [](const Event& e) { return e.accountId == "a" && e.flag; }))
        << "the restored password did not register";
    EXPECT_EQ(service->getAccount("a").password, "secret123");
    EXPECT_EQ(service->getAccount("a").turnCredential, "turn-secret");

    SipAccountConfig edited = service->getAccount("b");
    edited.password = "typed-anew";
    service->updateAccount("b", edited);
    std::string opened;
    EXPECT_TRUE(openSecret(file()["accounts"][1]["password"].get<std::string>(), opened));
    EXPECT_EQ(opened, "typed-anew");
    EXPECT_TRUE(openSecret(file()["accounts"][0]["password"].get<std::string>(), opened));
    EXPECT_EQ(opened, "secret123");
}

TEST_F(Registration, WrongPasswordGivesOneFailureAndReleases) {
    Kamailio k;
    ASSERT_TRUE(k.ok()) << k.error();
    ASSERT_TRUE(start());
    const std::string id = addAndRegister(account("alice", k.port(), "wrong"), false);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // no retry storm, no second report
    const auto regs = regEvents(id);
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_FALSE(regs[0].flag);
    EXPECT_NE(regs[0].a, "OK");
    EXPECT_FALSE(service->isRegistered(id));
    // Unlike a deregistration, a failed attempt leaves autoRegister set, so the account is tried
    // again at the next start.
    EXPECT_TRUE(service->getAccount(id).autoRegister);
    EXPECT_LE(k.count("REQ REGISTER"), 3);
    // The password used here is the word "wrong", so finding it in a log text would mean that the
    // password was logged.
    for (const std::string& t : listener.logTexts()) EXPECT_EQ(t.find("wrong"), std::string::npos) << t;
}

// A registrar that gives up at once with 408: the stack's own 32-second timeout of a silent
// registrar (the same 408) is covered by the stack's tests; here the core's report of it.
TEST_F(Registration, UnreachableRegistrarFailsWith408) {
    RawSip registrar;
    ASSERT_TRUE(registrar.ok());
    ASSERT_TRUE(start());
    SipAccountConfig a = account("alice", registrar.localPort());
    const std::string id = service->addAccount(a);
    ASSERT_TRUE(service->registerAccount(id));
    const std::string request = registrar.receive(10000);
    ASSERT_EQ(request.rfind("REGISTER ", 0), 0u) << request;
    ASSERT_TRUE(registrar.send(viaPort(request), responseTo(request, "408 Request Timeout")));
    ASSERT_TRUE(listener.waitForEvent("reg", [&](const Event& e) { return e.accountId == id; }, std::chrono::seconds(10)));
    const auto regs = regEvents(id);
    EXPECT_FALSE(regs[0].flag);
    EXPECT_EQ(regs[0].a, "Request Timeout");
    bool saw408 = false;
    for (const std::string& t : listener.logTexts()) saw408 = saw408 || t.rfind("[PJSIP] onRegState: code=408 ", 0) == 0;
    EXPECT_TRUE(saw408);
    EXPECT_TRUE(coretest::waitUntil([&] { return !service->isRegistered(id); }));
}

TEST_F(Registration, StunListFromTheAccount) {
    Kamailio k;
    ASSERT_TRUE(k.ok()) << k.error();
    vorlane::test::Coturn stun;
    ASSERT_TRUE(stun.ok()) << stun.error();
    ASSERT_TRUE(start());

    SipAccountConfig a = account("alice", k.port());
    // The list is separated by commas. With blanks and tabs trimmed and empty entries skipped,
    // this one comes down to a single server.
    a.stunServer = " \t" + stun.address() + " ,, \t";
    const std::string ok = addAndRegister(a);
    EXPECT_TRUE(service->isRegistered(ok));

    // A list whose servers do not answer makes the registration fail before anything is sent.
    SipAccountConfig b = account("bob", k.port());
    b.stunServer = "127.0.0.1:" + std::to_string(vorlane::test::freePort());
    const std::string bad = service->addAccount(b);
    listener.clear();
    // Taken after addAccount(), which saves the file itself, so the comparison below covers the
    // registration attempt alone.
    const std::string before = coretest::readFile(path);
    EXPECT_FALSE(service->registerAccount(bad));
    EXPECT_FALSE(service->isRegistered(bad));
    bool failLine = false;
    // Only the level and the start of the line are fixed; the text after "FAIL: " is left open.
    for (const Event& e : listener.events("log"))
        failLine = failLine || (e.level == 1 && e.a.rfind("[AccountManager] registerAccount FAIL: ", 0) == 0);
    EXPECT_TRUE(failLine);
    EXPECT_EQ(coretest::readFile(path), before) << "a failed registration saves nothing";
}

TEST_F(Registration, UnknownAccount) {
    ASSERT_TRUE(start());
    listener.clear();
    EXPECT_FALSE(service->registerAccount("nope"));
    EXPECT_TRUE(listener.hasLog("[AccountManager] registerAccount FAIL: config not found for nope", 1));
    service->deregisterAccount("nope");
    // A known live account would give an "updated" report here; an unknown id must change nothing.
    EXPECT_TRUE(listener.events("updated").empty());
}

// A server or proxy port outside 1..65535 is refused at once: nothing goes live, nothing is
// reported or saved. The bounds themselves are accepted.
TEST_F(Registration, PortOutOfRangeRefusedAtOnce) {
    ASSERT_TRUE(start());
    struct Case {
        std::string server, proxy;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:99999", "", false},
        {"127.0.0.1:0", "", false},
        {"127.0.0.1:", "", false},
        {"127.0.0.1:50x0", "", false},
        {"[::1]:65536", "", false},
        {"127.0.0.1", "127.0.0.1:70000;transport=tcp", false},
        {"127.0.0.1:65535", "", true},
        {"127.0.0.1", "127.0.0.1:1;lr", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server + " / " + c.proxy);
        SipAccountConfig a = account("alice", 5060);
        a.server = c.server;
        a.proxyServer = c.proxy;
        const std::string id = service->addAccount(a);
        listener.clear();
        const std::string before = coretest::readFile(path);
        EXPECT_EQ(service->registerAccount(id), c.accepted);
        if (c.accepted) {
            service->removeAccount(id);
            continue;
        }
        EXPECT_FALSE(service->isRegistered(id));
        EXPECT_TRUE(listener.events("reg").empty());
        bool failLine = false;
        for (const Event& e : listener.events("log"))
            failLine = failLine || (e.level == 1 && e.a.rfind("[AccountManager] registerAccount FAIL: ", 0) == 0);
        EXPECT_TRUE(failLine);
        EXPECT_EQ(coretest::readFile(path), before);
    }
}

// Eight live accounts at most; one whose deregistration is pending still counts. Transports are
// shared by kind, so repeated registrations never run out of them.
TEST_F(Registration, EightLiveAccountsAtMost) {
    Kamailio k;
    ASSERT_TRUE(k.ok()) << k.error();
    ASSERT_TRUE(start());
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        SipAccountConfig a = account(i % 2 ? "bob" : "alice", k.port());
        a.transport = i % 2 ? "TCP" : "UDP";
        ids.push_back(addAndRegister(a));
    }
    const std::string ninth = service->addAccount(account("alice", k.port()));
    listener.clear();
    EXPECT_FALSE(service->registerAccount(ninth));
    EXPECT_TRUE(listener.hasLog("[AccountManager] registerAccount FAIL: max accounts reached", 1));

    // Removing a registered default account: the deregistration's update, the new default,
    // then the removal.
    const std::string def = service->getDefaultAccountId();
    listener.clear();
    service->removeAccount(def);
    std::string order;
    for (const Event& e : listener.events())
        if (e.kind == "updated" || e.kind == "default" || e.kind == "removed") order += e.kind + " ";
    EXPECT_EQ(order, "updated default removed ");
    EXPECT_EQ(listener.events("updated")[0].accountId, def);
    EXPECT_NE(service->getDefaultAccountId(), def);

    // Until the server confirms, the removed account still holds its place.
    EXPECT_TRUE(listener.waitForEvent("reg", [&](const Event& e) { return e.accountId == def && !e.flag; }));
    EXPECT_TRUE(coretest::waitUntil([&] { return !service->isRegistered(def); }));
    listener.clear();
    EXPECT_TRUE(service->registerAccount(ninth));
    EXPECT_TRUE(listener.waitForEvent("reg", [&](const Event& e) { return e.accountId == ninth && e.flag; }));

    // Registering and deregistering again and again never exhausts the transports.
    for (int round = 0; round < 8; ++round) {
        service->deregisterAccount(ninth);
        ASSERT_TRUE(coretest::waitUntil([&] { return !service->isRegistered(ninth); })) << round;
        ASSERT_TRUE(service->registerAccount(ninth)) << round;
    }
}
