// Runs the program's main in-process against unlucky disks, signals and second starts.
//   readonly:     the data directory is a read-only bind mount (private mount namespace): adding
//                 an account shows "无法保存账号设置：数据目录是只读的"; the files stay as they were.
//   fulldisk:     the data directory is a small tmpfs that fills up while the program runs: adding
//                 an account shows "无法保存账号设置：磁盘已满", the log still gets its error line,
//                 and the files stay as they were.
//   second-start: while a first program runs (a child process), a second start on the same data
//                 directory says so and ends without a window or a stack; the first one's later
//                 change (an account added after that) is in the file when it ends.
//   sighup:       a program ringing (a child process) is killed with SIGKILL and leaves its
//                 ringtone copy; the next start removes it; SIGHUP while that one rings closes it
//                 normally, and no copy is left.
//   umask:        umask 000 and a HOME without .local or .config: every directory made, for the
//                 data, the key and the sound copies, is 0700.
//   big-history:  a 300 MB (sparse) history file: the program starts without reading it and
//                 keeps it as ".bad-<stamp>".
// Mount scenarios need root (exit 77 otherwise).

#include "AccountsPage.h"
#include "Baresip.h"
#include "DataDirectory.h"
#include "DialPage.h"
#include "Kamailio.h"
#include "MainWindow.h"
#include "PulseServer.h"
#include "FillDisk.h"
#include "QtTestEnv.h"
#include "SoundServerGate.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

int vorlaneMain(int argc, char** argv);

namespace {

int failures = 0;
std::string scenario;
QString dataDir;
QString markerDir;     // files by which the two processes of a scenario signal each other
bool windowSeen = false;
bool boxSeen = false;
QString boxText;
qint64 msToWindow = -1;
QElapsedTimer sinceStart;
std::function<bool(MainWindow*)> step;  // one tick of the scenario; true: close the window

void check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok)
        ++failures;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

unsigned modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

QStringList soundCopies()
{
    return QDir(privateTempDir()).entryList({QStringLiteral("ringtone_*.wav")}, QDir::Files);
}

MainWindow* shownWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* mw = qobject_cast<MainWindow*>(w); mw && mw->isVisible())
            return mw;
    return nullptr;
}

bool registered(MainWindow* window)
{
    for (auto* l : window->findChild<DialPage*>()->findChildren<QLabel*>())
        if (l->property("accountStatus").toString() == "registered")
            return true;
    return false;
}

QPushButton* buttonByText(QWidget* parent, const QString& text)
{
    for (auto* b : parent->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Fills the accounts page's form with a new account and saves it, as a user would.
void addAccountThroughThePage(MainWindow* window)
{
    window->findChild<QStackedWidget*>()->setCurrentIndex(2);
    auto* page = window->findChild<AccountsPage*>();
    buttonByText(page, QStringLiteral("+ 添加账号"))->click();
    const QList<QLineEdit*> fields = page->findChildren<QLineEdit*>();
    fields[0]->setText(QStringLiteral("127.0.0.1:9"));  // the server, the form's first field
    fields[3]->setText(QStringLiteral("carol"));        // the user name
    fields[4]->setText(QStringLiteral("carol-pw"));     // the password, sealed with the user's key
    buttonByText(page, QStringLiteral("保存"))->click();
}

// The failure box the window shows, when it is up.
QMessageBox* failureBox(MainWindow* window)
{
    for (auto* box : window->findChildren<QMessageBox*>())
        if (box->isVisible() && box->windowTitle() == QStringLiteral("保存失败"))
            return box;
    return nullptr;
}

// Installed when main builds the QApplication: the scenario's step on a timer, and the answer
// to the box of a second start.
void installDriver()
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxSeen = true;
            boxText = box->text();
            box->button(QMessageBox::Ok)->click();
            return;
        }
        MainWindow* window = shownWindow();
        if (!window)
            return;
        if (!windowSeen) {
            windowSeen = true;
            msToWindow = sinceStart.elapsed();
        }
        if (step && step(window)) {
            timer->stop();
            window->close();
        }
    });
    timer->start(50);
    QTimer::singleShot(60000, qApp, [] {
        std::printf("FAIL: program still running 60 s after start\n");
        std::_Exit(3);
    });
}
Q_COREAPP_STARTUP_FUNCTION(installDriver)

int runMain()
{
    char name[] = "vorlane";
    char* args[] = {name, nullptr};
    int argc = 1;
    windowSeen = false;
    sinceStart.start();
    return vorlaneMain(argc, args);
}

QByteArray settingsWith(uint16_t registrarPort, bool autoRegister)
{
    return QStringLiteral(R"({
  "accounts": [{"accountId": "00000000-0000-0000-0000-0000000000aa", "autoRegister": %2,
                "server": "127.0.0.1:%1", "username": "alice", "password": "secret123",
                "transport": "UDP"}],
  "defaultAccountId": "00000000-0000-0000-0000-0000000000aa"
})").arg(registrarPort).arg(autoRegister ? "true" : "false").toUtf8();
}

const QByteArray historyFile = R"({"records": [{"recordId": "rec_1700000000_001", "remoteUri": "sip:1001@127.0.0.1",
 "direction": "outgoing", "status": "missed", "startTime": 1700000000, "duration": 0}], "version": 1})";

// A child process running this binary in another role, with the same environment.
pid_t spawnSelf(const char* role)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        char self[] = "/proc/self/exe";
        char* args[] = {self, const_cast<char*>(role), nullptr};
        ::execv(self, args);
        ::_exit(127);
    }
    return pid;
}

bool markerExists(const char* name)
{
    return QFile::exists(markerDir + "/" + name);
}

void touchMarker(const char* name)
{
    writeFile(markerDir + "/" + name, "1");
}

// ---- scenarios ----

bool privateMountNamespace()
{
    return ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Adds an account through the page and waits for the failure box; returns its text.
int saveFailureRun(const QString& expected, const std::function<void()>& afterStart)
{
    const QString settingsPath = dataDir + "/vorlane_accounts.json";
    const QString historyPath = dataDir + "/vorlane_call_history.json";
    const QByteArray settingsBefore = readAll(settingsPath);
    const QByteArray historyBefore = readAll(historyPath);
    int stage = 0;
    step = [&](MainWindow* window) {
        if (stage == 0) {
            if (afterStart)
                afterStart();
            addAccountThroughThePage(window);
            stage = 1;
            return false;
        }
        if (QMessageBox* box = failureBox(window)) {
            boxText = box->text();
            box->button(QMessageBox::Ok)->click();
            return true;
        }
        return false;
    };
    const int rc = runMain();
    check(rc == 0 && windowSeen, "the program runs and ends normally");
    check(boxText.startsWith(expected), "the window tells the failure: " + boxText.toStdString());
    check(readAll(settingsPath) == settingsBefore, "the settings file is byte for byte the old one");
    check(readAll(historyPath) == historyBefore, "the history file is byte for byte the old one");
    return failures == 0 ? 0 : 1;
}

int readOnlyRun()
{
    if (!privateMountNamespace()) {
        std::printf("SKIP: a private mount namespace needs root\n");
        return 77;
    }
    QDir().mkpath(dataDir);
    writeFile(dataDir + "/vorlane_accounts.json", settingsWith(9, false));
    writeFile(dataDir + "/vorlane_call_history.json", historyFile);
    const QByteArray dir = QFile::encodeName(dataDir);
    if (::mount(dir.constData(), dir.constData(), nullptr, MS_BIND, nullptr) != 0
        || ::mount(nullptr, dir.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        std::printf("FAIL: read-only bind mount: %s\n", std::strerror(errno));
        return 1;
    }
    return saveFailureRun(QStringLiteral("无法保存账号设置：数据目录是只读的"), {});
}


int fullDiskRun()
{
    if (!privateMountNamespace()) {
        std::printf("SKIP: a private mount namespace needs root\n");
        return 77;
    }
    QDir().mkpath(dataDir);
    if (::mount("tmpfs", QFile::encodeName(dataDir).constData(), "tmpfs", 0, "size=512k,mode=0700") != 0) {
        std::printf("FAIL: tmpfs could not be mounted: %s\n", std::strerror(errno));
        return 1;
    }
    writeFile(dataDir + "/vorlane_accounts.json", settingsWith(9, false));
    writeFile(dataDir + "/vorlane_call_history.json", historyFile);
    bool full = false;
    const int rc = saveFailureRun(QStringLiteral("无法保存账号设置：磁盘已满"), [&] {
        full = vorlane::test::fillFileSystem(QFile::encodeName(dataDir).toStdString());
    });
    check(full, "the data directory's file system filled up while the program ran");
    const QString log = QString::fromUtf8(readAll(dataDir + "/vorlane.log"));
    check(log.contains("[ERROR] [ConfigManager] accounts could not be saved to " + dataDir
                       + "/vorlane_accounts.json (No space left on device)"),
          "the log on the full disk holds the error line");
    return rc != 0 || failures ? 1 : 0;
}

int secondStartRun()
{
    QDir().mkpath(dataDir);
    writeFile(dataDir + "/vorlane_accounts.json", settingsWith(9, false));
    const pid_t first = spawnSelf("child-first");
    check(vorlane::test::waitUntil([] { return markerExists("first-up"); }, 40000), "the first program is up");

    const int rc = runMain();
    check(rc == 0 && boxSeen && !windowSeen, "the second start ends without a window");
    check(boxText == QStringLiteral("Vorlane 已在运行，请使用已打开的窗口。"),
          "it says the program runs already: " + boxText.toStdString());
    touchMarker("go");
    int status = 0;
    check(vorlane::test::waitUntil([&] { return ::waitpid(first, &status, WNOHANG) == first; }, 40000)
              && WIFEXITED(status) && WEXITSTATUS(status) == 0,
          "the first program ends normally");
    const QString settings = QString::fromUtf8(readAll(dataDir + "/vorlane_accounts.json"));
    check(settings.contains("\"username\": \"carol\"") && settings.contains("\"username\": \"alice\""),
          "the first program's later change is saved beside the old account");
    const QString log = QString::fromUtf8(readAll(dataDir + "/vorlane.log"));
    check(log.count("Vorlane \"2.0.0\" started") == 1, "one start in the log: the second one ran no stack and wrote nothing");
    return failures == 0 ? 0 : 1;
}

// The first program of second-start: once up it says so, waits for the word, adds an account
// and closes.
int childFirst()
{
    int stage = 0;
    step = [&](MainWindow* window) {
        if (stage == 0) {
            touchMarker("first-up");
            stage = 1;
        } else if (stage == 1 && markerExists("go")) {
            addAccountThroughThePage(window);
            stage = 2;
        } else if (stage >= 2 && ++stage > 20) {
            return true;  // a second for the worker to save
        }
        return false;
    };
    return runMain();
}

// The ringing program of sighup, killed by its parent.
int childRing()
{
    step = [](MainWindow* window) {
        if (registered(window))
            touchMarker("child-registered");
        return false;
    };
    return runMain();
}

int sighupRun()
{
    if (const int rc = vorlane::test::soundServerGateExitCode(); rc >= 0)
        return rc;
    vorlane::test::PulseServer pulse;
    vorlane::test::Kamailio kamailio;
    std::unique_ptr<vorlane::test::Baresip> bob;
    if (kamailio.ok()) {
        vorlane::test::BaresipOptions options;
        options.registrar = kamailio.uri();
        bob = std::make_unique<vorlane::test::Baresip>(options);
    }
    if (!pulse.ok() || !kamailio.ok() || !bob || !bob->ok()) {
        std::printf("FAIL: peers: %s %s %s\n", pulse.error().c_str(), kamailio.error().c_str(),
                    bob ? bob->error().c_str() : "");
        return 1;
    }
    QDir().mkpath(dataDir);
    writeFile(dataDir + "/vorlane_accounts.json", settingsWith(kamailio.port(), true));
    const std::string alice = "sip:alice@127.0.0.1:" + std::to_string(kamailio.port());

    // A program killed while it rings leaves its copy.
    const pid_t child = spawnSelf("child-ring");
    check(vorlane::test::waitUntil([] { return markerExists("child-registered"); }, 40000), "the first program registered");
    bob->dial(alice);
    check(vorlane::test::waitUntil([] { return !soundCopies().isEmpty(); }, 30000), "the first program rings");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const QStringList left = soundCopies();
    check(left.size() == 1, "kill -9 leaves the ringtone copy");
    bob->hangup();

    // The next start removes it; SIGHUP while ringing closes it as a close would.
    int stage = 0;
    bool leftoverGone = false;
    step = [&](MainWindow* window) {
        if (stage == 0) {
            leftoverGone = !left.isEmpty() && !QFile::exists(privateTempDir() + "/" + left[0]);
            stage = 1;
        } else if (stage == 1 && registered(window)) {
            bob->dial(alice);
            stage = 2;
        } else if (stage == 2 && !soundCopies().isEmpty()) {
            stage = 3;
            ::kill(::getpid(), SIGHUP);
        }
        return false;
    };
    const int rc = runMain();
    check(leftoverGone, "the next start removed the copy left by kill -9");
    check(stage == 3 && rc == 0, "SIGHUP while ringing ends the program with exit code 0");
    check(soundCopies().isEmpty(), "no ringtone copy is left");
    const QString log = QString::fromUtf8(readAll(dataDir + "/vorlane.log"));
    check(log.contains("[Main] termination signal: closing"), "the log tells the signal");
    return failures == 0 ? 0 : 1;
}

int umaskRun(const std::string& root)
{
    const QString home = QString::fromStdString(root) + "/home";
    QDir().mkpath(home);
    ::setenv("HOME", QFile::encodeName(home).constData(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    dataDir = home + "/.local/share/Vorlane";
    ::umask(0);
    unsigned lockMode = 0;
    int stage = 0;
    step = [&](MainWindow* window) {
        if (stage == 0) {
            lockMode = modeOf(dataDir + "/vorlane.lock");  // there while the program runs
            addAccountThroughThePage(window);  // its password makes the key's directory
            stage = 1;
            return false;
        }
        return readAll(dataDir + "/vorlane_accounts.json").contains("carol");
    };
    const int rc = runMain();
    check(rc == 0 && windowSeen, "the program runs and ends normally");
    for (const QString& dir : {home + "/.local", home + "/.local/share", dataDir, privateTempDir(),
                               home + "/.config", home + "/.config/vorlane"})
        check(modeOf(dir) == 0700, dir.toStdString() + " is 0700: " + std::to_string(modeOf(dir)));
    check(modeOf(dataDir + "/vorlane.log") == 0600, "the log is 0600");
    check(lockMode == 0600, "the lock file is 0600: " + std::to_string(lockMode));
    return failures == 0 ? 0 : 1;
}

long maxRssKb()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int bigHistoryRun()
{
    QDir().mkpath(dataDir);
    const QString historyPath = dataDir + "/vorlane_call_history.json";
    const qint64 size = 300LL * 1024 * 1024;
    {
        QFile f(historyPath);  // sparse: no disk is used
        check(f.open(QIODevice::WriteOnly) && f.write("{\"records\": [") > 0 && f.resize(size),
              "a 300 MB history file is made");
    }
    const long rssBefore = maxRssKb();
    QStringList asideAtStart;
    step = [&](MainWindow*) {
        asideAtStart = QDir(dataDir).entryList({"vorlane_call_history.json.bad-*"}, QDir::Files);
        return true;
    };
    const int rc = runMain();
    const long grownMb = (maxRssKb() - rssBefore) / 1024;
    std::printf("window shown %lld ms after start; peak memory grew by %ld MB\n",
                static_cast<long long>(msToWindow), grownMb);
    check(rc == 0 && windowSeen, "the program starts and ends normally");
    check(asideAtStart.size() == 1 && QFileInfo(dataDir + "/" + asideAtStart.value(0)).size() == size,
          "the file is kept whole as .bad- before the window shows");
    check(grownMb < 200, "the file was not read into memory");
    const QString log = QString::fromUtf8(readAll(dataDir + "/vorlane.log"));
    check(log.contains("is larger than 16777216 bytes; it is not read and is kept as"), "the log says so");
    for (const QString& name : asideAtStart)
        QFile::remove(dataDir + "/" + name);
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    scenario = argc > 1 ? argv[1] : "";
    const bool child = scenario.rfind("child-", 0) == 0;
    // A child shares its parent's environment (the private directories) instead of its own.
    const std::string root = child ? std::string(std::getenv("VORLANE_TEST_ROOT")) : vorlane_test::setupEnvironment();
    ::setenv("VORLANE_TEST_ROOT", root.c_str(), 1);
    markerDir = QString::fromStdString(root);
    dataDir = QString::fromLocal8Bit(std::getenv("XDG_DATA_HOME")) + "/Vorlane";
    if (scenario == "child-first")
        return childFirst();
    if (scenario == "child-ring")
        return childRing();
    if (scenario == "readonly")
        return readOnlyRun();
    if (scenario == "fulldisk")
        return fullDiskRun();
    if (scenario == "second-start")
        return secondStartRun();
    if (scenario == "sighup")
        return sighupRun();
    if (scenario == "umask")
        return umaskRun(root);
    if (scenario == "big-history")
        return bigHistoryRun();
    std::printf("FAIL: unknown scenario \"%s\"\n", scenario.c_str());
    return 1;
}
