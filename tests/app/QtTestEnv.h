// Test environment for Qt tests: the offscreen platform, a fixed time zone, and private
// temporary XDG data, config and runtime directories and TMPDIR, no session bus, all set
// before the application object is made. The directories are removed when the process exits.
#pragma once

#include <QApplication>
#include <QtTest>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace vorlane_test {

inline std::string& environmentRoot()
{
    static std::string root;
    return root;
}

inline void removeEnvironmentRoot()
{
    std::error_code ec;
    if (!environmentRoot().empty())
        std::filesystem::remove_all(environmentRoot(), ec);
}

// Returns the root directory holding data/, config/, runtime/ and tmp/.
inline std::string setupEnvironment()
{
    if (!environmentRoot().empty())
        return environmentRoot();
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vorlane-test-XXXXXX";
    if (!mkdtemp(templ.data()))
        std::abort();
    environmentRoot() = templ;
    const std::string data = templ + "/data", config = templ + "/config",
                      runtime = templ + "/runtime", tmp = templ + "/tmp";
    for (const std::string& d : {data, config, runtime, tmp})
        ::mkdir(d.c_str(), 0700);
    ::chmod(runtime.c_str(), 0700);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("TZ", "UTC", 1);
    // No session bus: the settings file's secrets never reach the user's keyring.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    tzset();
    std::atexit(removeEnvironmentRoot);
    return templ;
}

} // namespace vorlane_test

// A Qt Test main that prepares the environment before the QApplication is built.
#define VORLANE_QTEST_MAIN(TestObject)                                                         \
    int main(int argc, char** argv)                                                            \
    {                                                                                          \
        vorlane_test::setupEnvironment();                                                      \
        QApplication app(argc, argv);                                                          \
        TestObject tc;                                                                         \
        return QTest::qExec(&tc, argc, argv);                                                  \
    }
