// Sealing of the settings file's secrets with the per-user key.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "ConfigManager.h"
#include "CoreTestUtil.h"
#include "SecretBox.h"
#include "SecretKey.h"

using coretest::readFile;
using coretest::TempDir;
using coretest::writeFile;

namespace {

// Each test runs as a user of its own: the tests expect the key under home, while dir holds the
// files a test writes. The two are separate so that a test can switch to another home and still
// find the same files.
class Secrets : public ::testing::Test {
protected:
    void SetUp() override { coretest::isolateUserConfig(home.path()); }
    TempDir home;
    TempDir dir;
};

}  // namespace

TEST_F(Secrets, SealOpenRoundTripAndKeyFileMode) {
    // The samples cover ASCII, multi-byte UTF-8 with spaces, a value of 1000 bytes, and a clear
    // text that begins with "enc:" but carries v0. The last one has to be sealed like any other
    // text and not be taken for a sealed value.
    for (const std::string clear : {std::string("secret123"), std::string("密码 with spaces"),
                                    std::string(1000, 'k'), std::string("enc:v0:looks-like-a-prefix")}) {
        std::string sealed, opened;
        ASSERT_TRUE(sealSecret(clear, sealed));
        EXPECT_TRUE(isSealedSecret(sealed));
        EXPECT_EQ(sealed.find(clear), std::string::npos);
        ASSERT_TRUE(openSecret(sealed, opened));
        EXPECT_EQ(opened, clear);
        std::string again;
        ASSERT_TRUE(sealSecret(clear, again));
        EXPECT_NE(again, sealed) << "nonce not random";
    }
    std::string sealed;
    // An empty text has no sealed form, so an unset secret stays "" in the settings file.
    ASSERT_TRUE(sealSecret("", sealed));
    EXPECT_EQ(sealed, "");

    // The key file is checked after the seals above, because by then a key must have been stored.
    const std::string keyFile = home.path() + "/vorlane/secret.key";
    EXPECT_EQ(secretKeyFilePath(), keyFile);
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Exactly 32 bytes: a text encoding of the key or a trailing newline would show here.
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat((home.path() + "/vorlane").c_str(), &st), 0);
    // Only the group and other bits count for the directory; what the owner may do is left open.
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(Secrets, ClearValuesOfOlderFilesAreReadUnchanged) {
    std::string out;
    EXPECT_TRUE(openSecret("plain-old", out));
    EXPECT_EQ(out, "plain-old");
}

TEST_F(Secrets, BrokenSealedValuesOpenAsEmpty) {
    std::string sealed;
    ASSERT_TRUE(sealSecret("secret123", sealed));
    std::string tampered = sealed;
    // Base64 padding takes at most two characters, so the third from the end is a data character.
    // The choice between 'A' and 'B' makes sure that it really changes.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    // Next to the changed value: the bare prefix, characters outside the base64 alphabet, and
    // "AAAA", which decodes well but gives only three bytes.
    for (const std::string& bad : {tampered, std::string("enc:v1:"), std::string("enc:v1:!!!!"),
                                   std::string("enc:v1:AAAA")}) {
        // The old content shows that a failed open clears the output and does not just leave it
        // alone.
        std::string out = "x";
        EXPECT_FALSE(openSecret(bad, out)) << bad;
        EXPECT_EQ(out, "");
    }
}

// A file sealed with another user's key (or a lost key): the account loads with empty secrets,
// nothing secret reaches any output line, and the account stays.
TEST_F(Secrets, ForeignKeyGivesEmptySecretsAndKeepsTheAccount) {
    const std::string path = dir.file("vorlane_accounts.json");
    {
        // This store is gone before the user changes, so the load below cannot use anything the
        // object held.
        std::unique_ptr<ConfigManager> store(createConfigManager(path));
        SipAccountConfig a;
        a.accountId = "acc-1";
        a.server = "127.0.0.1";
        a.username = "alice";
        a.password = "TopSecret-PW";
        a.turnCredential = "TurnSecret-TC";
        ASSERT_TRUE(store->saveAccounts({a}, "acc-1"));
    }
    TempDir otherHome;
    coretest::isolateUserConfig(otherHome.path());  // another user: another key

    // Capturing starts before the store is made, so messages from its creation count too. It ends
    // before the first ASSERT, which could otherwise leave the test with stderr still captured.
    testing::internal::CaptureStderr();
    std::unique_ptr<ConfigManager> store(createConfigManager(path));
    std::vector<SipAccountConfig> accounts;
    std::string defaultId;
    const bool loaded = store->loadAccounts(accounts, defaultId);
    const std::string err = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(loaded);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].accountId, "acc-1");
    EXPECT_EQ(accounts[0].username, "alice");
    EXPECT_EQ(accounts[0].password, "");
    EXPECT_EQ(accounts[0].turnCredential, "");
    EXPECT_NE(err.find("could not be opened"), std::string::npos) << err;
    EXPECT_EQ(err.find("TopSecret"), std::string::npos);
    EXPECT_EQ(err.find("TurnSecret"), std::string::npos);
    // The sealed form must not be printed either, even though it does not show the clear text.
    EXPECT_EQ(err.find("enc:v1:"), std::string::npos);
}

// The parser's messages quote file content; a broken file with a clear password must not
// have it echoed.
TEST_F(Secrets, ReaderErrorsQuoteNoContent) {
    const std::string path = dir.file("vorlane_accounts.json");
    // Broken outside the records: the file is unreadable and kept beside.
    writeFile(path, R"({"accounts":[{"accountId":"a","password":"LeakMe-123"}] oops})");
    testing::internal::CaptureStderr();
    std::unique_ptr<ConfigManager> store(createConfigManager(path));
    std::vector<SipAccountConfig> accounts;
    std::string defaultId;
    EXPECT_FALSE(store->loadAccounts(accounts, defaultId));
    EXPECT_TRUE(store->saveAccounts({}, ""));
    // Broken inside a record: that record is left out, and stays.
    const std::string record = R"({"accountId":"b","password":"LeakMe-456"  oops})";
    writeFile(path, R"({"accounts":[)" + record + "]}");
    EXPECT_TRUE(store->loadAccounts(accounts, defaultId));
    EXPECT_TRUE(accounts.empty());
    EXPECT_TRUE(store->saveAccounts({}, ""));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("LeakMe"), std::string::npos) << err;
    EXPECT_NE(err.find(".bad-"), std::string::npos) << err;
    EXPECT_NE(err.find("account record 1 of " + path + " is not valid JSON"), std::string::npos) << err;
    EXPECT_NE(readFile(path).find(record), std::string::npos);
}

TEST_F(Secrets, KeyFileOfAnotherProcessIsReused) {
    // No key exists under this home yet, so the child has to make it and the parent has to find it
    // there.
    TempDir fresh;
    const std::string sealedFile = dir.file("sealed.txt");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        coretest::isolateUserConfig(fresh.path());
        std::string sealed;
        // The child reports through its exit code, 0 for success. ::_exit skips the exit handlers
        // and the stdio buffers copied from the parent, so buffered output is not written twice.
        const bool ok = sealSecret("pw-from-child", sealed);
        writeFile(sealedFile, sealed);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    coretest::isolateUserConfig(fresh.path());
    std::string out;
    EXPECT_TRUE(openSecret(readFile(sealedFile), out));
    EXPECT_EQ(out, "pw-from-child");
}

namespace {

// A unix socket that takes connections and never says a word: a session bus that hangs.
class SilentBus {
public:
    explicit SilentBus(const std::string& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        // There is no accept anywhere: the kernel completes up to a backlog of connections by
        // itself, so a client connects and then waits for a reply that never comes.
        ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0;
    }
    ~SilentBus() {
        if (fd >= 0) ::close(fd);
    }
    bool ok = false;

private:
    int fd = -1;
};

}  // namespace

// A credential store that does not answer costs a short wait once; the key then lives in the
// key file.
TEST_F(Secrets, HangingSessionBusFallsBackToTheKeyFile) {
    const std::string socketPath = dir.file("bus");
    SilentBus bus(socketPath);
    ASSERT_TRUE(bus.ok);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);
    // The time spans the seal and the open, so a wait repeated by each call would count twice
    // against the five seconds.
    const auto start = std::chrono::steady_clock::now();
    std::string sealed, opened;
    ASSERT_TRUE(sealSecret("secret123", sealed));
    ASSERT_TRUE(openSecret(sealed, opened));
    EXPECT_EQ(opened, "secret123");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(coretest::fileExists(home.path() + "/vorlane/secret.key"));
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A credential store that hangs while a key file exists: the key file's key opens what it
// sealed and seals anew; no other key is made.
TEST_F(Secrets, HangingSessionBusUsesTheExistingKeyFile) {
    const std::string sealedFile = dir.file("sealed.txt");
    ASSERT_TRUE(coretest::inChildProcess([&] {  // an earlier run without a session bus made the key file
        std::string sealed;
        const bool ok = sealSecret("pw-before", sealed);
        writeFile(sealedFile, sealed);
        return ok;
    }));
    const std::string keyFile = home.path() + "/vorlane/secret.key";
    const std::string keyBefore = readFile(keyFile);
    ASSERT_EQ(keyBefore.size(), 32u);

    SilentBus bus(dir.file("bus"));
    ASSERT_TRUE(bus.ok);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.file("bus")).c_str(), 1);
    std::string opened, sealed, again;
    EXPECT_TRUE(openSecret(readFile(sealedFile), opened));
    EXPECT_EQ(opened, "pw-before");
    ASSERT_TRUE(sealSecret("pw-after", sealed));
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(readFile(keyFile), keyBefore);
    EXPECT_EQ(coretest::listDir(home.path() + "/vorlane"), std::vector<std::string>{"secret.key"});

    // A later run without the bus opens the new value with the same key file.
    EXPECT_TRUE(coretest::inChildProcess([&] {
        std::string out;
        return openSecret(sealed, out) && out == "pw-after";
    }));
}

// Without the key the sealed values load empty, and every save writes them back exactly as
// read until a new one is entered; no key is made for that. With the key back they open.
TEST_F(Secrets, SealedValuesThatCannotBeOpenedAreKeptUntilReplaced) {
    const std::string path = dir.file("vorlane_accounts.json");
    SipAccountConfig a;
    a.accountId = "acc-a";
    a.username = "alice";
    a.password = "pw-a";
    a.turnCredential = "tc-a";
    SipAccountConfig b = a;
    b.accountId = "acc-b";
    b.password = "pw-b";
    b.turnCredential = "";
    {
        std::unique_ptr<ConfigManager> store(createConfigManager(path));
        ASSERT_TRUE(store->saveAccounts({a, b}, "acc-a"));
    }
    const nlohmann::json sealedFile = nlohmann::json::parse(readFile(path));
    auto stored = [&](const nlohmann::json& doc, size_t i, const char* key) {
        return doc["accounts"][i][key].get<std::string>();
    };

    TempDir keyless;
    coretest::isolateUserConfig(keyless.path());
    std::unique_ptr<ConfigManager> store(createConfigManager(path));
    std::vector<SipAccountConfig> accounts;
    std::string defaultId;
    ASSERT_TRUE(store->loadAccounts(accounts, defaultId));
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].password, "");
    EXPECT_EQ(accounts[0].turnCredential, "");

    // Saves of what was loaded (a registration, a default change): byte for byte the same.
    ASSERT_TRUE(store->saveAccounts(accounts, "acc-b"));
    ASSERT_TRUE(store->saveAccounts(accounts, "acc-a"));
    nlohmann::json now = nlohmann::json::parse(readFile(path));
    for (size_t i = 0; i < 2; ++i)
        for (const char* key : {"password", "turnCredential"}) EXPECT_EQ(stored(now, i, key), stored(sealedFile, i, key));
    EXPECT_FALSE(coretest::fileExists(keyless.path() + "/vorlane/secret.key")) << "a key was made for nothing";

    // An edit that types a new password for b replaces b's only; an edit of a that leaves the
    // fields empty keeps a's.
    accounts[1].password = "pw-b-new";
    accounts[0].displayName = "Alice";
    ASSERT_TRUE(store->saveAccounts(accounts, "acc-a"));
    now = nlohmann::json::parse(readFile(path));
    EXPECT_EQ(stored(now, 0, "password"), stored(sealedFile, 0, "password"));
    EXPECT_EQ(stored(now, 0, "turnCredential"), stored(sealedFile, 0, "turnCredential"));
    std::string opened;
    EXPECT_TRUE(openSecret(stored(now, 1, "password"), opened));
    EXPECT_EQ(opened, "pw-b-new");

    coretest::isolateUserConfig(home.path());  // the key is back
    std::unique_ptr<ConfigManager> later(createConfigManager(path));
    ASSERT_TRUE(later->loadAccounts(accounts, defaultId));
    EXPECT_EQ(accounts[0].password, "pw-a");
    EXPECT_EQ(accounts[0].turnCredential, "tc-a");
    EXPECT_EQ(accounts[0].displayName, "Alice");
    EXPECT_EQ(accounts[1].password, "") << "sealed with the other key";
}
