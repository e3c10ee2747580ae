// The account registry without a SIP stack: records, default account, reports and the file.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "AccountManager.h"
#include "ConfigManager.h"
#include "CoreTestUtil.h"
#include "MyAccount.h"

using coretest::Event;
using coretest::readFile;
using coretest::RecordingListener;
using coretest::TempDir;
using coretest::writeFile;

namespace {

class Registry : public ::testing::Test {
protected:
    // The private configuration directory has to be in place before the store is created, so that
    // the tests do not work with the user's own key.
    void SetUp() override {
        coretest::isolateUserConfig(home.path());
        store.reset(createConfigManager(path));
    }
    // The manager gets plain pointers to the fixture's listener and store and must not outlive
    // them. The null endpoint means that registerAccount() is refused.
    std::unique_ptr<AccountManager> make() {
        return std::make_unique<AccountManager>(&listener, store.get(), nullptr);
    }
    nlohmann::json file() { return nlohmann::json::parse(readFile(path)); }
    // Kinds and ids of the account reports so far, e.g. "added:ID default:ID".
    std::string reports() {
        std::string out;
        for (const Event& e : listener.events())
            if (e.kind != "log") out += (out.empty() ? "" : " ") + e.kind + ":" + e.accountId;
        return out;
    }

    // Members are built in the order of declaration and path is computed from dir, so dir has to
    // stay above it. The store and the listener are destroyed before the directories.
    TempDir home, dir;
    std::string path = dir.file("vorlane_accounts.json");
    std::unique_ptr<ConfigManager> store;
    RecordingListener listener;
};

// The id and autoRegister are set to values that addAccount() has to replace, with a generated id
// and true. updateAccount() also ignores the id but keeps autoRegister as given.
SipAccountConfig record(const std::string& user) {
    SipAccountConfig a;
    a.accountId = "ignored";
    a.autoRegister = false;
    a.server = "127.0.0.1";
    a.username = user;
    a.password = "pw-" + user;
    return a;
}

}  // namespace

TEST_F(Registry, AddingSetsIdDefaultAndReportsAfterTheSave) {
    auto reg = make();
    // Each report sees the file already written.
    std::vector<std::string> seenInFile;
    const std::string first = reg->addAccount(record("alice"));
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(reports(), "added:" + first + " default:" + first);
    EXPECT_EQ(file()["defaultAccountId"], first);
    EXPECT_EQ(file()["accounts"][0]["autoRegister"], true);  // set although never registered
    EXPECT_EQ(file()["accounts"][0]["accountId"], first);

    listener.clear();
    const std::string second = reg->addAccount(record("bob"));
    // A default report follows each addition, even when the default stays the same.
    EXPECT_EQ(reports(), "added:" + second + " default:" + first);
    EXPECT_EQ(reg->getDefaultAccountId(), first);

    // Listed by id, not by the order of adding.
    const auto all = reg->getAllAccounts();
    ASSERT_EQ(all.size(), 2u);
    // The ids are random, so comparing them tests the sorting itself; the file has to keep the
    // same order as the list.
    EXPECT_LT(all[0].accountId, all[1].accountId);
    EXPECT_EQ(file()["accounts"][0]["accountId"], all[0].accountId);
}

TEST_F(Registry, RemovingChoosesTheSmallestRemainingIdAsDefault) {
    auto reg = make();
    std::set<std::string> ids;
    // The set keeps the ids sorted, so once the default is erased its first element is the
    // smallest remaining id, the one expected to take over.
    for (const char* u : {"a", "b", "c"}) ids.insert(reg->addAccount(record(u)));
    const std::string def = reg->getDefaultAccountId();
    ids.erase(def);
    listener.clear();
    reg->removeAccount(def);
    EXPECT_EQ(reg->getDefaultAccountId(), *ids.begin());
    // The new default is reported before the removal, so a listener never hears of a removal while
    // the removed account is still the default it knows.
    EXPECT_EQ(reports(), "default:" + *ids.begin() + " removed:" + def);
    EXPECT_EQ(file()["defaultAccountId"], *ids.begin());

    for (const std::string& id : ids) reg->removeAccount(id);
    EXPECT_EQ(reg->getDefaultAccountId(), "");
    // Removing the last account leaves no default, and that too is reported, with an empty id.
    EXPECT_EQ(listener.events("default").back().accountId, "");
    EXPECT_TRUE(file()["accounts"].empty());
}

TEST_F(Registry, UnknownIdsAndNoOps) {
    auto reg = make();
    const std::string id = reg->addAccount(record("alice"));
    const std::string before = readFile(path);
    listener.clear();
    ::unlink(path.c_str());  // any write would show

    reg->updateAccount("nope", record("x"));
    reg->setDefaultAccount("nope");
    reg->setDefaultAccount(id);  // already the default
    reg->deregisterAccount(id);  // not live
    EXPECT_EQ(reports(), "");
    // The file was deleted above, so its absence shows that none of the four calls saved anything.
    EXPECT_FALSE(coretest::fileExists(path));

    // An unknown id gives a record with default values, not an error. autoRegister is true in it,
    // so a caller has to look at the empty accountId to see that nothing was found.
    const SipAccountConfig none = reg->getAccount("nope");
    EXPECT_EQ(none.accountId, "");
    EXPECT_TRUE(none.autoRegister);
    EXPECT_FALSE(none.ice);
    EXPECT_EQ(none.transport, "");

    reg->removeAccount("nope");  // still saves and reports
    EXPECT_EQ(reports(), "removed:nope");
    // The file is back, which shows that removing an unknown id saves all the same.
    EXPECT_TRUE(coretest::fileExists(path));
    EXPECT_FALSE(reg->isRegistered(id));
    EXPECT_FALSE(reg->registerAccount(id));  // no endpoint: refused, no crash
}

TEST_F(Registry, UpdateReplacesEveryFieldButTheId) {
    auto reg = make();
    const std::string id = reg->addAccount(record("alice"));
    SipAccountConfig changed = record("carol");
    changed.accountId = "other";
    changed.autoRegister = false;
    changed.proxyServer = "127.0.0.1:5080";
    listener.clear();
    reg->updateAccount(id, changed);
    EXPECT_EQ(reports(), "updated:" + id);
    const SipAccountConfig got = reg->getAccount(id);
    EXPECT_EQ(got.accountId, id);
    EXPECT_EQ(got.username, "carol");
    // An update takes over autoRegister as given, while addAccount() forces it to true.
    EXPECT_FALSE(got.autoRegister);
    EXPECT_EQ(file()["accounts"][0]["proxyServer"], "127.0.0.1:5080");
}

TEST_F(Registry, LoadCollapsesDuplicatesAndCorrectsTheDefaultWithoutWriting) {
    const std::string text =
        R"({"accounts":[{"accountId":"b","username":"first"},{"accountId":"a"},{"accountId":"b","username":"later"},)"
        R"({"username":"noid1"},{"username":"noid2"}],"defaultAccountId":"missing"})";
    writeFile(path, text);
    auto reg = make();
    reg->loadFromConfig();
    const auto all = reg->getAllAccounts();
    // Five entries give three accounts: the two with "b" share one place, and so do the two
    // without an id, under the empty id. In both cases the later entry wins, hence "later" and
    // "noid2".
    ASSERT_EQ(all.size(), 3u);  // "", "a", "b"
    EXPECT_EQ(all[0].accountId, "");
    EXPECT_EQ(all[0].username, "noid2");
    EXPECT_EQ(reg->getAccount("b").username, "later");
    EXPECT_EQ(reg->getDefaultAccountId(), "");  // the smallest id is the empty one
    EXPECT_EQ(reports(), "");
    // The corrected default exists in memory only; loading by itself leaves the file byte for byte
    // as it was.
    EXPECT_EQ(readFile(path), text);  // not written
}

TEST_F(Registry, LoadOfAnUnreadableFileLeavesTheRegistryEmpty) {
    writeFile(path, "not json");
    auto reg = make();
    reg->loadFromConfig();
    EXPECT_TRUE(reg->getAllAccounts().empty());
    EXPECT_EQ(reg->getDefaultAccountId(), "");
    // The next change keeps the unreadable file beside the new one.
    reg->addAccount(record("alice"));
    bool copy = false;
    // The text after ".bad-" is not fixed, so the copy is found by its prefix and then judged by
    // its content.
    for (const std::string& n : coretest::listDir(dir.path()))
        if (n.rfind("vorlane_accounts.json.bad-", 0) == 0) copy = readFile(dir.file(n)) == "not json";
    EXPECT_TRUE(copy);
}

TEST_F(Registry, UuidLayout) {
    std::set<std::string> seen;
    const std::regex layout("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<char> variants;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = AccountManager::generateUuid();
        ASSERT_EQ(id.size(), 36u);
        ASSERT_TRUE(std::regex_match(id, layout)) << id;
        // Index 19 is the first character of the fourth group: 8, 4 and 4 digits with three
        // hyphens come before it. Over 2000 ids each of its four allowed values is practically
        // certain to appear.
        variants.insert(id[19]);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
}

// The registration outcome as MyAccount reports it: what counts as registered, the reason
// given when the stack gives none, the log line, and which outcomes let the account go.
TEST(RegistrationOutcome, ReasonAndReleaseRules) {
    struct Case {
        int code;
        unsigned expiration;
        const char* reason;
        bool registered;
        const char* reported;
    };
    // Registered takes both a 2xx code and an expiration above zero. A missing reason becomes "OK"
    // for a 2xx code and "Failed" for others, while a given reason is passed on unchanged. So 200
    // with expiration 0 reports "OK" and is still not registered.
    const Case cases[] = {
        {200, 3600, "", true, "OK"},
        {200, 0, "", false, "OK"},  // a successful deregistration
        {299, 60, "Fine", true, "Fine"},
        {408, 0, "", false, "Failed"},
        {403, 0, "Forbidden", false, "Forbidden"},
        {100, 3600, "", false, "Failed"},
        {300, 3600, "", false, "Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        RecordingListener listener;
        std::vector<std::string> released;
        // No account is created in the stack; the callback is called directly with a made-up
        // outcome.
        MyAccount account("acc-1", &listener, [&](const std::string& id) { released.push_back(id); });
        pj::OnRegStateParam prm;
        prm.code = static_cast<pj::pjsip_status_code>(c.code);
        prm.expiration = c.expiration;
        prm.reason = c.reason;
        account.onRegState(prm);

        const auto regs = listener.events("reg");
        ASSERT_EQ(regs.size(), 1u);
        EXPECT_EQ(regs[0].accountId, "acc-1");
        EXPECT_EQ(regs[0].flag, c.registered);
        EXPECT_EQ(regs[0].a, c.reported);
        EXPECT_TRUE(listener.hasLog("[PJSIP] onRegState: code=" + std::to_string(c.code) + " expiration=" +
                                        std::to_string(c.expiration) + " reason=" + c.reported,
                                    4));
        // Each outcome that does not leave the account registered lets it go exactly once, the
        // successful deregistration and the provisional 100 included.
        EXPECT_EQ(released, c.registered ? std::vector<std::string>{} : std::vector<std::string>{"acc-1"});
    }

    // Without a listener nothing happens, not even the release.
    bool releasedWithoutListener = false;
    MyAccount silent("acc-2", nullptr, [&](const std::string&) { releasedWithoutListener = true; });
    pj::OnRegStateParam failed;
    failed.code = static_cast<pj::pjsip_status_code>(408);
    // With a listener, 408 would release the account, as in the table above.
    silent.onRegState(failed);
    EXPECT_FALSE(releasedWithoutListener);
}
