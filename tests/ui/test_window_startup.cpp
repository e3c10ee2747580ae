// Runs the program's main in-process (the window is driven from a timer installed when the
// application object is built).
//   first-run: a first run creates the data directory and a log whose first line is the
//              "started" line; Qt's question buttons read in Chinese; closing the window ends
//              the program.
//   call:      with an account at kamailio and the dial server set to baresip, a call placed
//              from the dial pad is ended by closing the window (baresip sees the call close).
//   sigterm:   a call from baresip rings (the ringtone's temporary copy exists); SIGTERM then
//              ends the program as a close does, and the copy is gone.
//   hostile:   a settings file and a call history nested 100000 levels deep: the program
//              starts, says both are unreadable in the log, and ends normally.

#include "Baresip.h"
#include "DataDirectory.h"
#include "DialPage.h"
#include "Kamailio.h"
#include "MainWindow.h"
#include "MiniCallBar.h"
#include "PulseServer.h"
#include "SoundServerGate.h"
#include "QtTestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

int vorlaneMain(int argc, char** argv);

namespace {
int failures = 0;
bool windowClosed = false;
bool callScenario = false;
bool sigtermScenario = false;
bool signalSent = false;
std::unique_ptr<vorlane::test::Baresip> bob;
std::string alicePort;

// The ringtone's temporary copies in the program's private temporary directory.
QStringList ringtoneCopies()
{
    return QDir(privateTempDir()).entryList({QStringLiteral("ringtone_*.wav")}, QDir::Files);
}

unsigned modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

void check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what.c_str());
    if (!ok)
        ++failures;
}

MainWindow* shownWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* mw = qobject_cast<MainWindow*>(w); mw && mw->isVisible())
            return mw;
    return nullptr;
}

// One step of the call scenario per tick; returns true when the window may be closed.
bool callStep(MainWindow* window)
{
    static int stage = 0;
    auto* dialPage = window->findChild<DialPage*>();
    if (stage == 0) {
        for (auto* l : dialPage->findChildren<QLabel*>())
            if (l->property("accountStatus").toString() == "registered") {
                dialPage->findChild<QLineEdit*>()->setText("bob");
                for (auto* b : dialPage->findChildren<QPushButton*>())
                    if (b->text() == QString::fromUtf8("\u260F"))
                        b->click();
                stage = 1;
            }
        return false;
    }
    // Up for two seconds at least, so that its record has a duration to show.
    auto* bar = window->findChild<MiniCallBar*>();
    const QList<QLabel*> barLabels = bar ? bar->findChildren<QLabel*>() : QList<QLabel*>();
    return window->findChild<QStackedWidget*>()->currentIndex() == 5 &&
           bob->eventCount("CALL_ESTABLISHED") > 0 && barLabels.size() >= 2 &&
           barLabels[1]->text() >= QStringLiteral("00:03");
}

// One step of the SIGTERM scenario per tick: once the account is registered bob calls; once
// the ringtone's copy exists the program gets SIGTERM.
void sigtermStep(MainWindow* window)
{
    static int stage = 0;
    if (stage == 0) {
        for (auto* l : window->findChild<DialPage*>()->findChildren<QLabel*>())
            if (l->property("accountStatus").toString() == "registered") {
                bob->dial("sip:alice@127.0.0.1:" + alicePort);
                stage = 1;
            }
    } else if (stage == 1 && !ringtoneCopies().isEmpty()) {
        stage = 2;
        signalSent = true;
        ::kill(::getpid(), SIGTERM);
    }
}

// Installed when main builds the QApplication.
void installDriver()
{
    auto* timer = new QTimer(qApp);
    static int ticksShown = 0;  // one driver per run
    int* shownFor = &ticksShown;
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, shownFor] {
        MainWindow* window = shownWindow();
        if (!window)
            return;
        ++*shownFor;
        if (sigtermScenario) {
            sigtermStep(window);
            return;
        }
        if (!callScenario && *shownFor == 5) {
            // Qt's standard buttons of a question box read in Chinese.
            QMessageBox box(QMessageBox::Question, QStringLiteral("确认"), QStringLiteral("确定删除？"),
                            QMessageBox::Yes | QMessageBox::No, window);
            const QString yes = box.button(QMessageBox::Yes)->text();
            const QString no = box.button(QMessageBox::No)->text();
            check(yes.startsWith(QStringLiteral("是")) && no.startsWith(QStringLiteral("否")),
                  "question buttons in Chinese: " + yes.toStdString() + " / " + no.toStdString());
        }
        // first-run: let the worker's start-up tasks run for a moment before closing.
        if (callScenario ? !callStep(window) : *shownFor < 10)
            return;
        timer->stop();
        windowClosed = true;
        window->close();
    });
    timer->start(50);
    // A program that does not end when its window closes fails here instead of hanging.
    QTimer::singleShot(40000, qApp, [] {
        std::printf("FAIL: program still running 40 s after start\n");
        std::_Exit(3);
    });
}
Q_COREAPP_STARTUP_FUNCTION(installDriver)

void writeSettings(const QString& dataDir, uint16_t kamailioPort, uint16_t dialPort)
{
    QDir().mkpath(dataDir);
    QFile f(dataDir + "/vorlane_accounts.json");
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    f.write(QString(R"({
  "accounts": [{"accountId": "00000000-0000-0000-0000-0000000000aa", "autoRegister": true,
                "server": "127.0.0.1:%1", "username": "alice", "password": "secret123",
                "displayName": "Alice", "realm": "", "transport": "UDP", "stunServer": "",
                "turnServer": "", "turnCredential": "", "ice": false}],
  "defaultAccountId": "00000000-0000-0000-0000-0000000000aa",
  "dialServer": "127.0.0.1:%2"
})").arg(kamailioPort).arg(dialPort).toUtf8());
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int hostileRun(const QString& dataDir)
{
    QDir().mkpath(dataDir);
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    const QByteArray settings = R"({"accounts":[{"accountId":"a","autoRegister":true,"server":"127.0.0.1:9"}],)"
                                R"("junk":)" + deep + "}";
    const QByteArray history = R"({"records":[],"junk":)" + deep + "}";
    writeFile(dataDir + "/vorlane_accounts.json", settings);
    writeFile(dataDir + "/vorlane_call_history.json", history);

    char* args[] = {const_cast<char*>("vorlane"), nullptr};
    int qtArgc = 1;
    const int rc = vorlaneMain(qtArgc, args);
    check(windowClosed && rc == 0, "the program starts and ends normally over deeply nested files");
    const QString log = QString::fromUtf8(readAll(dataDir + "/vorlane.log"));
    check(log.contains("vorlane_accounts.json is nested too deeply"), "the log names the settings file");
    check(log.contains("vorlane_call_history.json\" could not be read"), "the log names the history file");
    // Nothing was saved over them, so they are still there as they were.
    check(readAll(dataDir + "/vorlane_accounts.json") == settings, "the settings file is untouched");
    check(readAll(dataDir + "/vorlane_call_history.json") == history, "the history file is untouched");
    return failures == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    vorlane_test::setupEnvironment();
    const std::string scenario = argc > 1 ? argv[1] : "first-run";
    callScenario = scenario == "call";
    sigtermScenario = scenario == "sigterm";
    const QString dataDir = QString::fromLocal8Bit(std::getenv("XDG_DATA_HOME")) + "/Vorlane";
    if (scenario == "hostile")
        return hostileRun(dataDir);

    std::unique_ptr<vorlane::test::PulseServer> pulse;
    std::unique_ptr<vorlane::test::Kamailio> kamailio;
    if (callScenario || sigtermScenario) {
        if (const int rc = vorlane::test::soundServerGateExitCode(); rc >= 0)
            return rc;
        pulse = std::make_unique<vorlane::test::PulseServer>();
        kamailio = std::make_unique<vorlane::test::Kamailio>();
        if (kamailio->ok()) {
            vorlane::test::BaresipOptions options;
            if (sigtermScenario) {
                options.registrar = kamailio->uri();  // ok() once registered there
            }
            bob = std::make_unique<vorlane::test::Baresip>(options);
        }
        if (!pulse->ok() || !kamailio->ok() || !bob || !bob->ok()) {
            std::printf("FAIL: peers: %s %s %s\n", pulse->error().c_str(),
                        kamailio->error().c_str(), bob ? bob->error().c_str() : "");
            return 1;
        }
        alicePort = std::to_string(kamailio->port());
        writeSettings(dataDir, kamailio->port(), bob->sipPort());
    } else {
        check(!QDir(dataDir).exists(), "no data directory before the first run");
    }

    char* args[] = {argv[0], nullptr};
    int qtArgc = 1;
    const int rc = vorlaneMain(qtArgc, args);
    if (sigtermScenario) {
        check(signalSent && rc == 0, "SIGTERM while ringing ends the program with exit code 0");
        check(ringtoneCopies().isEmpty(), "no ringtone copy is left in the temporary directory");
        check(QString::fromUtf8(readAll(dataDir + "/vorlane.log")).contains("[Main] termination signal"),
              "the log tells the signal");
        bob.reset();
        return failures == 0 ? 0 : 1;
    }
    check(windowClosed && rc == 0, "closing the window ends the program with exit code 0");

    if (callScenario) {
        check(bob->eventCount("CALL_ESTABLISHED") > 0, "the call from the dial pad was answered");
        // The call ends with the program, not by a media timeout much later.
        const bool closed = bob->waitEvent("CALL_CLOSED", 5000);
        std::string reason;
        for (const std::string& m : bob->messages())
            if (m.find("CALL_CLOSED") != std::string::npos)
                reason = m;
        check(closed, "baresip sees the call closed at shutdown: " + reason);
        // The call that was up when the window closed is in the history file.
        QFile history(dataDir + "/vorlane_call_history.json");
        const bool opened = history.open(QIODevice::ReadOnly);
        const QJsonArray records =
            QJsonDocument::fromJson(opened ? history.readAll() : QByteArray()).object()
                .value("records").toArray();
        const QJsonObject first = records.isEmpty() ? QJsonObject() : records[0].toObject();
        check(records.size() == 1 && first.value("status").toString() == "connected" &&
                  first.value("remoteUri").toString().startsWith("sip:bob@") &&
                  first.value("duration").toInt() >= 2,
              "the history holds the call with its duration: " +
                  QJsonDocument(first).toJson(QJsonDocument::Compact).toStdString());
        bob.reset();
        return failures == 0 ? 0 : 1;
    }

    check(QDir(dataDir).exists(), "the first run creates the data directory");
    check(modeOf(dataDir) == 0700, "the data directory is private: " + std::to_string(modeOf(dataDir)));
    check(modeOf(dataDir + "/vorlane.log") == 0600, "the log file is private");
    QFile log(dataDir + "/vorlane.log");
    check(log.open(QIODevice::ReadOnly), "the log file exists");
    const QString first = QString::fromUtf8(log.readLine()).trimmed();
    const QRegularExpression started(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[DEBUG\] Vorlane "2\.0\.0" started$)");
    check(started.match(first).hasMatch(), "first log line is the started line: " +
                                               first.toStdString());
    return failures == 0 ? 0 : 1;
}
