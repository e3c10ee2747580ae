// The settings key in a real Secret Service: gnome-keyring-daemon on a private session bus.
// Its own executable: the credential store's state of a process (a store that timed out is not
// asked again) is inherited by the children these tests fork, so no other test may run before.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConfigManager.h"
#include "CoreTestUtil.h"
#include "SecretKey.h"
#include "WaitUntil.h"

using coretest::readFile;
using coretest::TempDir;
using coretest::writeFile;
using vorlane::test::Process;

namespace {

class SecretService : public ::testing::Test {
protected:
    void SetUp() override { coretest::isolateUserConfig(home.path()); }
    TempDir home;
    TempDir dir;
};

// A desktop's credential store as users have it: gnome-keyring-daemon on a private session bus,
// its login collection created and unlocked with a password given on its standard input. The bus
// has no service directories, so nothing is started on demand; both daemons are stopped by pid.
class PrivateKeyring {
public:
    explicit PrivateKeyring(const std::string& dir) : dir(dir) {
        ::mkdir((dir + "/run").c_str(), 0700);
        writeFile(dir + "/bus.conf", "<busconfig><type>session</type><listen>unix:path=" + dir +
                                         "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                         "<allow own=\"*\"/></policy></busconfig>\n");
        address = "unix:path=" + dir + "/bus";
        if (!bus.start({"dbus-daemon", "--nofork", "--config-file=" + dir + "/bus.conf"}, dir + "/bus.log") ||
            !vorlane::test::waitUntil([&] { return coretest::fileExists(dir + "/bus"); }, 10000)) {
            why = "dbus-daemon did not start: " + readFile(dir + "/bus.log");
            return;
        }
        writeFile(dir + "/login-password", "login-password-of-the-test");
        // The shell only redirects its standard input and becomes the daemon (exec).
        if (!keyring.start({"sh", "-c", "exec gnome-keyring-daemon --foreground --unlock --components=secrets < \"$0\"",
                            dir + "/login-password"},
                           dir + "/keyring.log", environment())) {
            why = "gnome-keyring-daemon did not start";
            return;
        }
        const bool owned = vorlane::test::waitUntil(
            [&] {
                return run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                            "string:org.freedesktop.secrets"})
                           .find("boolean true") != std::string::npos;
            },
            15000, 100);
        if (!owned) {
            why = "the keyring never took its bus name: " + readFile(dir + "/keyring.log");
            return;
        }
        // One store and removal first, so that the program's calls (1.5 s each at most) do not
        // meet the login collection's first use on a loaded machine.
        run({"secret-tool", "store", "--label=warm-up", "purpose", "warm-up"});
        run({"secret-tool", "clear", "purpose", "warm-up"});
        ok = true;
    }
    ~PrivateKeyring() {
        keyring.stop();
        bus.stop();
    }

    // The daemons' environment; a program given it talks to this keyring.
    std::vector<std::string> environment() const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + address, "HOME=" + dir, "XDG_DATA_HOME=" + dir + "/data",
                "XDG_RUNTIME_DIR=" + dir + "/run"};
    }
    // Runs a tool in this environment (bounded); what it printed.
    std::string run(const std::vector<std::string>& argv) const {
        const std::string out = dir + "/tool.out";
        ::unlink(out.c_str());
        Process tool;
        if (!tool.start(argv, out, environment())) return {};
        if (tool.wait(10000) < 0) tool.stop();
        return readFile(out);
    }

    bool ok = false;
    std::string why;
    std::string address;

private:
    std::string dir;
    Process bus, keyring;
};

// Runs body in a child process that talks to the keyring, with its own bus connection.
bool inFreshProcess(const PrivateKeyring& keyring, const std::function<bool()>& body) {
    return coretest::inChildProcess([&] {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring.address.c_str(), 1);
        return body();
    });
}

}  // namespace

// The key lives in the desktop's credential store, not in a key file; the next start finds it
// there and the sealed passwords open; the store shows it under the program's attributes.
TEST_F(SecretService, KeyLivesThereNotInAKeyFile) {
    PrivateKeyring keyring(dir.path());
    ASSERT_TRUE(keyring.ok) << keyring.why;
    const std::string path = dir.file("vorlane_accounts.json");

    ASSERT_TRUE(inFreshProcess(keyring, [&] {
        std::unique_ptr<ConfigManager> store(createConfigManager(path));
        SipAccountConfig a;
        a.accountId = "acc-1";
        a.password = "pw-in-keyring";
        a.turnCredential = "tc-in-keyring";
        return store->saveAccounts({a}, "acc-1");
    }));
    EXPECT_FALSE(coretest::fileExists(secretKeyFilePath())) << "the key went to a key file";
    const std::string file = readFile(path);
    EXPECT_EQ(file.find("pw-in-keyring"), std::string::npos);

    const std::string found = keyring.run({"secret-tool", "search", "purpose", "settings"});
    EXPECT_NE(found.find("label = Vorlane settings key"), std::string::npos) << found;
    EXPECT_NE(found.find("schema = org.vorlane.SettingsKey"), std::string::npos) << found;
    EXPECT_NE(found.find("attribute.purpose = settings"), std::string::npos) << found;

    EXPECT_TRUE(inFreshProcess(keyring, [&] {
        std::unique_ptr<ConfigManager> store(createConfigManager(path));
        std::vector<SipAccountConfig> accounts;
        std::string defaultId;
        return store->loadAccounts(accounts, defaultId) && accounts.size() == 1 &&
               accounts[0].password == "pw-in-keyring" && accounts[0].turnCredential == "tc-in-keyring";
    })) << "the next start did not open the passwords";
    EXPECT_FALSE(coretest::fileExists(secretKeyFilePath()));
    EXPECT_EQ(readFile(path), file);
}
