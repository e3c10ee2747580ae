// The worker with the real SIP core against real peers on 127.0.0.1: kamailio as registrar
// and proxy, baresip as the remote party (answers automatically, and dials in).
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "Baresip.h"
#include "CallHistory.h"
#include "Kamailio.h"
#include "PulseServer.h"
#include "QtTestEnv.h"
#include "SipWorker.h"
#include "WorkerRecorder.h"

using vorlane::test::Baresip;
using vorlane::test::BaresipOptions;
using vorlane::test::Kamailio;

// Unlike the tests over the fake, these share one worker, one account and one history file for the
// whole run. They build on each other in declaration order: addAndRegister must succeed first, and
// events recorded by earlier tests stay in the recorder. Later tests therefore count from a value
// taken at their start or look for the last match.
class WorkerPeersTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Kamailio> kamailio;
    std::unique_ptr<Baresip> bob;
    std::unique_ptr<SipWorker> worker;
    std::unique_ptr<WorkerRecorder> rec;
    // Empty until addAndRegister has stored the id the core gave out. The call tests check this
    // first, so they fail at once and do not wait for a call that cannot work.
    QString accountId;

    QString historyPath() const { return dir->filePath("vorlane_call_history.json"); }
    // Includes the port, so the account's server, the dialled URIs and the recorded account URI
    // all carry it.
    QString kamailioHost() const { return QString("127.0.0.1:%1").arg(kamailio->port()); }

    // The id of the last call-state event's call, or -1.
    int callIdOf(const QString& prefix) const
    {
        const int i = rec->indexOf(prefix);
        return i < 0 ? -1 : rec->events[i].section(' ', 1, 1).toInt();
    }

private slots:
    void initTestCase()
    {
        WorkerRecorder::captureLog();
        dir = std::make_unique<QTemporaryDir>();
        // Started before baresip, which has to register with it.
        kamailio = std::make_unique<Kamailio>();
        QVERIFY2(kamailio->ok(), kamailio->error().c_str());
        BaresipOptions o;
        o.user = "bob";
        o.autoAnswer = true;
        o.registrar = "sip:" + kamailioHost().toStdString();
        bob = std::make_unique<Baresip>(o);
        QVERIFY2(bob->ok(), bob->error().c_str()); // registered with kamailio

        // No factory is passed here, so the worker builds its real service.
        worker = std::make_unique<SipWorker>(dir->filePath("vorlane_accounts.json"));
        rec = std::make_unique<WorkerRecorder>(worker.get());
        worker->start();
    }

    void cleanupTestCase()
    {
        // The recorder goes before the worker it points to, and the worker before the peers, so
        // that they are still there while it shuts down.
        rec.reset();
        worker.reset();
        bob.reset();
        kamailio.reset();
    }

    void addAndRegister()
    {
        SipAccountConfig cfg;
        cfg.username = "alice";
        cfg.password = "secret123";
        cfg.server = kamailioHost().toStdString();
        cfg.displayName = "Alice";
        cfg.transport = "UDP";
        // Leaves the explicit registerAccount below as the request that registers the account.
        cfg.autoRegister = false;
        worker->addAccount(cfg);
        QVERIFY(rec->waitFor("accountAdded "));
        const int added = rec->indexOf("accountAdded ");
        const int event = rec->indexOf("accountAddedEvent ");
        QVERIFY(event >= 0 && event < added);
        // Takes everything after the first space, which is the id that follows the event's name.
        accountId = rec->events[added].section(' ', 1);
        QCOMPARE(rec->events[event], "accountAddedEvent " + accountId);

        worker->setDefaultAccount(accountId);
        worker->registerAccount(accountId);
        QVERIFY2(rec->waitFor("registrationStateChanged " + accountId + " true", 1, 15000),
                 qPrintable(rec->events.join('\n')));
        worker->requestIsRegistered(accountId);
        QVERIFY(rec->waitFor("isRegisteredResult " + accountId + " true"));
    }

    void outgoingCallConnectsAndIsRecorded()
    {
        QVERIFY(!accountId.isEmpty());
        const QString uri = QString("sip:bob@%1").arg(kamailioHost());
        worker->makeCall(uri);
        QVERIFY(rec->waitFor("callStarted", 1, 10000));
        const int id = rec->events[rec->indexOf("callStarted")].section(' ', 1).toInt();
        // Ends with a space, so that adding CONNECTED cannot match a DISCONNECTED event of the
        // same call.
        const QString states = QString("callStateChanged %1 %2 ").arg(accountId).arg(id);
        QVERIFY2(rec->waitFor(states + "CONNECTED", 1, 15000), qPrintable(rec->events.join('\n')));
        QVERIFY(bob->waitEvent("CALL_ESTABLISHED", 5000));
        // A pause of 2.2 s gives a duration of at least 2 whole seconds. The upper limit of 4
        // below leaves room for the time the hangup takes and for a crossed second boundary.
        QTest::qWait(2200);
        worker->hangupCall(id);
        QVERIFY2(rec->waitFor(states + "DISCONNECTED", 1, 10000), qPrintable(rec->events.join('\n')));
        // The record is read from disk below, so the test first waits for the worker to report the
        // change.
        QVERIFY(rec->waitFor("callHistoryChanged"));
        QVERIFY(rec->indexOf(states + "CONNECTED") < rec->indexOf(states + "DISCONNECTED"));

        const QList<CallRecord> h = CallHistory::load(historyPath());
        QVERIFY(!h.isEmpty());
        QCOMPARE(h[0].status, QString("connected"));
        QCOMPARE(h[0].direction, QString("outgoing"));
        QCOMPARE(h[0].remoteUri, uri);
        QCOMPARE(h[0].accountUri, "sip:alice@" + kamailioHost());
        QVERIFY2(h[0].duration >= 2 && h[0].duration <= 4, qPrintable(QString::number(h[0].duration)));
        QVERIFY(h[0].recordId.startsWith("rec_"));
    }

    void incomingCallNotAnsweredIsMissed()
    {
        QVERIFY(!accountId.isEmpty());
        // The outgoing call has already added to this count, so the wait below asks for one more
        // than the value now.
        const int before = rec->count("callHistoryChanged");
        QVERIFY(bob->dial(QString("sip:alice@%1").arg(kamailioHost()).toStdString()));
        QVERIFY2(rec->waitFor("incomingCall " + accountId, 1, 10000), qPrintable(rec->events.join('\n')));
        const QString e = rec->events[rec->indexOf("incomingCall")];
        QVERIFY2(e.contains("bob@127.0.0.1"), qPrintable(e));
        // Lets the call ring for a moment before the caller ends it; the worker neither answers
        // nor hangs up, which makes the call missed.
        QTest::qWait(500);
        QVERIFY(bob->hangup()); // the caller gives up
        QVERIFY(rec->waitFor("callHistoryChanged", before + 1, 10000));
        const QList<CallRecord> h = CallHistory::load(historyPath());
        QCOMPARE(h[0].status, QString("missed"));
        QCOMPARE(h[0].direction, QString("incoming"));
        QCOMPARE(h[0].duration, 0);
        QVERIFY(h[0].remoteUri.contains("bob@127.0.0.1"));
    }

    void incomingCallDeclinedIsRejected()
    {
        QVERIFY(!accountId.isEmpty());
        const int calls = rec->count("incomingCall");
        const int before = rec->count("callHistoryChanged");
        QVERIFY(bob->dial(QString("sip:alice@%1").arg(kamailioHost()).toStdString()));
        QVERIFY(rec->waitFor("incomingCall " + accountId, calls + 1, 10000));
        // The event of the missed call is still in the list, so the last match is taken.
        // QStringList matches the pattern against the whole string, which is why it ends in .*;
        // the third word of the event is the call id.
        const int id = rec->events[rec->events.lastIndexOf(QRegularExpression("^incomingCall .*"))]
                           .section(' ', 2, 2).toInt();
        // Hanging up an incoming call that was not answered declines it, so the status is rejected
        // and not missed as in the test before.
        worker->hangupCall(id);
        QVERIFY(rec->waitFor("callHistoryChanged", before + 1, 10000));
        const QList<CallRecord> h = CallHistory::load(historyPath());
        QCOMPARE(h[0].status, QString("rejected"));
        QCOMPARE(h[0].direction, QString("incoming"));
        QVERIFY(bob->waitEvent("CALL_CLOSED", 5000, bob->eventCount("CALL_CLOSED") - 1));
    }
};

int main(int argc, char** argv)
{
    // Comes before QApplication, so that the environment is in place when Qt starts up.
    vorlane_test::setupEnvironment();
    vorlane::test::PulseServer::disableForProcess(); // the null sound device
    QApplication app(argc, argv);
    WorkerPeersTest tc;
    // qExec returns the number of failed tests, so the exit code is 0 only when all passed.
    return QTest::qExec(&tc, argc, argv);
}
#include "test_app_worker_peers.moc"
