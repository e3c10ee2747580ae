/*
 * Turns the worker's signals into lines of text that tests count, search and wait for by prefix.
 * The slots run on the recorder's own thread, so events needs no lock, but signals from the
 * worker's thread arrive only while the recorder's thread processes events, which waitFor does and
 * sync relies on. The message log is separate: it is shared by the whole process, can be written
 * from any thread and has its own mutex.
 */
#include "WorkerRecorder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QtTest>

namespace {

QMutex g_logMutex;
QStringList g_log;
QtMessageHandler g_previous = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    {
        QMutexLocker lock(&g_logMutex);
        g_log << msg;
    }
    // Runs outside the lock, so a previous handler that logs again cannot deadlock. Messages of
    // every type are collected, but debug lines are not passed on.
    if (type != QtDebugMsg && g_previous)
        g_previous(type, ctx, msg);
}

QString b(bool v) { return v ? "true" : "false"; }

} // namespace

WorkerRecorder::WorkerRecorder(SipWorker* w) : worker(w)
{
    // The connections below copy this lambda, so it outlives the constructor. Passing this as
    // their context object queues signals to the recorder's thread and disconnects them when the
    // recorder is destroyed.
    auto add = [this](const QString& e) { events << e; };
    connect(w, &SipWorker::accountAdded, this, [=](QString id) { add("accountAdded " + id); });
    connect(w, &SipWorker::allAccountsReady, this, [=](QList<SipAccountConfig> l) {
        // Stored before the line is added, so whoever sees the line also finds its payload.
        accountLists << l;
        add(QString("allAccountsReady %1").arg(l.size()));
    });
    connect(w, &SipWorker::accountReady, this, [=](SipAccountConfig c) {
        add("accountReady " + QString::fromStdString(c.accountId) + " "
            + QString::fromStdString(c.username));
    });
    connect(w, &SipWorker::isRegisteredResult, this,
            [=](QString id, bool r) { add("isRegisteredResult " + id + " " + b(r)); });
    connect(w, &SipWorker::defaultAccountIdReady, this,
            [=](QString id) { add("defaultAccountIdReady " + id); });
    connect(w, &SipWorker::callStarted, this, [=](int id) { add(QString("callStarted %1").arg(id)); });
    connect(w, &SipWorker::registrationStateChanged, this, [=](QString id, bool r, QString why) {
        add("registrationStateChanged " + id + " " + b(r) + " " + why);
    });
    connect(w, &SipWorker::incomingCall, this,
            [=](QString acc, int id, QString uri, QString name, QString mode) {
                // The three texts go in with one arg call, so a percent sequence such as "%4"
                // inside the URI is not taken for a placeholder.
                add(QString("incomingCall %1 %2 %3 %4 %5").arg(acc).arg(id).arg(uri, name, mode));
            });
    connect(w, &SipWorker::accountAddedEvent, this, [=](QString id) { add("accountAddedEvent " + id); });
    connect(w, &SipWorker::accountRemovedEvent, this,
            [=](QString id) { add("accountRemovedEvent " + id); });
    connect(w, &SipWorker::accountUpdatedEvent, this,
            [=](QString id) { add("accountUpdatedEvent " + id); });
    connect(w, &SipWorker::defaultAccountChanged, this,
            [=](QString id) { add("defaultAccountChanged " + id); });
    connect(w, &SipWorker::callStateChanged, this, [=](QString acc, int id, QString state) {
        add(QString("callStateChanged %1 %2 %3").arg(acc).arg(id).arg(state));
    });
    connect(w, &SipWorker::callMediaStateChanged, this,
            [=](QString acc, int id) { add(QString("callMediaStateChanged %1 %2").arg(acc).arg(id)); });
    connect(w, &SipWorker::incomingNotify, this, [=](QString e) { add("incomingNotify " + e); });
    connect(w, &SipWorker::logMessage, this,
            [=](QString m, int level) { add(QString("logMessage %1 %2").arg(level).arg(m)); });
    connect(w, &SipWorker::audioDevicesReady, this,
            [=](QStringList mics, QStringList speakers, QString cm, QString cs) {
                add("audioDevicesReady [" + mics.join('|') + "] [" + speakers.join('|') + "] ["
                    + cm + "] [" + cs + "]");
            });
    connect(w, &SipWorker::audioLevelsReady, this,
            [=](float tx, float rx) { add(QString("audioLevelsReady %1 %2").arg(tx).arg(rx)); });
    connect(w, &SipWorker::micTestStateChanged, this,
            [=](bool r) { add("micTestStateChanged " + b(r)); });
    connect(w, &SipWorker::speakerTestStateChanged, this,
            [=](bool r) { add("speakerTestStateChanged " + b(r)); });
    connect(w, &SipWorker::audioConfigLoaded, this, [=](QString m, QString s, int mv, int sv) {
        add(QString("audioConfigLoaded [%1] [%2] %3 %4").arg(m, s).arg(mv).arg(sv));
    });
    connect(w, &SipWorker::callHistoryReady, this, [=](QList<CallRecord> l) {
        histories << l;
        add(QString("callHistoryReady %1").arg(l.size()));
    });
    connect(w, &SipWorker::callHistoryChanged, this, [=] { add("callHistoryChanged"); });
}

int WorkerRecorder::count(const QString& prefix) const
{
    int n = 0;
    // Plain prefix matching: "accountAdded" also counts "accountAddedEvent" lines, and
    // "callStarted 1" also counts "callStarted 12". A trailing space in the prefix tells the first
    // pair apart.
    for (const QString& e : events)
        n += e.startsWith(prefix);
    return n;
}

int WorkerRecorder::indexOf(const QString& prefix) const
{
    for (int i = 0; i < events.size(); ++i)
        if (events[i].startsWith(prefix))
            return i;
    return -1;
}

bool WorkerRecorder::waitFor(const QString& prefix, int times, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // times is the total in events, not the number of new arrivals, so lines already there count
    // and the call may return at once. Counting comes before the deadline check, so a line
    // delivered in the last round still succeeds.
    while (count(prefix) < times) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

bool WorkerRecorder::sync(int timeoutMs)
{
    // Earlier answers stay in events, so with two of them the wait is for the third. Each sync
    // adds its own callHistoryReady line, which tests comparing the whole list must allow for.
    const int before = count("callHistoryReady");
    worker->requestCallHistory();
    return waitFor("callHistoryReady", before + 1, timeoutMs);
}

void WorkerRecorder::captureLog()
{
    // Must run only once: a second install would return captureHandler as the previous handler,
    // and the first non-debug message would then recurse without end.
    g_previous = qInstallMessageHandler(captureHandler);
}

QStringList WorkerRecorder::takeLog()
{
    QMutexLocker lock(&g_logMutex);
    // Empties the log as it returns it, so each call yields just the lines written since the one
    // before.
    return std::exchange(g_log, {});
}
