// Program entry: application look and identity, data directory and log file, the worker
// bridge on its own thread, and the main window.

#include "ComboStyle.h"
#include "DataDirectory.h"
#include "LogManager.h"
#include "MainWindow.h"
#include "QtTranslation.h"
#include "SipService.h"
#include "SipWorker.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QIcon>
#include <QLockFile>
#include <QMessageBox>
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
    // The directory holds the accounts, the call history and the log: it and each parent made
    // here are private to the user; existing ones keep their mode.
    makePrivatePath(dataDir);
    installQtTranslation(app);

    // One program per data directory: a second one would register the same accounts and
    // overwrite the first one's saves. A lock that cannot be made at all (a read-only
    // directory) does not stop the start: nothing can be saved there anyway.
    QLockFile instanceLock(instanceLockPath(dataDir));
    instanceLock.setStaleLockTime(0); // held for the whole run; a dead holder frees it
    if (!instanceLock.tryLock(0) && instanceLock.error() == QLockFile::LockFailedError) {
        qWarning() << "[Main] another Vorlane runs on" << dataDir << "; this start ends";
        QMessageBox::information(nullptr, QStringLiteral("Vorlane"),
                                 QStringLiteral("Vorlane 已在运行，请使用已打开的窗口。"));
        return 0;
    }
    QFile::setPermissions(instanceLockPath(dataDir), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    LogManager::instance().init(dataDir);
    qDebug() << "Vorlane" << QApplication::applicationVersion() << "started";
    quitOnTerminationSignals(&app);
    removeLeftSoundCopies();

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
