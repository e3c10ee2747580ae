// Writes screenshots of the dial page, the incoming-call dialog and the call page as PNG files
// into the directory given as the first argument (offscreen, the real fonts and style, a fake
// core behind the real worker, so nothing touches the network).
//
//   window_screenshots docs/

#include "DialPage.h"
#include "FakeSipService.h"
#include "IncomingCallDialog.h"
#include "MainWindow.h"
#include "QtTestEnv.h"
#include "SipWorker.h"
#include "WindowTestLook.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {
bool save(QWidget* widget, const QString& path)
{
    const bool ok = widget->grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    vorlane_test::setupEnvironment();
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    QApplication::setApplicationName("Vorlane");
    QApplication::setFont(QFont("WenQuanYi Micro Hei", 10));
    applyApplicationLook();

    auto* fake = new FakeSipService; // freed by the worker's shutdown
    const QString dataDir = QDir::temp().absoluteFilePath("shots");
    QDir().mkpath(dataDir);
    SipWorker worker(dataDir + "/vorlane_accounts.json", fake->factory());
    worker.start();
    MainWindow window(&worker);
    window.resize(960, 640);
    window.show();

    SipAccountConfig cfg;
    cfg.username = "alice";
    cfg.server = "127.0.0.1";
    worker.addAccount(cfg);
    worker.registerAccount("acc-1");
    const auto labels = window.findChildren<QLabel*>();
    auto statusLabel = [&]() -> QLabel* {
        for (QLabel* l : labels)
            if (l->property("cssClass").toString() == "accountStatusLabel") return l;
        return nullptr;
    }();
    if (!statusLabel ||
        !QTest::qWaitFor([&] { return statusLabel->property("accountStatus").toString() == "registered"; }, 5000))
        return 1;
    if (auto* number = window.findChild<DialPage*>()->findChild<QLineEdit*>())
        number->setText("1001");
    QTest::qWait(300);
    int failures = save(&window, out + "/dial-page.png") ? 0 : 1;

    auto* dialog = window.findChild<IncomingCallDialog*>();
    QTimer::singleShot(300, dialog, [&] {
        failures += save(dialog, out + "/incoming-call.png") ? 0 : 1;
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->text() == QString::fromUtf8("接听"))
                b->click();
    });
    fake->listener()->onIncomingCall("acc-1", 7, "sip:carol@127.0.0.1", "Carol", "");
    auto* stack = window.findChild<QStackedWidget*>();
    if (!QTest::qWaitFor([&] { return stack->currentIndex() == 5; }, 10000))
        return 1;
    QTest::qWait(2300); // let the clock show a few seconds
    failures += save(&window, out + "/call-page.png") ? 0 : 1;
    return failures;
}
