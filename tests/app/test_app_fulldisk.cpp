// Saves on a full disk, as the program runs them: the real worker and core over a data
// directory on a small tmpfs (in a private mount namespace) that is filled up, with the log on
// another disk. Each failed save leaves one error line with the reason in vorlane.log, never a
// secret, and the old file byte for byte, and the worker tells the window of it. Needs root for the mount namespace (exit 77: skipped).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "CallHistory.h"
#include "ConfigManager.h"
#include "LogManager.h"
#include "FillDisk.h"
#include "QtTestEnv.h"
#include "SipService.h"
#include "SipWorker.h"

namespace {

int failures = 0;

void check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what.c_str());
    if (!ok)
        ++failures;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}


} // namespace

int main(int argc, char** argv)
{
    const std::string root = vorlane_test::setupEnvironment();
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0
        || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::printf("SKIP: a private mount namespace needs root\n");
        return 77;
    }
    const QString dataDir = QString::fromStdString(root) + "/full";
    const QString logDir = QString::fromStdString(root) + "/log";
    QDir().mkpath(dataDir);
    QDir().mkpath(logDir);
    if (::mount("tmpfs", QFile::encodeName(dataDir).constData(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
        std::printf("FAIL: tmpfs could not be mounted: %s\n", std::strerror(errno));
        return 1;
    }
    const QString settingsPath = dataDir + "/vorlane_accounts.json";
    const QString historyPath = dataDir + "/vorlane_call_history.json";

    // The files as an earlier run left them (the key lives in the configuration directory, on
    // another disk).
    {
        SipAccountConfig old;
        old.accountId = "old-account";
        old.server = "127.0.0.1:9";
        old.username = "old";
        old.password = "OldSecret-1";
        old.autoRegister = false;
        std::unique_ptr<ConfigManager> store(createConfigManager(settingsPath.toStdString()));
        check(store->saveAccounts({old}, "old-account"), "the old settings file is written");
        CallRecord r;
        r.recordId = "rec_1700000000_001";
        r.remoteUri = "sip:1001@127.0.0.1";
        r.status = "missed";
        check(CallHistory::save(historyPath, {r, r, r}), "the old history is written");
    }
    const QByteArray settingsBefore = readAll(settingsPath);
    const QByteArray historyBefore = readAll(historyPath);
    check(vorlane::test::fillFileSystem(QFile::encodeName(dataDir).toStdString()), "the data directory's file system is full");

    QCoreApplication app(argc, argv);
    LogManager::instance().init(logDir);
    setSipLogWriter(&pjsipLogSink);
    {
        SipWorker worker(settingsPath);
        // What the window would be told, recorded on the worker thread.
        std::mutex toldMutex;
        std::vector<std::pair<SipWorker::SavedFile, SaveError>> told;
        QObject::connect(&worker, &SipWorker::saveFailed, &worker,
                         [&](SipWorker::SavedFile file, SaveError reason) {
                             std::lock_guard<std::mutex> lock(toldMutex);
                             told.emplace_back(file, reason);
                         }, Qt::DirectConnection);
        worker.start();
        SipAccountConfig added;
        added.server = "127.0.0.1:9";
        added.username = "new";
        added.password = "FullDiskSecret-2";
        worker.addAccount(added);
        worker.clearCallHistory();

        const QString logPath = logDir + "/vorlane.log";
        auto logText = [&] { return QString::fromUtf8(readAll(logPath)); };
        const QString settingsLine = "[ERROR] [ConfigManager] accounts could not be saved to " + settingsPath
            + " (No space left on device)";
        const QString historyLine = "[ERROR] [CallHistory] the call history could not be saved to \"" + historyPath
            + "\" : \"No space left on device\"";
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30000 && !(logText().contains(settingsLine) && logText().contains(historyLine)))
            QThread::msleep(50);
        const QString log = logText();
        check(log.count(settingsLine) == 1, "one error line for the failed settings save");
        check(log.count(historyLine) == 1, "one error line for the failed history save");
        {
            std::lock_guard<std::mutex> lock(toldMutex);
            using Told = std::pair<SipWorker::SavedFile, SaveError>;
            check(told == std::vector<Told>{{SipWorker::SavedFile::Accounts, SaveError::DiskFull},
                                            {SipWorker::SavedFile::History, SaveError::DiskFull}},
                  "the window is told of both failures, as a full disk");
        }
        check(!log.contains("FullDiskSecret") && !log.contains("OldSecret") && !log.contains("enc:v1:"),
              "no secret in the log");
        if (failures)
            std::printf("%s\n", qPrintable(log));
    }
    check(readAll(settingsPath) == settingsBefore, "the settings file is byte for byte the old one");
    check(readAll(historyPath) == historyBefore, "the history file is byte for byte the old one");
    const QStringList left = QDir(dataDir).entryList(QDir::Files | QDir::Hidden);
    check(left == (QStringList{"filler", "vorlane_accounts.json", "vorlane_call_history.json"}),
          "no temporary file is left: " + left.join(' ').toStdString());
    return failures == 0 ? 0 : 1;
}
