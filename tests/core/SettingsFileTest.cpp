// The settings file: reading, writing, keeping other keys, sealed secrets, atomic saves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <regex>

#include <nlohmann/json.hpp>

#include "AudioDeviceHelper.h"
#include "ConfigManager.h"
#include "CoreTestUtil.h"
#include "SecretBox.h"
#include "SettingsFile.h"

using coretest::fileExists;
using coretest::listDir;
using coretest::readFile;
using coretest::TempDir;
using coretest::writeFile;

namespace {

// What a save of no accounts and no default id writes when no other key is carried over. Rows with
// a missing, empty or unreadable file expect exactly this, so the two-space indent and the final
// newline count.
const char* const kFresh = "{\n  \"accounts\": [],\n  \"defaultAccountId\": \"\"\n}\n";

// Sealed values carry a random nonce; the comparisons see them as one placeholder.
std::string maskSealed(const std::string& text) {
    // The match takes in the quotes, so a whole JSON string becomes the placeholder. A secret
    // stored in clear does not match, stays visible and makes the comparison fail.
    static const std::regex sealed("\"enc:v1:[A-Za-z0-9+/=]+\"");
    return std::regex_replace(text, sealed, "\"<sealed>\"");
}

// "<seal:TEXT>" in a fixture stands for TEXT sealed with the user's key.
std::string expandSeals(std::string text) {
    static const std::regex marker("<seal:([^>]*)>");
    std::smatch m;
    // Each pass replaces the first marker left and searches again from the start. The match refers
    // into text, so its group, position and length have to be read before replace changes the
    // string.
    while (std::regex_search(text, m, marker)) {
        std::string sealed;
        EXPECT_TRUE(sealSecret(m[1].str(), sealed));
        text.replace(static_cast<size_t>(m.position(0)), static_cast<size_t>(m.length(0)), sealed);
    }
    return text;
}

// Returns bare file names, not paths; callers pass them through dir.file() before reading.
std::vector<std::string> badCopies(const TempDir& dir) {
    std::vector<std::string> out;
    for (const std::string& n : listDir(dir.path()))
        if (n.find(".bad-") != std::string::npos) out.push_back(n);
    return out;
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { coretest::isolateUserConfig(home.path()); }
    TempDir home;
    TempDir dir;
    // Members are initialised in the order they are declared, so dir has to stay above path.
    std::string path = dir.file("vorlane_accounts.json");
};

// One row of the load, save and reload test. The account count, default id and password are
// compared with the load only when loads is true.
struct FileCase {
    const char* name;
    std::optional<std::string> input;  // nullopt: no file
    // The expected result of loadAccounts. True does not mean that an account was found: a
    // readable file whose only record is broken gives true with 0 accounts.
    bool loads;
    size_t accounts;
    std::string defaultId;
    // When not empty, this text must also be absent from the saved file, which shows that the
    // secret was sealed.
    std::string password;  // of the first account
    std::string expected;  // after a save of what was loaded (or of nothing)
    bool badCopy;
};

// Valid JSON whose unknown key holds `levels` nested arrays.
std::string nested(size_t levels) {
    // The top-level object adds one level, so nested(127) is 128 levels deep. The one good account
    // shows whether the file was accepted: it loads as 1 account or not at all.
    return R"({"accounts":[{"accountId":"a"}],"junk":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// Three outcomes are covered. A missing or empty file fails to load and leaves no copy; an
// unreadable one fails and is kept as a copy; a readable one loads what it can and keeps the rest.
// In the expected text keys are in alphabetical order, proxyServer appears only when it has a
// value, and an absent autoRegister becomes true for the legacy layout but false for a record in
// the list.
const std::vector<FileCase> kFileCases = {
    {"missing", std::nullopt, false, 0, "", "", kFresh, false},
    {"nested 100000 levels deep", nested(100000), false, 0, "", "", kFresh, true},
    {"empty", std::string(), false, 0, "", "", kFresh, false},
    {"not JSON", std::string("{\"accounts\": ["), false, 0, "", "", kFresh, true},
    {"comment", std::string("{\"accounts\": []} // note"), false, 0, "", "", kFresh, true},
    {"array", std::string("[1, 2]"), false, 0, "", "", kFresh, true},
    // A record that cannot be read loads as nothing and stays in the file as it was.
    {"element not an object", std::string("{\"accounts\": [1], \"keep\": 1}"), true, 0, "", "",
     "{\n  \"accounts\": [\n    1\n  ],\n  \"defaultAccountId\": \"\",\n  \"keep\": 1\n}\n", false},
    {"wrong key type",
     std::string(R"({"accounts":[{"accountId":"a","server":5}],"defaultAccountId":"a","audio":{"micVolume":80}})"),
     true, 0, "a", "",
     "{\n  \"accounts\": [\n    {\n      \"accountId\": \"a\",\n      \"server\": 5\n    }\n  ],\n"
     "  \"audio\": {\n    \"micVolume\": 80\n  },\n  \"defaultAccountId\": \"a\"\n}\n", false},
    {"null where a string belongs", std::string(R"({"accounts":[{"accountId":null}]})"), true, 0, "", "",
     "{\n  \"accounts\": [\n    {\n      \"accountId\": null\n    }\n  ],\n  \"defaultAccountId\": \"\"\n}\n",
     false},
    {"number where a boolean belongs", std::string(R"({"accounts":[{"accountId":"a","ice":1}]})"), true, 0, "", "",
     "{\n  \"accounts\": [\n    {\n      \"accountId\": \"a\",\n      \"ice\": 1\n    }\n  ],\n"
     "  \"defaultAccountId\": \"\"\n}\n", false},
    // A broken record whose bytes could change the structure if written back is not split out:
    // the whole file is unreadable.
    {"bracket in a broken record", std::string(R"({"accounts": [{"accountId": "g"}, x[1, {"y": "]"}]]})"), false, 0,
     "", "", kFresh, true},
    {"default id of the wrong type", std::string(R"({"accounts":[],"defaultAccountId":7})"), true, 0, "", "", kFresh,
     false},
    {"accounts is an object", std::string(R"({"accounts":{"x":1},"defaultAccountId":"zz"})"), true, 0, "zz", "",
     "{\n  \"accounts\": [],\n  \"defaultAccountId\": \"zz\"\n}\n", false},
    {"legacy one-account layout",
     std::string(R"({"server":"127.0.0.1:5070","username":"alice","password":"secret123","transport":"TCP",)"
                 R"("turnCredential":"tc","ice":true,"extra":[1,2],"displayName":"爱丽丝","accountId":"ignored"})"),
     true, 1, "00000000-0000-0000-0000-000000000001", "secret123",
     R"J({
  "accountId": "ignored",
  "accounts": [
    {
      "accountId": "00000000-0000-0000-0000-000000000001",
      "autoRegister": true,
      "displayName": "爱丽丝",
      "ice": true,
      "password": "<sealed>",
      "realm": "",
      "server": "127.0.0.1:5070",
      "stunServer": "",
      "transport": "TCP",
      "turnCredential": "<sealed>",
      "turnServer": "",
      "username": "alice"
    }
  ],
  "defaultAccountId": "00000000-0000-0000-0000-000000000001",
  "displayName": "爱丽丝",
  "extra": [
    1,
    2
  ],
  "ice": true,
  "server": "127.0.0.1:5070",
  "transport": "TCP",
  "username": "alice"
}
)J",
     false},
    {"clear secret, unknown keys, Chinese device names, CRLF",
     std::string("{\r\n \"dialServer\": \"127.0.0.1:5070\",\r\n \"accounts\": [{\"accountId\":\"b\",\"autoRegister\":false,"
                 "\"server\":\"127.0.0.1\",\"username\":\"bob\",\"password\":\"pw-clear\",\"proxyServer\":\"127.0.0.1:5071\","
                 "\"color\":\"red\"}],\r\n \"defaultAccountId\": \"b\",\r\n \"audio\": {\"microphone\": \"麦克风 (USB)\", "
                 "\"speaker\": \"扬声器\", \"micVolume\": 40, \"speakerVolume\": 60, \"agc\": true}\r\n}\r\n"),
     true, 1, "b", "pw-clear",
     R"J({
  "accounts": [
    {
      "accountId": "b",
      "autoRegister": false,
      "displayName": "",
      "ice": false,
      "password": "<sealed>",
      "proxyServer": "127.0.0.1:5071",
      "realm": "",
      "server": "127.0.0.1",
      "stunServer": "",
      "transport": "UDP",
      "turnCredential": "",
      "turnServer": "",
      "username": "bob"
    }
  ],
  "audio": {
    "agc": true,
    "micVolume": 40,
    "microphone": "麦克风 (USB)",
    "speaker": "扬声器",
    "speakerVolume": 60
  },
  "defaultAccountId": "b",
  "dialServer": "127.0.0.1:5070"
}
)J",
     false},
    {"sealed secret, empty proxy, duplicate ids kept in file order",
     std::string(R"({"accounts":[{"accountId":"c","autoRegister":true,"password":"<seal:pw-sealed>","proxyServer":"",)"
                 R"("transport":"TLS"},{"accountId":"c","username":"second"}],"defaultAccountId":"c"})"),
     true, 2, "c", "pw-sealed",
     R"J({
  "accounts": [
    {
      "accountId": "c",
      "autoRegister": true,
      "displayName": "",
      "ice": false,
      "password": "<sealed>",
      "realm": "",
      "server": "",
      "stunServer": "",
      "transport": "TLS",
      "turnCredential": "",
      "turnServer": "",
      "username": ""
    },
    {
      "accountId": "c",
      "autoRegister": false,
      "displayName": "",
      "ice": false,
      "password": "",
      "realm": "",
      "server": "",
      "stunServer": "",
      "transport": "UDP",
      "turnCredential": "",
      "turnServer": "",
      "username": "second"
    }
  ],
  "defaultAccountId": "c"
}
)J",
     false},
};

}  // namespace

TEST_F(SettingsFile, FixturesLoadAndSaveByteForByte) {
    for (const FileCase& c : kFileCases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string file = d.file("vorlane_accounts.json");
        std::string original;
        if (c.input) {
            // Sealing is done here and not in the table, because the table is built during static
            // initialisation, before SetUp has called isolateUserConfig. The expanded text is kept
            // to compare with the bad copy later.
            original = expandSeals(*c.input);
            writeFile(file, original);
        }
        std::unique_ptr<ConfigManager> store(createConfigManager(file));
        // Both outputs start with leftovers, so a successful load has to replace them. If it only
        // appended, the row "accounts is an object" would give 1 account instead of 0, and a
        // missing default id would stay "stale".
        std::vector<SipAccountConfig> accounts{SipAccountConfig()};
        std::string defaultId = "stale";
        const bool loaded = store->loadAccounts(accounts, defaultId);
        ASSERT_EQ(loaded, c.loads);
        if (loaded) {
            EXPECT_EQ(accounts.size(), c.accounts);
            EXPECT_EQ(defaultId, c.defaultId);
            if (!accounts.empty()) EXPECT_EQ(accounts[0].password, c.password);
        } else {
            // After a failed load the outputs are not examined; they are emptied so that the save
            // below is one of nothing, which is what the expected text of those rows describes.
            accounts.clear();
            defaultId.clear();
        }
        ASSERT_TRUE(store->saveAccounts(accounts, defaultId));
        const std::string written = readFile(file);
        EXPECT_EQ(maskSealed(written), c.expected);
        if (!c.password.empty())
            EXPECT_EQ(written.find(c.password), std::string::npos) << "secret stored in clear";

        // Counted after both the load and the save, so the two steps together may leave only one
        // copy of an unreadable file.
        const auto copies = badCopies(d);
        EXPECT_EQ(copies.size(), c.badCopy ? 1u : 0u);
        if (c.badCopy && !copies.empty()) {
            // The copy must hold the user's bytes unchanged, since the file itself has just been
            // replaced by a fresh one.
            EXPECT_EQ(readFile(d.file(copies[0])), original);
            EXPECT_TRUE(std::regex_match(copies[0], std::regex(R"(vorlane_accounts\.json\.bad-\d{8}-\d{6})")))
                << copies[0];
        }
        // A second load reads back what was written, through "accounts".
        std::vector<SipAccountConfig> again;
        std::string againDefault;
        // This must succeed for every row, also where the first load failed, because the save has
        // put a readable file in place by now.
        ASSERT_TRUE(store->loadAccounts(again, againDefault));
        EXPECT_EQ(again.size(), accounts.size());
        EXPECT_EQ(againDefault, defaultId);
        // Bounded by both sizes, because the size check above reports a difference without ending
        // the test.
        for (size_t i = 0; i < again.size() && i < accounts.size(); ++i) {
            EXPECT_EQ(again[i].accountId, accounts[i].accountId);
            EXPECT_EQ(again[i].password, accounts[i].password);
            EXPECT_EQ(again[i].turnCredential, accounts[i].turnCredential);
            EXPECT_EQ(again[i].proxyServer, accounts[i].proxyServer);
            EXPECT_EQ(again[i].autoRegister, accounts[i].autoRegister);
            EXPECT_EQ(again[i].transport, accounts[i].transport);
        }
    }
}

// Nesting is bounded at 128 levels (the top-level object is the first) for both writers: a
// deeper file is unreadable, so its content is kept beside and the file replaced.
TEST_F(SettingsFile, NestingBeyondTheBoundIsUnreadableForBothWriters) {
    AudioDeviceHelper helper;  // the audio pair only; no SIP library
    AudioConfig audio;
    audio.micVolume = 33;
    // With the top-level object these are 128 levels, the deepest accepted; 129, the first
    // refused; and a depth far past the bound.
    for (const size_t levels : {size_t(127), size_t(128), size_t(100000)}) {
        SCOPED_TRACE(levels);
        TempDir d;
        const std::string file = d.file("vorlane_accounts.json");
        const std::string original = nested(levels);
        const bool readable = levels + 1 <= 128;
        writeFile(file, original);
        std::unique_ptr<ConfigManager> store(createConfigManager(file));
        std::vector<SipAccountConfig> accounts;
        std::string defaultId;
        EXPECT_EQ(store->loadAccounts(accounts, defaultId), readable);
        EXPECT_EQ(accounts.size(), readable ? 1u : 0u);

        // The audio writer must succeed in both cases. For a refused file the load above and this
        // save together leave one copy, not one each.
        ASSERT_TRUE(helper.saveAudioConfig(file, audio));
        EXPECT_EQ(badCopies(d).size(), readable ? 0u : 1u);
        for (const std::string& copy : badCopies(d)) EXPECT_EQ(readFile(d.file(copy)), original);
        EXPECT_EQ(helper.loadAudioConfig(file).micVolume, 33);
        // "junk" is a key neither writer knows. It survives in a readable file and is gone from a
        // replaced one, where it lives on only in the copy.
        EXPECT_EQ(readFile(file).find("junk") != std::string::npos, readable);
    }
    // Brackets inside strings, escaped quotes included, are not nesting.
    writeFile(path, R"({"accounts":[],"defaultAccountId":"\")" + std::string(300, '[') + "\"}");
    // The 300 brackets are well past the bound of 128. A scan that took the escaped quote for the
    // end of the string would count them as nesting and refuse the file.
    std::unique_ptr<ConfigManager> store(createConfigManager(path));
    std::vector<SipAccountConfig> accounts;
    std::string defaultId;
    EXPECT_TRUE(store->loadAccounts(accounts, defaultId));
    EXPECT_EQ(defaultId, "\"" + std::string(300, '['));
}

// Two good accounts beside one of the wrong type and one with a byte that is not UTF-8: the
// good ones load; saves of both writers keep the two others as the file had them.
TEST_F(SettingsFile, UnreadableRecordsAreKeptAsTheyWere) {
    const std::string wrongType = R"({"accountId": "w", "server": 5060})";
    // The byte 0xFF never occurs in valid UTF-8. The space after it also ends the hex escape in
    // this C++ literal.
    const std::string notUtf8 = "{\"accountId\": \"u\", \"displayName\": \"Bad \xff name\"}";
    writeFile(path, "{\"accounts\": [" + std::string(R"({"accountId":"g1","server":"127.0.0.1","password":"pw1"},)") +
                        wrongType + ",\n  " + notUtf8 + "," +
                        R"({"accountId":"g2","username":"two"}],"defaultAccountId":"g2","audio":{"micVolume":20}})");
    std::unique_ptr<ConfigManager> store(createConfigManager(path));
    std::vector<SipAccountConfig> accounts;
    std::string defaultId;
    ASSERT_TRUE(store->loadAccounts(accounts, defaultId));
    // Four records are in the file and two are returned; the load still reports success, so a
    // caller learns nothing here about the two left out.
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].accountId, "g1");
    EXPECT_EQ(accounts[0].password, "pw1");
    EXPECT_EQ(accounts[1].username, "two");
    EXPECT_EQ(defaultId, "g2");

    SipAccountConfig added;
    added.accountId = "n3";
    added.server = "127.0.0.1:5070";
    // Saving a longer list than was loaded shows that the kept records do not depend on the list
    // staying the same.
    accounts.push_back(added);
    ASSERT_TRUE(store->saveAccounts(accounts, defaultId));
    AudioDeviceHelper helper;  // the audio pair only; no SIP library
    AudioConfig audio;
    audio.micVolume = 44;
    ASSERT_TRUE(helper.saveAudioConfig(path, audio));

    const std::string written = readFile(path);
    // The search is for the whole record as one run of bytes, spacing included, after two saves by
    // two different writers.
    EXPECT_NE(written.find(notUtf8), std::string::npos) << "the record that is not UTF-8, byte for byte";
    EXPECT_NE(written.find("\"server\": 5060"), std::string::npos) << written;
    EXPECT_EQ(written.find("pw1"), std::string::npos) << "secret stored in clear";
    EXPECT_TRUE(badCopies(dir).empty());
    std::vector<SipAccountConfig> again;
    ASSERT_TRUE(store->loadAccounts(again, defaultId));
    // g1, g2 and the added n3; the two unreadable records are still in the file but are not
    // counted.
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[2].server, "127.0.0.1:5070");
    EXPECT_EQ(again[0].password, "pw1");
    EXPECT_EQ(helper.loadAudioConfig(path).micVolume, 44);
    // A save of what was loaded is the same file again.
    ASSERT_TRUE(store->saveAccounts(again, defaultId));
    // This includes the sealed password. Sealing uses a random nonce, so sealing "pw1" again would
    // give other text and break the equality.
    EXPECT_EQ(readFile(path), written);
}

TEST_F(SettingsFile, LegacyLayoutIsRewrittenDuringTheLoad) {
    writeFile(path, R"({"server":"127.0.0.1","username":"alice","password":"secret123"})");
    std::unique_ptr<ConfigManager> store(createConfigManager(path));
    std::vector<SipAccountConfig> accounts;
    std::string defaultId;
    // No save follows in this test: the checks on the file below see what the load itself wrote.
    ASSERT_TRUE(store->loadAccounts(accounts, defaultId));
    ASSERT_EQ(accounts.size(), 1u);
    // The file names neither autoRegister nor transport, so these two are the defaults given to a
    // legacy account.
    EXPECT_TRUE(accounts[0].autoRegister);
    EXPECT_EQ(accounts[0].transport, "UDP");
    const auto doc = nlohmann::json::parse(readFile(path));
    EXPECT_TRUE(doc.contains("accounts"));
    // Only the secret leaves the top level, so that it does not stay there in clear; an ordinary
    // key such as "server" remains beside the new list.
    EXPECT_FALSE(doc.contains("password"));
    EXPECT_EQ(doc["server"], "127.0.0.1");
    EXPECT_TRUE(isSealedSecret(doc["accounts"][0]["password"].get<std::string>()));
}

TEST_F(SettingsFile, NonUtf8TextFailsTheSaveAndKeepsTheFile) {
    writeFile(path, kFresh);
    std::unique_ptr<ConfigManager> store(createConfigManager(path));
    SipAccountConfig a;
    a.accountId = "x";
    a.displayName = "\xff\xfe";
    // Unlike a broken record already in the file, which is carried along as raw bytes, new text
    // that is not UTF-8 makes the whole save fail.
    EXPECT_FALSE(store->saveAccounts({a}, "x"));
    EXPECT_EQ(readFile(path), kFresh);
}

namespace {

// Ids are the tag and the index, while user names and passwords depend on the index alone. Lists
// with different tags therefore differ, yet the first password is "pw0" in each.
std::vector<SipAccountConfig> manyAccounts(int n, const std::string& tag) {
    std::vector<SipAccountConfig> list;
    for (int i = 0; i < n; ++i) {
        SipAccountConfig a;
        a.accountId = tag + std::to_string(i);
        a.server = "127.0.0.1";
        a.username = "user" + std::to_string(i);
        a.password = "pw" + std::to_string(i);
        // Padding that makes the file large: 30 accounts hold at least 6000 bytes of display
        // names.
        a.displayName = std::string(200, 'x');
        list.push_back(a);
    }
    return list;
}

}  // namespace

// A writer killed at any moment leaves either the old or the new file, never a torn one.
TEST_F(SettingsFile, KilledWriterNeverLeavesATornFile) {
    std::unique_ptr<ConfigManager> store(createConfigManager(path));
    // A complete file exists before the first child starts, so a child killed before its first
    // save still leaves something to load.
    ASSERT_TRUE(store->saveAccounts(manyAccounts(3, "a"), "a0"));
    // The fixed seed repeats the same series of delays on each run; where in a save the kill lands
    // still depends on scheduling.
    std::mt19937 rng(12345);
    for (int round = 0; round < 25; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::unique_ptr<ConfigManager> writer(createConfigManager(path));
            // The loop has no end, so the child never returns into the test framework. Sizes run
            // from 5 to 44 and the tag alternates, so each save differs from the one before and is
            // really written; an unchanged one would be skipped. The default id stays "a0" even
            // for "b" lists, which gives the parent a fixed value to check.
            for (int i = 0;; ++i) writer->saveAccounts(manyAccounts(5 + i % 40, i % 2 ? "a" : "b"), "a0");
        }
        ::usleep(std::uniform_int_distribution<int>(2000, 30000)(rng));
        ::kill(child, SIGKILL);
        // The child is waited for before the load, so no writer is active while the file is
        // examined.
        int status = 0;
        ::waitpid(child, &status, 0);
        std::vector<SipAccountConfig> accounts;
        std::string defaultId;
        ASSERT_TRUE(store->loadAccounts(accounts, defaultId)) << "round " << round;
        // Either the first file with 3 accounts or one of the child's with 5 or more.
        EXPECT_GE(accounts.size(), 3u);
        EXPECT_EQ(defaultId, "a0");
        EXPECT_EQ(accounts[0].password, "pw0");
    }
}

// A write that fails half-way (here: the file-size limit, as on a full disk) leaves the old
// file as it was and reports false.
TEST_F(SettingsFile, FailedWriteKeepsTheOldFile) {
    std::unique_ptr<ConfigManager> store(createConfigManager(path));
    ASSERT_TRUE(store->saveAccounts(manyAccounts(1, "a"), "a0"));
    const std::string before = readFile(path);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limit and the ignored signal hold for a whole process, so they are set in a child and
    // the test runner stays unaffected. Without SIG_IGN, SIGXFSZ would by default kill the child
    // instead of letting the write return an error.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 512 bytes is far less than the 30 accounts below need, so the write cannot complete.
        rlimit limit{512, 512};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::unique_ptr<ConfigManager> writer(createConfigManager(path));
        const bool ok = writer->saveAccounts(manyAccounts(30, "b"), "b0");
        ::_exit(ok ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit status to judge, so that case fails here. Exit status
    // 0 means the save returned false, as wanted.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
    EXPECT_EQ(readFile(path), before);
    // The partly written temporary must be gone too, not just the old file kept.
    for (const std::string& n : listDir(dir.path())) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
}

// A save of what the file already holds writes nothing: the same file (inode, time) stays.
// An unchanged secret keeps its sealed text; a changed one is sealed anew and the file written.
TEST_F(SettingsFile, UnchangedSaveLeavesTheFileAlone) {
    std::unique_ptr<ConfigManager> store(createConfigManager(path));
    std::vector<SipAccountConfig> accounts = manyAccounts(2, "a");
    ASSERT_TRUE(store->saveAccounts(accounts, "a0"));
    const std::string before = readFile(path);
    // The time is set far back because st_mtime counts whole seconds: a rewrite within the same
    // second as the first save would otherwise go unnoticed.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
    struct stat first {};
    ASSERT_EQ(::stat(path.c_str(), &first), 0);

    // This store has neither loaded nor saved anything, so it has to find out from the file itself
    // that nothing changed.
    std::unique_ptr<ConfigManager> other(createConfigManager(path));  // a second writer too
    for (ConfigManager* writer : {store.get(), other.get()}) {
        ASSERT_TRUE(writer->saveAccounts(accounts, "a0"));
        struct stat now {};
        ASSERT_EQ(::stat(path.c_str(), &now), 0);
        // Replacing the file by renaming another over it would change the inode; rewriting it in
        // place would change the time. Both are checked.
        EXPECT_EQ(now.st_ino, first.st_ino);
        EXPECT_EQ(now.st_mtime, first.st_mtime);
        EXPECT_EQ(readFile(path), before);
    }

    accounts[1].password = "changed";
    ASSERT_TRUE(store->saveAccounts(accounts, "a0"));
    struct stat changed {};
    ASSERT_EQ(::stat(path.c_str(), &changed), 0);
    EXPECT_NE(changed.st_mtime, first.st_mtime);
    const auto was = nlohmann::json::parse(before)["accounts"];
    const auto is = nlohmann::json::parse(readFile(path))["accounts"];
    // Only the second password was changed. The first must keep its sealed text, although the file
    // as a whole is written again.
    EXPECT_EQ(is[0]["password"], was[0]["password"]);
    EXPECT_NE(is[1]["password"], was[1]["password"]);
    std::string clear;
    EXPECT_TRUE(openSecret(is[1]["password"].get<std::string>(), clear));
    EXPECT_EQ(clear, "changed");
}

TEST_F(SettingsFile, StaleTemporariesOfAKilledWriterAreRemoved) {
    // Three names for the two conditions of removal: stale is old and has the writer's name
    // pattern, fresh has the pattern but is new, and other is old but lacks the pattern.
    const std::string stale = path + ".tmp-AbC123", fresh = path + ".tmp-XyZ789", other = path + ".tmp-note";
    for (const std::string& f : {stale, fresh, other}) writeFile(f, "{");
    // One hour back, set on stale and other; fresh keeps the time of its creation just now.
    timeval old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::utimes(stale.c_str(), old);
    ::utimes(other.c_str(), old);
    std::unique_ptr<ConfigManager> store(createConfigManager(path));
    ASSERT_TRUE(store->saveAccounts({}, ""));
    EXPECT_FALSE(fileExists(stale));
    EXPECT_TRUE(fileExists(fresh)) << "may belong to a save in progress";
    EXPECT_TRUE(fileExists(other)) << "not a name the writer makes";
}

TEST_F(SettingsFile, NewFileIsReadableByTheUserOnly) {
    std::unique_ptr<ConfigManager> store(createConfigManager(path));
    ASSERT_TRUE(store->saveAccounts(manyAccounts(1, "a"), "a0"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An existing file keeps its mode.
    ::chmod(path.c_str(), 0640);
    // Two accounts instead of one, so that the content differs and the file is really written; an
    // unchanged save would leave the mode alone without proving anything.
    ASSERT_TRUE(store->saveAccounts(manyAccounts(2, "a"), "a0"));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A file beyond the size bound is not read: it is moved aside whole and a fresh file written.
// A failed save says why.
TEST_F(SettingsFile, OversizedFileIsMovedAsideUnreadAndFailuresTellWhy) {
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // One byte past the bound is the smallest size that is refused.
        ASSERT_EQ(::ftruncate(fd, kMaxSettingsFileSize + 1), 0);  // sparse: no disk used
        ::close(fd);
    }
    std::unique_ptr<ConfigManager> store(createConfigManager(path));
    std::vector<SipAccountConfig> accounts;
    std::string defaultId;
    EXPECT_FALSE(store->loadAccounts(accounts, defaultId));
    // Listed before any save, so it is the load that moves the file aside.
    const auto copies = badCopies(dir);
    ASSERT_EQ(copies.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(copies[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kMaxSettingsFileSize + 1);
    // The file was moved and not copied, so nothing is at the path until the next save creates it.
    EXPECT_FALSE(fileExists(path));
    ASSERT_TRUE(store->saveAccounts(manyAccounts(1, "a"), "a0"));

    // A directory where the file belongs.
    const std::string blocked = dir.file("blocked.json");
    ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
    std::unique_ptr<ConfigManager> blockedStore(createConfigManager(blocked));
    EXPECT_FALSE(blockedStore->saveAccounts(manyAccounts(1, "a"), "a0"));
    // The return value says only that the save failed; the reason is read from the same store
    // afterwards.
    EXPECT_EQ(blockedStore->lastSaveError(), SaveError::NotAFile);
}

TEST_F(SettingsFile, UnwritableDirectoryFailsTheSave) {
    // The parent directory does not exist, so neither the settings file nor a temporary beside it
    // can be created.
    std::unique_ptr<ConfigManager> store(createConfigManager(dir.file("missing-dir/vorlane_accounts.json")));
    EXPECT_FALSE(store->saveAccounts(manyAccounts(1, "a"), "a0"));
}

// A settings file this user may not write (another user's, or read-only) is never replaced:
// the save fails as a rewrite in place would, and the content it could not read survives.
TEST_F(SettingsFile, FileTheUserMayNotWriteIsLeftAlone) {
    // Changing a file's owner and then taking on another user id both need root, so the test is
    // skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const uid_t nobody = 65534;
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool saves;
    };
    const Case cases[] = {
        {"another user's file", 0, 0600, false},
        {"own read-only file", nobody, 0400, false},
        {"own writable file", nobody, 0600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        // Anyone may create and rename files in this directory, so replacing the file by a rename
        // would work even where the file itself is not writable. The refusal must therefore come
        // from the file's own owner and mode.
        ASSERT_EQ(::chmod(d.path().c_str(), 0777), 0);
        const std::string file = d.file("vorlane_accounts.json");
        // There is no "accounts" key here, so saving an empty list does change the content and
        // cannot pass as an unchanged save.
        const std::string original = "{\n  \"audio\": {\n    \"micVolume\": 80\n  }\n}\n";
        writeFile(file, original);
        ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first, because after setuid the process no longer has the right to
            // change it. Status 3 keeps a failed switch apart from the two results of the save.
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
            std::unique_ptr<ConfigManager> store(createConfigManager(file));
            // Saved without a load before it, so the save has to notice by itself a file it may
            // not write or cannot read.
            const bool saved = store->saveAccounts({}, "");
            ::_exit(saved ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 3) << "could not become another user";
        // Here 1 stands for a save that succeeded, the reverse of the usual exit code.
        EXPECT_EQ(WEXITSTATUS(status), c.saves ? 1 : 0);
        if (c.saves)
            EXPECT_NE(readFile(file).find("\"accounts\": []"), std::string::npos);
        else
            EXPECT_EQ(readFile(file), original);
        for (const std::string& n : listDir(d.path())) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
    }
}

// A settings file kept elsewhere behind a symbolic link stays linked: the save goes to the
// file the link points to.
TEST_F(SettingsFile, SymbolicLinkIsKeptAndItsTargetWritten) {
    // A second directory, so that a temporary left on either side of the link can be told apart
    // and found.
    TempDir elsewhere;
    const std::string target = elsewhere.file("accounts.json");
    // The audio key is only in the target; finding it after the save shows that the content was
    // read through the link and kept.
    writeFile(target, R"({"audio":{"micVolume":80}})");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);

    std::unique_ptr<ConfigManager> store(createConfigManager(path));
    ASSERT_TRUE(store->saveAccounts(manyAccounts(1, "a"), "a0"));
    struct stat st {};
    // lstat describes the link itself, where stat would follow it and report a regular file.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    const auto doc = nlohmann::json::parse(readFile(target));
    EXPECT_EQ(doc["defaultAccountId"], "a0");
    EXPECT_EQ(doc["audio"]["micVolume"], 80);
    for (const TempDir* d : {&dir, &elsewhere})
        for (const std::string& n : listDir(d->path())) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
}
