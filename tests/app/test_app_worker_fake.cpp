// The worker bridge over a fake SIP service: the task order, the core's reports from foreign
// threads and from inside an operation, errors inside tasks, shutdown while reports still
// arrive, the call tracking and the history slots.
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "CallHistory.h"
#include "FakeSipService.h"
#include "QtTestEnv.h"
#include "SipWorker.h"
#include "WorkerRecorder.h"

namespace {

// Drives a worker through its slots and through listener reports from another thread, then
// compares four traces: the recorded signals, the fake's list of operations, the captured log and
// the history file on disk. Anything the fake or the disk must hold at start-up is set before
// startWorker(), which hands the fake over to the worker. After that the tests wait on the
// recorder, by sync() or by the signal of the last request, because the work runs on the worker's
// own thread. The process-wide record counter is shared between tests, so the first two depend on
// their order.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The number sets both the id and the start time: stored(3) gives "old_3" and 1600000003. Two
// calls with the same number give equal records, which deleteAndClear uses to build a shared id.
// Fields not set here keep their defaults.
CallRecord stored(int i)
{
    CallRecord r;
    r.recordId = QString("old_%1").arg(i);
    r.remoteUri = "sip:old@127.0.0.1";
    r.direction = "outgoing";
    r.status = "missed";
    r.startTime = 1600000000 + i;
    return r;
}

} // namespace

// QtTest runs init() and cleanup() around each test function and each data row, and calls the
// private slots in the order they are declared. The helpers above that section are no slots, so
// they are not taken for tests.
class WorkerFakeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    FakeSipService* fake = nullptr; // owned by the worker once started
    std::unique_ptr<SipWorker> worker;
    // Built on the raw pointer of the worker, so it has to go before the worker does; cleanup()
    // and the shutdown tests reset the two in that order.
    std::unique_ptr<WorkerRecorder> rec;
    bool started = false; // the worker owns the fake from start on

    // The worker is given only the accounts path. It keeps the history under this name in the same
    // directory, so the two names must stay in step with it.
    QString historyPath() const { return dir->filePath("vorlane_call_history.json"); }

    void startWorker()
    {
        worker = std::make_unique<SipWorker>(dir->filePath("vorlane_accounts.json"), fake->factory());
        // Attached before start(), so that what the worker signals while it initialises, such as
        // the loaded history, is recorded too.
        rec = std::make_unique<WorkerRecorder>(worker.get());
        worker->start();
        started = true;
    }
    // Reads the file afresh on each call, so a match with a recorded list shows that the list was
    // also saved.
    QList<CallRecord> fileHistory() const { return CallHistory::load(historyPath()); }

    // Runs one call scenario; steps are "out URI", "in ID ACCOUNT URI NAME", "state ID WORD",
    // "hangup ID", "wait MS".
    void run(const QStringList& steps)
    {
        // Steps are split at single spaces, so no argument may contain one. A step with an unknown
        // first word does nothing but the sync.
        for (const QString& step : steps) {
            const QStringList p = step.split(' ');
            if (p[0] == "out") {
                worker->makeCall(p[1]);
            } else if (p[0] == "in") {
                const std::string acc = p[2].toStdString(), uri = p[3].toStdString(),
                                  name = p[4].toStdString();
                const int id = p[1].toInt();
                // Captured by value, since the lambda runs on another thread and must not lean on
                // the locals of this loop pass.
                fake->reportFromForeignThread(
                    [=](CallbackListener* l) { l->onIncomingCall(acc, id, uri, name, "manual"); });
            } else if (p[0] == "state") {
                const int id = p[1].toInt();
                const std::string word = p[2].toStdString();
                // The account is fixed to acc-1 whatever the call was made with. Tests that use
                // acc-x or acc-7 still get their record, because the worker finds a tracked call
                // by its id.
                fake->reportFromForeignThread([=](CallbackListener* l) { l->onCallState("acc-1", id, word); });
            } else if (p[0] == "hangup") {
                worker->hangupCall(p[1].toInt());
            } else if (p[0] == "wait") {
                // qWait keeps the event loop turning, so signals queued for this thread are still
                // delivered during the pause.
                QTest::qWait(p[1].toInt());
            }
            // Each step is fully handled before the next one starts, which makes a scenario
            // repeatable despite the threads. A failure here returns from run() only: the test is
            // marked as failed, but its caller goes on.
            QVERIFY(rec->sync());
        }
    }

private slots:
    void initTestCase() { WorkerRecorder::captureLog(); }

    void init()
    {
        // A new directory for each test, so no history file is carried over from the one before.
        dir = std::make_unique<QTemporaryDir>();
        fake = new FakeSipService;
        // The log capture lasts for the whole run; taking it here drops lines left by earlier
        // tests.
        WorkerRecorder::takeLog();
    }
    void cleanup()
    {
        // The order matters: the recorder goes before the worker it watches, and the directory
        // goes last because the worker may still write history records while it shuts down.
        rec.reset();
        worker.reset();
        // Without a start the fake still belongs to the test, as in destroyedWithoutStart. After a
        // start the worker has already freed it, and deleting it here would free it twice.
        if (!started)
            delete fake;
        fake = nullptr;
        started = false;
        dir.reset();
    }

    // First: the record counter of this run starts here.
    void recordIdsCountFromOne()
    {
        startWorker();
        fake->reportFromForeignThread([](CallbackListener* l) {
            // Each id is announced and ended once, so the 1000 calls give 1000 records and use up
            // the counter values 1 to 1000.
            for (int i = 0; i < 1000; ++i) {
                l->onIncomingCall("acc-x", i, "sip:a@127.0.0.1", "", "");
                l->onCallState("acc-x", i, "DISCONNECTED");
            }
        });
        // One change signal is expected per record, hence the count of 1000 and the long limit.
        QVERIFY(rec->waitFor("callHistoryChanged", 1000, 60000));
        QVERIFY(rec->sync());
        const QList<CallRecord> h = rec->histories.last();
        // The list is capped at 100 with the newest first, so the counters left are 1000 down to
        // 901.
        QCOMPARE(h.size(), 100);
        // The id is made of "rec", the epoch second and the counter; the two groups pick out the
        // second and the counter.
        const QRegularExpression id(R"(^rec_(\d+)_(\d+)$)");
        const auto newest = id.match(h.first().recordId), oldest = id.match(h.last().recordId);
        QVERIFY(newest.hasMatch() && oldest.hasMatch());
        QCOMPARE(newest.captured(2), QString("1000"));
        QCOMPARE(oldest.captured(2), QString("901"));
        QVERIFY(qAbs(newest.captured(1).toLongLong() - QDateTime::currentSecsSinceEpoch()) < 120);
        // Records of the same second differ by their counter; three digits at least.
        QCOMPARE(h[99 - 8].recordId.section('_', 2), QString("909"));
        QCOMPARE(fileHistory(), h);
    }

    void firstRecordCounterIsPadded()
    {
        // The counter is process-wide: the previous test used 1 to 1000.
        startWorker();
        // Passes only if recordIdsCountFromOne ran before it in the same process. Run alone, this
        // call would be the first record and its id would not end in _1001. A new test that makes
        // records must not be placed between the two.
        run({"in 1 acc-x sip:a@127.0.0.1 A", "state 1 DISCONNECTED"});
        QVERIFY(fileHistory().first().recordId.endsWith("_1001"));
    }

    void tasksRunAfterInitialisation()
    {
        startWorker();
        // Queued right after start() without waiting for it; the operation list must still begin
        // with the initialisation.
        worker->requestAllAccounts();
        worker->requestDefaultAccountId();
        // The last request's answer is awaited, so the earlier tasks are done by then.
        QVERIFY(rec->waitFor("defaultAccountIdReady"));
        const auto ops = fake->operations();
        // Guards the indexing below.
        QVERIFY(ops.size() >= 3);
        QCOMPARE(QString::fromStdString(ops[0]), "initialize " + dir->filePath("vorlane_accounts.json"));
        QCOMPARE(ops[1], std::string("getAllAccounts"));
    }

    void accountSlots()
    {
        startWorker();
        SipAccountConfig cfg;
        cfg.username = "alice";
        cfg.server = "127.0.0.1";
        // A non-ASCII name, to check the UTF-8 text on its way through the service and back out in
        // the account list.
        cfg.displayName = "爱丽丝";
        worker->addAccount(cfg);
        // The trailing space keeps this from matching accountAddedEvent, which is recorded
        // earlier.
        QVERIFY(rec->waitFor("accountAdded "));
        // The core's report comes from inside addAccount, before the task's own signal.
        QVERIFY(rec->indexOf("accountAddedEvent acc-1") >= 0);
        QVERIFY(rec->indexOf("accountAddedEvent acc-1") < rec->indexOf("accountAdded acc-1"));

        WorkerRecorder::takeLog();
        worker->registerAccount("acc-1");
        worker->registerAccount("nobody");
        worker->requestIsRegistered("acc-1");
        worker->requestIsRegistered("nobody");
        // Tasks run in the order they were queued, so the answer to the last request means that
        // all four are done.
        QVERIFY(rec->waitFor("isRegisteredResult nobody"));
        // A registration the core refuses at once is reported as failed by the worker itself.
        QCOMPARE(rec->count("registrationStateChanged"), 2);
        QVERIFY(rec->indexOf("registrationStateChanged acc-1 true OK") >= 0);
        QVERIFY(rec->indexOf("registrationStateChanged nobody false Registration failed") >= 0);
        QVERIFY(rec->indexOf("isRegisteredResult acc-1 true") >= 0);
        QVERIFY(rec->indexOf("isRegisteredResult nobody false") >= 0);
        const QStringList log = WorkerRecorder::takeLog();
        // The quotes around the ids are those that QDebug puts around a QString; the bool values
        // stand bare.
        for (const char* line :
             {"[SipWorker] registerAccount: \"acc-1\"", "[SipWorker-Thread] registering account: \"acc-1\"",
              "[SipWorker-Thread] registerAccount result: true",
              "[SipWorker-Thread] registering account: \"nobody\"",
              "[SipWorker-Thread] registerAccount result: false",
              "[Core] onRegistrationState: \"acc-1\" true \"OK\"",
              "[SipWorker] isRegistered: \"acc-1\" true", "[SipWorker] isRegistered: \"nobody\" false"})
            QVERIFY2(log.contains(QString::fromUtf8(line)), line);

        cfg.username = "bob";
        worker->addAccount(cfg);
        // The id is used before accountAdded has been seen. That works because the tasks run in
        // order and the fake hands out acc-1, then acc-2.
        worker->updateAccount("acc-2", cfg);
        worker->setDefaultAccount("acc-2");
        worker->requestDefaultAccountId();
        worker->requestAccount("acc-2");
        worker->requestAllAccounts();
        // Queued after requestAllAccounts, so the list checked below still holds both accounts
        // although acc-1 is gone by the end.
        worker->removeAccount("acc-1");
        worker->deregisterAccount("acc-2");
        worker->deregisterAll();
        QVERIFY(rec->sync());
        QVERIFY(rec->indexOf("accountUpdatedEvent acc-2") >= 0);
        QVERIFY(rec->indexOf("defaultAccountChanged acc-2") >= 0);
        QVERIFY(rec->indexOf("defaultAccountIdReady acc-2") >= 0);
        QVERIFY(rec->indexOf("accountReady acc-2 bob") >= 0);
        QVERIFY(rec->indexOf("accountRemovedEvent acc-1") >= 0);
        QCOMPARE(rec->accountLists.size(), 1);
        QCOMPARE(rec->accountLists[0].size(), 2);
        QCOMPARE(QString::fromStdString(rec->accountLists[0][0].displayName), QString("爱丽丝"));
        QCOMPARE(rec->accountLists[0][1].accountId, std::string("acc-2"));
        QVERIFY(fake->sawOperation("deregisterAccount acc-2"));
        QVERIFY(fake->sawOperation("deregisterAll"));
    }

    void callControlSlots()
    {
        startWorker();
        // No call with id 3 was ever made or announced. The worker passes the id straight to the
        // service and does not check it against its tracked calls.
        worker->answerCall(3);
        worker->holdCall(3);
        worker->unholdCall(3);
        worker->muteCall(3, true);
        QVERIFY(rec->sync());
        for (const char* op : {"answerCall 3", "holdCall 3", "unholdCall 3", "muteCall 3 on"})
            QVERIFY2(fake->sawOperation(op), op);
    }

    void reportsFromForeignThread()
    {
        startWorker();
        fake->reportFromForeignThread([](CallbackListener* l) {
            // The reports are made in a fixed order on one thread, with the EARLY state last; the
            // order check at the end builds on this.
            l->onIncomingCall("acc-1", 4, "sip:bob@127.0.0.1", "鲍勃", "auto");
            l->onCallMediaState("acc-1", 4);
            l->onIncomingNotify("message-summary");
            l->onLog("core says \"hi\"", 1);
            l->onAccountUpdated("acc-1");
            l->onDefaultAccountChanged("acc-1");
            l->onAccountRemoved("acc-9");
            l->onCallState("acc-1", 4, "EARLY");
        });
        QVERIFY(rec->waitFor("callStateChanged acc-1 4 EARLY"));
        QVERIFY(rec->waitFor("logMessage"));
        // Each expected entry is the signal's name followed by its arguments, parted by spaces.
        // The whole entry is compared, so a swapped or lost argument fails.
        for (const QString e : {QString::fromUtf8("incomingCall acc-1 4 sip:bob@127.0.0.1 鲍勃 auto"),
                                QString("callMediaStateChanged acc-1 4"), QString("incomingNotify message-summary"),
                                QString("logMessage 1 core says \"hi\""), QString("accountUpdatedEvent acc-1"),
                                QString("defaultAccountChanged acc-1"), QString("accountRemovedEvent acc-9")})
            QVERIFY2(rec->events.contains(e), qPrintable(e));
        // Queued tasks keep their order: the call is announced before its state.
        QVERIFY(rec->indexOf("incomingCall") < rec->indexOf("callStateChanged"));
        // The core's line is itself logged as a QString, so QDebug adds outer quotes and escapes
        // the inner ones.
        QVERIFY(WorkerRecorder::takeLog().contains("[Core] \"core says \\\"hi\\\"\""));
    }

    // A state change reported from inside makeCall is handled after the make-call task, so
    // the tracking entry exists when it runs.
    void reportInsideMakeCall()
    {
        fake->nextCallId = 9;
        // Runs while the service is still inside makeCall, when the worker has not yet been given
        // the id. Both hook and id are set before startWorker(), so the worker thread finds them
        // in place.
        fake->duringMakeCall = [](CallbackListener* l, int id) {
            l->onCallState("acc-1", id, "CALLING");
            l->onCallState("acc-1", id, "CONNECTED");
        };
        startWorker();
        SipAccountConfig cfg;
        cfg.username = "alice";
        cfg.server = "127.0.0.1";
        worker->addAccount(cfg);
        worker->makeCall("sip:bob@127.0.0.1:5060");
        QVERIFY(rec->waitFor("callStateChanged acc-1 9 CONNECTED"));
        // The CALLING report was made before makeCall returned, yet its signal comes after
        // callStarted because the report waits in the task queue.
        QVERIFY(rec->indexOf("callStarted 9") < rec->indexOf("callStateChanged acc-1 9 CALLING"));
        run({"state 9 DISCONNECTED"});
        const QList<CallRecord> h = fileHistory();
        QCOMPARE(h.size(), 1);
        // Shows that the CONNECTED from inside makeCall met a tracked call. Handled any earlier it
        // would have found no entry, and the record would say "missed".
        QCOMPARE(h[0].status, QString("connected"));
        QCOMPARE(h[0].direction, QString("outgoing"));
        QCOMPARE(h[0].remoteUri, QString("sip:bob@127.0.0.1:5060"));
        // The call named no account, yet the record carries the URI put together from the user
        // name and server of the one account there is.
        QCOMPARE(h[0].accountUri, QString("sip:alice@127.0.0.1"));
        QCOMPARE(h[0].displayName, QString());
        const QStringList log = WorkerRecorder::takeLog();
        QVERIFY(log.contains("[SipWorker] makeCall: \"sip:bob@127.0.0.1:5060\""));
        QVERIFY(log.contains("[SipWorker] makeCall result: 9"));
    }

    void makeCallWithAccount()
    {
        fake->nextCallId = 2;
        startWorker();
        worker->makeCall("sip:1@127.0.0.1", "acc-7");
        // The state report names acc-1 although the call was placed on acc-7; the id 2 alone ties
        // them together.
        run({"state 2 DISCONNECTED"});
        QVERIFY(fake->sawOperation("makeCall sip:1@127.0.0.1 acc-7"));
        QCOMPARE(fileHistory().first().accountUri, QString("acc-7")); // unknown account: its id
        QVERIFY(WorkerRecorder::takeLog().contains(
            "[SipWorker] makeCall: \"sip:1@127.0.0.1\" account: \"acc-7\""));
    }

    // An exception inside a task is caught there; the worker goes on with the next task.
    void exceptionInsideTask_data()
    {
        QTest::addColumn<bool>("nonStd");
        // Two rows, because a handler for std::exception alone would let the other type escape
        // from the task.
        QTest::newRow("std::exception") << false;
        QTest::newRow("other type") << true;
    }
    void exceptionInsideTask()
    {
        QFETCH(bool, nonStd);
        fake->throwIn = "getAllAccounts";
        fake->throwNonStd = nonStd;
        startWorker();
        worker->requestAllAccounts();
        // This second task is the proof that the worker survived the first: its answer can only
        // come if the queue is still being served.
        worker->requestDefaultAccountId();
        QVERIFY(rec->waitFor("defaultAccountIdReady"));
        // The exception leaves the task before its result signal, so the requester gets no answer
        // at all.
        QCOMPARE(rec->count("allAccountsReady"), 0);
        bool logged = false;
        // Only the start of the line is compared, so one check serves both kinds of exception.
        for (const QString& l : WorkerRecorder::takeLog())
            logged |= l.startsWith("[SipWorker-Thread] task failed");
        QVERIFY(logged);
    }

    void failedCallLeavesNoTrace()
    {
        fake->failCalls = true;
        startWorker();
        worker->makeCall("sip:x@127.0.0.1");
        QVERIFY(rec->sync());
        // With the result -1 there is no call to track, hence no callStarted and later no record.
        QCOMPARE(rec->count("callStarted"), 0);
        QVERIFY(WorkerRecorder::takeLog().contains("[SipWorker] makeCall result: -1"));
        // Start-up with no history creates no file either; it first appears when there is
        // something to save.
        QVERIFY(!QFile::exists(historyPath()));
    }

    void callOutcomes_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("uri");
        // The fake gives the first outgoing call the id 0, which the state and hangup steps of
        // these rows refer to. Incoming rows choose their own id, 5.
        const QString out = "out sip:200@127.0.0.1";
        QTest::newRow("outgoing connected") << QStringList{out, "state 0 CONNECTED", "state 0 DISCONNECTED"}
                                            << "outgoing" << "connected" << "sip:200@127.0.0.1";
        QTest::newRow("outgoing never answered") << QStringList{out, "state 0 EARLY", "state 0 DISCONNECTED"}
                                                 << "outgoing" << "missed" << "sip:200@127.0.0.1";
        // A local hangup makes only an incoming call "rejected". For an outgoing one it changes
        // nothing, and the record says "missed".
        QTest::newRow("outgoing hung up before answer")
            << QStringList{out, "hangup 0", "state 0 DISCONNECTED"} << "outgoing" << "missed" << "sip:200@127.0.0.1";
        // Differs from the next row only by the hangup: with it the unanswered call counts as
        // rejected, without it as missed.
        QTest::newRow("incoming declined")
            << QStringList{"in 5 acc-1 sip:bob@127.0.0.1 Bob", "hangup 5", "state 5 DISCONNECTED"}
            << "incoming" << "rejected" << "sip:bob@127.0.0.1";
        QTest::newRow("incoming cancelled by caller")
            << QStringList{"in 5 acc-1 sip:bob@127.0.0.1 Bob", "state 5 DISCONNECTED"}
            << "incoming" << "missed" << "sip:bob@127.0.0.1";
        // Once CONNECTED has been seen, a later hangup no longer turns the call into a rejected
        // one.
        QTest::newRow("incoming answered then hung up")
            << QStringList{"in 5 acc-1 sip:bob@127.0.0.1 Bob", "state 5 CONNECTED", "hangup 5",
                           "state 5 DISCONNECTED"}
            << "incoming" << "connected" << "sip:bob@127.0.0.1";
        // State words are compared case-sensitively: "connected" is not taken as CONNECTED, so the
        // call ends as never answered.
        QTest::newRow("lower-case word changes nothing")
            << QStringList{"in 5 acc-1 sip:bob@127.0.0.1 Bob", "state 5 connected", "state 5 DISCONNECTED"}
            << "incoming" << "missed" << "sip:bob@127.0.0.1";
        // Both calls have id 5, so the single DISCONNECTED ends the second one, and the first
        // leaves no record.
        QTest::newRow("id reused: the newer call replaces the entry")
            << QStringList{"in 5 acc-1 sip:first@127.0.0.1 A", "in 5 acc-1 sip:second@127.0.0.1 B",
                           "state 5 DISCONNECTED"}
            << "incoming" << "missed" << "sip:second@127.0.0.1";
    }
    void callOutcomes()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, direction);
        QFETCH(QString, status);
        QFETCH(QString, uri);
        startWorker();
        run(steps);
        // Each row ends exactly one tracked call. The history loaded at start is not counted, as
        // it is not announced under this name.
        QCOMPARE(rec->count("callHistoryChanged"), 1);
        const QList<CallRecord> h = fileHistory();
        QCOMPARE(h.size(), 1);
        QCOMPARE(h[0].direction, direction);
        QCOMPARE(h[0].status, status);
        QCOMPARE(h[0].remoteUri, uri);
        // Durations are whole epoch seconds: a call connected and ended at once may still cross
        // a second boundary; only a connected call may count one.
        if (status == "connected")
            QVERIFY2(h[0].duration >= 0 && h[0].duration <= 2, qPrintable(QString::number(h[0].duration)));
        else
            QCOMPARE(h[0].duration, 0);
        // A window and not an exact value, as the clock runs on between the call and this check.
        QVERIFY(qAbs(h[0].startTime - QDateTime::currentSecsSinceEpoch()) < 60);
        // A second DISCONNECTED of the same call, and states of unknown calls, are only
        // passed on.
        run({"state 5 DISCONNECTED", "state 0 DISCONNECTED", "state 77 CONNECTED"});
        QCOMPARE(rec->count("callHistoryChanged"), 1);
        QCOMPARE(rec->count("callStateChanged acc-1 77 CONNECTED"), 1);
    }

    // The duration counts from the last CONNECTED.
    void durationFromLastConnect()
    {
        startWorker();
        // The pauses are chosen to tell the two connects apart: from the second one about 1.1 s
        // pass, which gives 1 or 2 whole seconds, while from the first it would be about 3.2 s,
        // which gives at least 3.
        run({"in 3 acc-1 sip:bob@127.0.0.1 Bob", "state 3 CONNECTED", "wait 2100", "state 3 CONNECTED",
             "wait 1100", "state 3 DISCONNECTED"});
        const CallRecord r = fileHistory().first();
        QCOMPARE(r.status, QString("connected"));
        QVERIFY2(r.duration >= 1 && r.duration <= 2, qPrintable(QString::number(r.duration)));
        // The second CONNECTED moves only the base of the duration. The start time stays that of
        // the announced call, at least 3.2 s back.
        QVERIFY(QDateTime::currentSecsSinceEpoch() - r.startTime >= 3);
    }

    // Calls still up when the worker shuts down get their records: connected with the time
    // so far, the others missed.
    void shutdownRecordsCallsStillUp()
    {
        startWorker();
        // Leaves three calls open: one connected, one outgoing that was never answered and one
        // incoming that is still unanswered.
        run({"out sip:200@127.0.0.1", "state 0 CONNECTED", "out sip:300@127.0.0.1",
             "in 5 acc-1 sip:bob@127.0.0.1 Bob", "wait 1100"});
        rec.reset();
        // The file can be read right after this, because the destructor returns only when the
        // shutdown task has written the records.
        worker.reset();
        // Looked up by URI, so the test does not depend on the order in which shutdown writes the
        // open calls.
        QMap<QString, CallRecord> byUri;
        for (const CallRecord& r : fileHistory())
            byUri.insert(r.remoteUri, r);
        QCOMPARE(byUri.size(), 3);
        const CallRecord connected = byUri.value("sip:200@127.0.0.1");
        QCOMPARE(connected.status, QString("connected"));
        // The call was connected before the 1.1 s pause, so at least one whole second is due; the
        // upper limit leaves room for the steps in between.
        QVERIFY2(connected.duration >= 1 && connected.duration <= 3,
                 qPrintable(QString::number(connected.duration)));
        QCOMPARE(byUri.value("sip:300@127.0.0.1").status, QString("missed"));
        QCOMPARE(byUri.value("sip:bob@127.0.0.1").status, QString("missed"));
        QCOMPARE(byUri.value("sip:bob@127.0.0.1").direction, QString("incoming"));
    }

    void historyCapAndLoad()
    {
        QList<CallRecord> old;
        // The start times rise along the list, so the first 100 entries are the ones with the
        // earliest times. This shows that the cap goes by position in the list and not by time.
        for (int i = 0; i < 150; ++i)
            old << stored(i);
        QFile f(historyPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(CallHistory::toJson(old)); // 150 records: more than the worker keeps
        // Closed before the worker starts, so that the buffered bytes are on disk when it loads
        // the file.
        f.close();
        const QByteArray before = readAll(historyPath());
        startWorker();
        QVERIFY(rec->sync());
        // In memory the list is cut to 100, while the file keeps its 150 records until the next
        // change is saved.
        QCOMPARE(rec->histories.last(), old.mid(0, 100));
        QCOMPARE(readAll(historyPath()), before); // loading never writes

        run({"in 1 acc-1 sip:new@127.0.0.1 N", "state 1 DISCONNECTED"});
        const QList<CallRecord> h = fileHistory();
        QCOMPARE(h.size(), 100);
        QCOMPARE(h[0].remoteUri, QString("sip:new@127.0.0.1"));
        // The new record takes the first place and pushes out old[99]: 1 + 99 makes 100 again.
        QCOMPARE(h.mid(1), old.mid(0, 99));
    }

    void deleteAndClear()
    {
        QList<CallRecord> old{stored(1), stored(2), stored(1), stored(3)};
        // Entries 0 and 2 share the id old_1; a different URI on the first lets the test see which
        // of them is deleted.
        old[0].remoteUri = "sip:newer@127.0.0.1";
        QVERIFY(CallHistory::save(historyPath(), old));
        startWorker();

        const QByteArray before = readAll(historyPath());
        worker->deleteCallRecord("no_such_record");
        worker->deleteCallRecord("OLD_2"); // ids compare case-sensitively
        QVERIFY(rec->sync());
        // An id that matches nothing gives no signal and leaves the file as it was.
        QCOMPARE(rec->count("callHistoryChanged"), 0);
        QCOMPARE(readAll(historyPath()), before);

        worker->deleteCallRecord("old_1"); // shared id: only the newer goes
        QVERIFY(rec->sync());
        QCOMPARE(rec->count("callHistoryChanged"), 1);
        // Only entry 0 is gone; old_2, the other old_1 and old_3 keep their order.
        QCOMPARE(fileHistory(), (QList<CallRecord>{old[1], old[2], old[3]}));

        worker->clearCallHistory();
        QVERIFY(rec->sync());
        QCOMPARE(rec->count("callHistoryChanged"), 2);
        QVERIFY(rec->histories.last().isEmpty());
        // Clearing keeps the file and writes an empty list to it. The exact bytes are compared, so
        // a change of the layout shows up here.
        QCOMPARE(readAll(historyPath()), QByteArray("{\n    \"records\": [\n    ],\n    \"version\": 1\n}\n"));
    }

    void audioTasksWithoutHelper()
    {
        startWorker(); // the fake's factory makes no audio helper
        worker->startMicTest();
        worker->startSpeakerTest("/nonexistent.wav");
        worker->stopMicTest();
        worker->stopSpeakerTest();
        worker->enumerateAudioDevices();
        worker->requestAudioLevels();
        worker->loadAudioConfig();
        worker->startRingtone();
        worker->stopRingtone();
        QVERIFY(rec->sync());
        // Without a helper the requests end quietly: no result signal is sent, not even an empty
        // or failed one.
        for (const char* s : {"micTest", "speakerTest", "audioDevices", "audioLevels", "audioConfig"})
            QCOMPARE(rec->count(s), 0);
        const QStringList log = WorkerRecorder::takeLog();
        QVERIFY(log.contains("[Audio] startMicTest: audioHelper_ is null"));
        QVERIFY(log.contains("[Audio] startSpeakerTest: audioHelper_ is null"));
    }

    // The stack keeps reporting from its thread until shutdown stops it; the destructor
    // returns, the service is freed once, and nothing reaches a freed listener.
    void shutdownWhileReportsArrive()
    {
        startWorker();
        fake->startReporting([](CallbackListener* l) {
            l->onCallState("acc-1", 1, "EARLY");
            l->onLog("busy", 4);
            l->onRegistrationState("acc-1", true, "OK");
        });
        // Waits until the reporting thread is well under way, so that the shutdown below really
        // overlaps with new reports.
        QTRY_VERIFY(fake->reportCount() > 200);
        QVERIFY(rec->waitFor("callStateChanged acc-1 1 EARLY"));
        // The count is static and grows over all tests, so only the difference of one can be
        // checked.
        const int destroyed = FakeSipService::destroyedCount.load();
        rec.reset();
        worker.reset(); // shutdown task: stops the reports, frees the service and listener
        QCOMPARE(FakeSipService::destroyedCount.load(), destroyed + 1);
        QCoreApplication::processEvents(); // queued signals of the gone worker are dropped
    }

    void destroyedWithoutStart()
    {
        QElapsedTimer t;
        t.start();
        {
            // Never started, so the destructor has no shutdown work to wait for and must return
            // promptly. The fake stays with the test, and cleanup() deletes it.
            SipWorker w(dir->filePath("vorlane_accounts.json"), fake->factory());
        }
        QVERIFY(t.elapsed() < 2000);
        // No operation and no listener: merely constructing a worker does not touch the service.
        QVERIFY(fake->operations().empty());
        QVERIFY(fake->listener() == nullptr);
    }
};

VORLANE_QTEST_MAIN(WorkerFakeTest)
#include "test_app_worker_fake.moc"
