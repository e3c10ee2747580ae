// Runs the window program's own main in-process and drives its window through a series of
// calls (dial pad, call bar hang-up), printing after each call the heap in use (glibc's
// mallinfo2) and the resident set size, so that growth per call shows. Asserts nothing.
//
//   window_bench CALLS HOLD_MS      (settings and account come from $XDG_DATA_HOME/Vorlane;
//                                    see bench/run_window_bench.sh)
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "DialPage.h"
#include "MainWindow.h"
#include "MiniCallBar.h"

int vorlaneMain(int argc, char** argv);

namespace {

int calls = 100;
int holdMs = 500;

long heapInUseKb()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

long rssKb()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

QPushButton* buttonWithText(QWidget* root, const QString& text)
{
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// One step per tick of a 20 ms timer; the states of one call: dial, wait for the call page,
// hold, hang up, wait until idle.
void installDriver()
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer] {
        static int stage = 0, done = 0, waited = 0;
        static qint64 upSince = 0;
        static QElapsedTimer clock;
        MainWindow* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* mw = qobject_cast<MainWindow*>(w); mw && mw->isVisible())
                window = mw;
        if (!window)
            return;
        if (!clock.isValid())
            clock.start();
        auto* dialPage = window->findChild<DialPage*>();
        auto* stack = window->findChild<QStackedWidget*>();
        auto* bar = window->findChild<MiniCallBar*>();
        ++waited;
        switch (stage) {
        case 0: // registered
            for (auto* l : dialPage->findChildren<QLabel*>())
                if (l->property("accountStatus").toString() == "registered") {
                    std::printf("registered; heap %ld kB, RSS %ld kB before the first call\n",
                                heapInUseKb(), rssKb());
                    stage = 1;
                }
            if (waited > 1500) {
                std::printf("not registered after 30 s\n");
                timer->stop();
                window->close();
            }
            return;
        case 1: // dial
            dialPage->findChild<QLineEdit*>()->setText("bob");
            buttonWithText(dialPage, QString::fromUtf8("\u260F"))->click();
            waited = 0;
            stage = 2;
            return;
        case 2: // the call page shows the call
            if (stack->currentIndex() == 5 && bar->isVisible()) {
                upSince = clock.elapsed();
                stage = 3;
            } else if (waited > 500) {
                std::printf("call %d: no call page after 10 s\n", done + 1);
                stage = 4;
            }
            return;
        case 3: // hold, then hang up from the call bar
            if (clock.elapsed() - upSince < holdMs)
                return;
            buttonWithText(bar, QString::fromUtf8("挂断"))->click();
            waited = 0;
            stage = 4;
            return;
        case 4: // idle again; let the history and the account list come back
            if (bar->isVisible() || stack->currentIndex() == 5 || waited < 25)
                return;
            ++done;
            std::printf("call %3d: heap %ld kB, RSS %ld kB, %d widgets\n", done, heapInUseKb(), rssKb(),
                        int(window->findChildren<QWidget*>().size()));
            std::fflush(stdout);
            stage = done < calls ? 1 : 5;
            return;
        default:
            timer->stop();
            window->close();
        }
    });
    timer->start(20);
}
Q_COREAPP_STARTUP_FUNCTION(installDriver)

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        calls = std::atoi(argv[1]);
    if (argc > 2)
        holdMs = std::atoi(argv[2]);
    char* args[] = {argv[0], nullptr};
    int qtArgc = 1;
    return vorlaneMain(qtArgc, args);
}
