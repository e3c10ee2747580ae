// Runs the program's main in-process (the window is driven from a timer installed when the
// application object is built).
//   first-run: a first run creates the data directory and a log whose first line is the
//              "started" line; closing the window ends the program.
//   call:      with an account at kamailio and the dial server set to baresip, a call placed
//              from the dial pad is ended by closing the window (baresip sees the call close).

#include "Baresip.h"
#include "DialPage.h"
#include "Kamailio.h"
#include "MainWindow.h"
#include "PulseServer.h"
#include "SoundServerGate.h"
#include "QtTestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

int vorlaneMain(int argc, char** argv);

namespace {
int failures = 0;
bool windowClosed = false;
bool callScenario = false;
std::unique_ptr<vorlane::test::Baresip> bob;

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
    return window->findChild<QStackedWidget*>()->currentIndex() == 5 &&
           bob->eventCount("CALL_ESTABLISHED") > 0;
}

// Installed when main builds the QApplication.
void installDriver()
{
    auto* timer = new QTimer(qApp);
    auto* shownFor = new int(0);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, shownFor] {
        MainWindow* window = shownWindow();
        if (!window)
            return;
        ++*shownFor;
        // first-run: let the worker's start-up tasks run for a moment before closing.
        if (callScenario ? !callStep(window) : *shownFor < 10)
            return;
        timer->stop();
        delete shownFor;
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
} // namespace

int main(int argc, char** argv)
{
    vorlane_test::setupEnvironment();
    callScenario = argc > 1 && std::strcmp(argv[1], "call") == 0;
    const QString dataDir = QString::fromLocal8Bit(std::getenv("XDG_DATA_HOME")) + "/Vorlane";

    std::unique_ptr<vorlane::test::PulseServer> pulse;
    std::unique_ptr<vorlane::test::Kamailio> kamailio;
    if (callScenario) {
        if (const int rc = vorlane::test::soundServerGateExitCode(); rc >= 0)
            return rc;
        pulse = std::make_unique<vorlane::test::PulseServer>();
        kamailio = std::make_unique<vorlane::test::Kamailio>();
        bob = std::make_unique<vorlane::test::Baresip>();
        if (!pulse->ok() || !kamailio->ok() || !bob->ok()) {
            std::printf("FAIL: peers: %s %s %s\n", pulse->error().c_str(),
                        kamailio->error().c_str(), bob->error().c_str());
            return 1;
        }
        writeSettings(dataDir, kamailio->port(), bob->sipPort());
    } else {
        check(!QDir(dataDir).exists(), "no data directory before the first run");
    }

    char* args[] = {argv[0], nullptr};
    int qtArgc = 1;
    const int rc = vorlaneMain(qtArgc, args);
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
        bob.reset();
        return failures == 0 ? 0 : 1;
    }

    check(QDir(dataDir).exists(), "the first run creates the data directory");
    QFile log(dataDir + "/vorlane.log");
    check(log.open(QIODevice::ReadOnly), "the log file exists");
    const QString first = QString::fromUtf8(log.readLine()).trimmed();
    const QRegularExpression started(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[DEBUG\] Vorlane "2\.0\.0" started$)");
    check(started.match(first).hasMatch(), "first log line is the started line: " +
                                               first.toStdString());
    return failures == 0 ? 0 : 1;
}
