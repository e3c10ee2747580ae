// Program entry: application look and identity, data directory and log file, the worker
// bridge on its own thread, and the main window.

#include "ComboStyle.h"
#include "LogManager.h"
#include "MainWindow.h"
#include "QtTranslation.h"
#include "SipService.h"
#include "SipWorker.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(new ComboStyle(QApplication::style()));

    QFile sheet(QStringLiteral(":/style-dark.qss"));
    if (sheet.open(QIODevice::ReadOnly | QIODevice::Text)) {
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
        sheet.close();
    }

    QApplication::setApplicationName(QStringLiteral("Vorlane"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vorlane-icon-256.png")));
    QApplication::setApplicationVersion(QStringLiteral("2.0.0"));

    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The directory holds the accounts, the call history and the log: a new one is private to
    // the user; an existing one keeps its mode.
    QDir().mkpath(QFileInfo(dataDir).absolutePath());
    QDir().mkdir(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    LogManager::instance().init(dataDir);
    qDebug() << "Vorlane" << QApplication::applicationVersion() << "started";
    installQtTranslation(app);
    quitOnTerminationSignals(&app);

    const QString configPath = dataDir + QStringLiteral("/vorlane_accounts.json");
    setSipLogWriter(&pjsipLogSink);

    SipWorker worker(configPath, nullptr);
    worker.start();

    int result = 0;
    {
        MainWindow window(&worker);
        window.resize(960, 640);
        window.show();
        result = app.exec();
    } // the window goes first; the worker's destructor then shuts the SIP core down
    return result;
}
