// Runs the program's main in-process (the window is driven from a timer installed when the
// application object is built): a first run creates the data directory and a log whose
// first line is the "started" line; closing the window ends the program.

#include "MainWindow.h"
#include "QtTestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

int vorlaneMain(int argc, char** argv);

namespace {
int failures = 0;
bool windowClosed = false;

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

// Installed when main builds the QApplication: closes the window once it has been shown
// for a moment (the worker's start-up tasks have run by then).
void installDriver()
{
    auto* timer = new QTimer(qApp);
    auto* shownFor = new int(0);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, shownFor] {
        MainWindow* window = shownWindow();
        if (!window)
            return;
        if (++*shownFor < 10)
            return;
        timer->stop();
        delete shownFor;
        windowClosed = true;
        window->close();
    });
    timer->start(50);
    // A program that does not end when its window closes fails here instead of hanging.
    QTimer::singleShot(30000, qApp, [] {
        std::printf("FAIL: program still running 30 s after start\n");
        std::_Exit(3);
    });
}
Q_COREAPP_STARTUP_FUNCTION(installDriver)
} // namespace

int main(int argc, char** argv)
{
    vorlane_test::setupEnvironment();
    const QString dataDir = QString::fromLocal8Bit(std::getenv("XDG_DATA_HOME")) + "/Vorlane";
    check(!QDir(dataDir).exists(), "no data directory before the first run");

    const int rc = vorlaneMain(argc, argv);

    check(windowClosed && rc == 0, "closing the window ends the program with exit code 0");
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
