// The window over the real worker and SIP core against kamailio (registrar for alice and
// bob) and baresip "bob" (answers automatically, sends a tone, records what it receives), with
// a private PulseAudio server whose capture side carries a tone.

#include "AudioDeviceHelper.h"
#include "Baresip.h"
#include "CallPage.h"
#include "DialPage.h"
#include "IncomingCallDialog.h"
#include "Kamailio.h"
#include "MainWindow.h"
#include "MiniCallBar.h"
#include "PulseServer.h"
#include "SoundServerGate.h"
#include "QtTestEnv.h"
#include "SipWorker.h"
#include "WindowFixture.h"

#include <pjsua2.hpp>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

using vorlane::test::Baresip;
using vorlane::test::Kamailio;
using vorlane::test::PulseServer;

namespace {
// Runs `act` from the event loop once `ready` holds, so it also runs inside a modal dialog.
void whenReady(QObject* context, std::function<bool()> ready, std::function<void()> act)
{
    // The context is both parent of the timer and receiver of the connection, so destroying it
    // cancels a wait whose condition never came true.
    auto* timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, [timer, ready, act] {
        if (!ready())
            return;
        // Stopped before `act` runs, because `act` may spin the event loop itself (qWaitFor) and a
        // live timer would then start it a second time. deleteLater is used since the timer is
        // still emitting its own signal here.
        timer->stop();
        timer->deleteLater();
        act();
    });
    timer->start(10);
}
} // namespace

class TestWindowPeers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void outgoingCallAndHistory();
    void muteSilencesTheSignalAtThePeer();
    void refusedCallToldOnTheDialPage();
    void incomingAnsweredWithRingtone();
    void incomingDeclined();
    void incomingGivenUpByTheCaller();
    void secondCallHoldsTheFirst();

private:
    bool ringtonePlaying();
    // The core's view of the call whose remote URI names `user`, asked on the worker thread:
    // its media status, the level of what it receives and of what the bridge gives it to send,
    // and the RTP packets sent; -1 for all without such a call.
    struct PeerCall {
        int mediaStatus = -1;
        int rxLevel = -1;
        int txLevel = -1;
        long long sent = -1;
    };
    PeerCall peerCall(const std::string& user);
    QString barName() const;
    void setDialServer(uint16_t port);
    void waitIdle();
    void ringFromBob();

    std::unique_ptr<QObject> scope; // parent of one test's timers
    std::unique_ptr<PulseServer> pulse;
    std::unique_ptr<Kamailio> kamailio;
    std::unique_ptr<Baresip> bob;
    std::unique_ptr<WindowFixture> fx;
    SipWorker* worker = nullptr;
    // Borrowed pointer, stored by the wrapped factory and loaded in ringtonePlaying(). Atomic, so
    // storing and loading need not happen on the same thread.
    std::atomic<AudioDeviceHelper*> audioHelper{nullptr};
    // The widget pointers from here to dialPage belong to the window. They are looked up once in
    // initTestCase() and are valid until window.reset().
    QStackedWidget* stack = nullptr;
    MiniCallBar* bar = nullptr;
    IncomingCallDialog* dialog = nullptr;
    CallPage* callPage = nullptr;
    DialPage* dialPage = nullptr;
    QString settingsPath;
};

void TestWindowPeers::initTestCase()
{
    VORLANE_QTEST_NEED_SOUND_SERVER();
    // The sound server must exist before the stack opens its sound devices.
    pulse = std::make_unique<PulseServer>();
    QVERIFY2(pulse->ok(), pulse->error().c_str());
    // Another tone than the peer's 440 Hz, so that echo cancelling cannot take it for the
    // peer's echo.
    QVERIFY(pulse->startTone(1000, 0.5, 600));
    kamailio = std::make_unique<Kamailio>();
    QVERIFY2(kamailio->ok(), kamailio->error().c_str());
    bob = std::make_unique<Baresip>(); // "bob", answers automatically
    QVERIFY2(bob->ok(), bob->error().c_str());

    QApplication::setApplicationName("Vorlane");
    settingsPath = settingsFileInAppData();
    const QString& settings = settingsPath;
    {
        QFile f(settings);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QString(R"({"dialServer": "127.0.0.1:%1"})").arg(bob->sipPort()).toUtf8());
    }

    SipWorker::CoreFactory factory = SipWorker::defaultCoreFactory();
    auto makeHelper = factory.createAudioHelper;
    factory.createAudioHelper = [this, makeHelper] {
        AudioDeviceHelper* helper = makeHelper();
        audioHelper = helper;
        return helper;
    };
    fx = std::make_unique<WindowFixture>(settings, factory);
    QVERIFY(fx->ok());
    worker = fx->worker.get();
    stack = fx->stack;
    bar = fx->bar;
    dialog = fx->dialog;
    callPage = fx->callPage;
    dialPage = fx->dialPage;

    QString accountId;
    connect(worker, &SipWorker::accountAdded, this, [&](QString id) { accountId = id; });
    SipAccountConfig alice;
    alice.username = "alice";
    alice.password = "secret123";
    alice.displayName = "Alice";
    alice.server = "127.0.0.1:" + std::to_string(kamailio->port());
    alice.transport = "UDP";
    worker->addAccount(alice);
    QTRY_VERIFY_WITH_TIMEOUT(!accountId.isEmpty(), 10000);
    worker->registerAccount(accountId);
    QLabel* status = labelWithClass(dialPage, "accountStatusLabel");
    QTRY_COMPARE_WITH_TIMEOUT(status->property("accountStatus").toString(), QString("registered"),
                              10000);
    QCOMPARE(status->text(), "sip:alice@127.0.0.1:" + QString::number(kamailio->port()));
}

void TestWindowPeers::cleanupTestCase()
{
    fx.reset();
    bob.reset();
    kamailio.reset();
    pulse.reset();
}

void TestWindowPeers::init()
{
    scope = std::make_unique<QObject>();
}

void TestWindowPeers::cleanup()
{
    // Timers of a failed test must not fire into the next one, nor may its call live on.
    scope.reset();
    if (dialog->isVisible())
        dialog->reject();
    // Takes the same path as a press on the bar's own button, whichever page is in front.
    if (bar->isVisible())
        emit bar->hangupClicked();
    bob->hangup();
    waitIdle();
}

bool TestWindowPeers::ringtonePlaying()
{
    // The player belongs to the worker thread: ask there.
    bool playing = false;
    QMetaObject::invokeMethod(
        worker,
        [&] {
            AudioDeviceHelper* helper = audioHelper.load();
            playing = helper && helper->isSpeakerTestRunning();
        },
        Qt::BlockingQueuedConnection);
    return playing;
}

TestWindowPeers::PeerCall TestWindowPeers::peerCall(const std::string& user)
{
    PeerCall out;
    QMetaObject::invokeMethod(
        worker,
        [&] {
            for (int id = 0; id < PJSUA_MAX_CALLS; ++id) {
                pj::Call* call = pj::Call::lookup(id);
                if (!call)
                    continue;
                try {
                    const pj::CallInfo info = call->getInfo();
                    if (info.remoteUri.find("sip:" + user + "@") == std::string::npos ||
                        info.state == pj::PJSIP_INV_STATE_DISCONNECTED)
                        continue;
                    out.mediaStatus = info.media.empty() ? -1 : int(info.media[0].status);
                    out.rxLevel = int(call->getAudioMedia(0).getRxLevel());
                    out.txLevel = int(call->getAudioMedia(0).getTxLevel());
                    out.sent = call->getStreamStat(0).rtcp.txStat.pkt;
                } catch (const pj::Error&) {
                }
            }
        },
        Qt::BlockingQueuedConnection);
    return out;
}

QString TestWindowPeers::barName() const
{
    return bar->isVisible() ? bar->findChildren<QLabel*>()[0]->text() : QString();
}

// Idle means no call bar, a page other than the call page (index 5), and no ringtone. A failing
// check returns from this function and not from its caller, though the test is still marked as
// failed.
void TestWindowPeers::waitIdle()
{
    QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible() && stack->currentIndex() != 5, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!ringtonePlaying(), 5000);
}

void TestWindowPeers::outgoingCallAndHistory()
{
    // Snapshots, since earlier tests may have raised the counters: with one call already counted,
    // the wait below needs a second.
    const int established = bob->eventCount("CALL_ESTABLISHED");
    const int closed = bob->eventCount("CALL_CLOSED");
    dialPage->findChild<QLineEdit*>()->setText("bob");
    buttonWithText(dialPage, QString::fromUtf8("\u260F"))->click();

    QTRY_COMPARE_WITH_TIMEOUT(stack->currentIndex(), 5, 10000);
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->findChildren<QLabel*>()[0]->text(), QString::fromUtf8("bob 通话中"));
    QTRY_VERIFY_WITH_TIMEOUT(bob->eventCount("CALL_ESTABLISHED") > established, 10000);
    // The label reads 00:01 for one second, so it is polled right after the call is established.
    // Once it has moved on to 00:02 the comparison can no longer succeed.
    QTRY_COMPARE_WITH_TIMEOUT(bar->findChildren<QLabel*>()[1]->text(), QString("00:01"), 3000);

    buttonWithText(bar, QString::fromUtf8("挂断"))->click();
    // Checked without waiting: the window leaves the call page within the click, while the peer's
    // view of the hangup arrives later and is polled.
    QCOMPARE(stack->currentIndex(), 0);
    QVERIFY(!bar->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(bob->eventCount("CALL_CLOSED") > closed, 10000);

    // The finished call reaches the history page as a connected record.
    QWidget* historyPage = stack->widget(1);
    // The macro evaluates the lambda again at every poll, so labels created after the hangup are
    // found too.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (auto* l : historyPage->findChildren<QLabel*>())
                if (l->property("callStatus").toString() == "connected")
                    return true;
            return false;
        }(),
        10000);
    waitIdle();
}

void TestWindowPeers::setDialServer(uint16_t port)
{
    // Read-modify-write: the file also holds the core's accounts.
    QFile f(settingsPath);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    // Content that is not JSON parses to an empty object. Stopping here keeps such a result from
    // replacing the accounts with a lone dial server.
    QVERIFY(doc.contains("accounts"));
    doc["dialServer"] = QString("127.0.0.1:%1").arg(port);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(doc).toJson());
}

// Follows the level carol receives through loud, silent and loud again. The limits lie far apart:
// a level between 30 and 300 satisfies neither check, so noise near one limit cannot pass for the
// other state.
void TestWindowPeers::muteSilencesTheSignalAtThePeer()
{
    // A peer of its own, so that what it records is this call only; the dial server is read
    // at each call, so the change applies at once.
    vorlane::test::BaresipOptions carolOptions;
    carolOptions.user = "carol";
    Baresip carol(carolOptions);
    QVERIFY2(carol.ok(), carol.error().c_str());
    setDialServer(carol.sipPort());
    dialPage->findChild<QLineEdit*>()->setText("carol");
    buttonWithText(dialPage, QString::fromUtf8("\u260F"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(carol.eventCount("CALL_ESTABLISHED") > 0, 10000);

    // The capture tone arrives at the peer; muting silences it, unmuting brings it back.
    QTRY_VERIFY2_WITH_TIMEOUT(carol.receivedLevel() > 300,
                              qPrintable(QString::number(carol.receivedLevel())), 10000);
    // The pointer is kept for both clicks, because the button shows another glyph while muted and
    // a second search for the microphone would not find it.
    QPushButton* mute = buttonWithText(callPage, QString::fromUtf8("\U0001F3A4"));
    QVERIFY(mute);
    mute->click();
    QVERIFY(callPage->isMuted());
    QTRY_VERIFY2_WITH_TIMEOUT(carol.receivedLevel() < 30,
                              qPrintable(QString::number(carol.receivedLevel())), 10000);
    mute->click();
    QTRY_VERIFY2_WITH_TIMEOUT(carol.receivedLevel() > 300,
                              qPrintable(QString::number(carol.receivedLevel())), 10000);

    buttonWithText(callPage, QString::fromUtf8("\U0001F4DE"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(carol.eventCount("CALL_CLOSED") > 0, 10000);
    waitIdle();
    // carol ends with this function, so the file must stop naming her port.
    setDialServer(bob->sipPort());
}

// Enter in the number field dials; the proxy has no "nobody" and refuses the call, which the
// dial page's account line tells for a while before it shows the account again.
void TestWindowPeers::refusedCallToldOnTheDialPage()
{
    setDialServer(kamailio->port());
    QLabel* status = labelWithClass(dialPage, "accountStatusLabel");
    const QString accountLine = status->text();
    auto* edit = dialPage->findChild<QLineEdit*>();
    edit->setText("nobody");
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(edit->text(), QString());
    QCOMPARE(dialPage->lastDialed, QString("nobody"));
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString::fromUtf8("呼叫失败：404 Not Found"), 10000);
    QCOMPARE(status->property("accountStatus").toString(), QString("failed"));
    QCOMPARE(stack->currentIndex(), 0);
    // Then the account and its registration again.
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), accountLine, 15000);
    QCOMPARE(status->property("accountStatus").toString(), QString("registered"));
    waitIdle();
    setDialServer(bob->sipPort());
}

void TestWindowPeers::ringFromBob()
{
    QVERIFY(bob->dial("sip:alice@127.0.0.1:" + std::to_string(kamailio->port())));
}

void TestWindowPeers::incomingAnsweredWithRingtone()
{
    const int established = bob->eventCount("CALL_ESTABLISHED");
    const int closed = bob->eventCount("CALL_CLOSED");
    bool rangWhileShown = false;
    QString shownName;
    // Installed before bob dials, because the dialog runs its own event loop and the test body
    // does not continue until it closes.
    whenReady(scope.get(), [&] { return dialog->isVisible(); }, [&] {
        shownName = labelWithClass(dialog, "incomingName")->text();
        // The ringtone is awaited before the click, since answering silences it.
        rangWhileShown = QTest::qWaitFor([&] { return ringtonePlaying(); }, 5000);
        buttonWithText(dialog, QString::fromUtf8("接听"))->click();
    });
    ringFromBob();
    QTRY_COMPARE_WITH_TIMEOUT(stack->currentIndex(), 5, 15000);
    // Both captured values are set before the answer click, so they are settled once the call page
    // shows.
    QVERIFY(rangWhileShown);
    QVERIFY2(shownName.contains("bob"), qPrintable(shownName));
    QTRY_VERIFY_WITH_TIMEOUT(bob->eventCount("CALL_ESTABLISHED") > established, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!ringtonePlaying(), 5000);
    QVERIFY(bar->isVisible());

    buttonWithText(callPage, QString::fromUtf8("\U0001F4DE"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(bob->eventCount("CALL_CLOSED") > closed, 10000);
    waitIdle();
}

void TestWindowPeers::incomingDeclined()
{
    const int closed = bob->eventCount("CALL_CLOSED");
    // Marks where this call's messages begin; a 603 from an earlier call must not count.
    const size_t before = bob->messages().size();
    whenReady(scope.get(), [&] { return dialog->isVisible(); },
              [&] { buttonWithText(dialog, QString::fromUtf8("拒绝"))->click(); });
    ringFromBob();
    QTRY_VERIFY_WITH_TIMEOUT(bob->eventCount("CALL_CLOSED") > closed, 15000);
    QVERIFY(!dialog->isVisible());
    QVERIFY(stack->currentIndex() != 5);
    // 603 is SIP's "Decline". Looking for it in the close message tells a refusal by the user from
    // a call that ended for another reason, such as a timeout.
    bool saw603 = false;
    const auto messages = bob->messages();
    for (size_t i = before; i < messages.size(); ++i)
        if (messages[i].find("CALL_CLOSED") != std::string::npos &&
            messages[i].find("603") != std::string::npos)
            saw603 = true;
    QVERIFY2(saw603, messages.empty() ? "" : messages.back().c_str());
    waitIdle();
}

void TestWindowPeers::incomingGivenUpByTheCaller()
{
    const int closed = bob->eventCount("CALL_CLOSED");
    bool rang = false;
    whenReady(scope.get(), [&] { return dialog->isVisible(); }, [&] {
        // bob hangs up after the ringtone was heard or five seconds have passed, so the call is
        // given up while it is still unanswered.
        rang = QTest::qWaitFor([&] { return ringtonePlaying(); }, 5000);
        QVERIFY(bob->hangup());
    });
    ringFromBob();
    QTRY_VERIFY_WITH_TIMEOUT(bob->eventCount("CALL_CLOSED") > closed, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 5000); // closed by the call's end
    QVERIFY(rang);
    waitIdle();
}

// Call A to bob is up; carol calls and is answered: A goes on hold (bob stops sending) and
// hears nothing of the user: the microphone's tone reaches carol, while nothing is sent to bob.
// When carol's call ends, by carol or by our button, the window shows A again, takes it off
// hold, bob's tone reaches us again and ours reaches bob; carol giving up while ringing leaves
// A alone; A's hang-up ends A. (baresip stops recording at its first re-INVITE, so what goes to
// bob is read on our side: the packets sent and the level the bridge gives the call.)
void TestWindowPeers::secondCallHoldsTheFirst()
{
    vorlane::test::BaresipOptions carolOptions;
    carolOptions.user = "carol";
    Baresip carol(carolOptions);
    QVERIFY2(carol.ok(), carol.error().c_str());
    const std::string alice = "sip:alice@127.0.0.1:" + std::to_string(kamailio->port());
    const QString bobShown = QString::fromUtf8("bob 通话中");
    const int bobClosed = bob->eventCount("CALL_CLOSED");

    dialPage->findChild<QLineEdit*>()->setText("bob");
    buttonWithText(dialPage, QString::fromUtf8("\u260F"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(barName(), bobShown, 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(peerCall("bob").rxLevel > 5,
                              qPrintable(QString::number(peerCall("bob").rxLevel)), 10000);

    auto answerCarol = [&] {
        whenReady(scope.get(), [&] { return dialog->isVisible(); },
                  [&] { buttonWithText(dialog, QString::fromUtf8("接听"))->click(); });
        const int established = carol.eventCount("CALL_ESTABLISHED");
        const int offers = bob->eventCount("CALL_REMOTE_SDP");
        QVERIFY(carol.dial(alice));
        QTRY_VERIFY_WITH_TIMEOUT(carol.eventCount("CALL_ESTABLISHED") > established, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(barName().contains("carol"), 5000);
        // A is on hold: bob reports the re-INVITE and stops sending; held on our side.
        QTRY_VERIFY_WITH_TIMEOUT(bob->eventCount("CALL_REMOTE_SDP") > offers, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(peerCall("bob").mediaStatus, int(pj::PJSUA_CALL_MEDIA_LOCAL_HOLD),
                                  10000);
        QTRY_VERIFY2_WITH_TIMEOUT(peerCall("bob").rxLevel < 2,
                                  qPrintable(QString::number(peerCall("bob").rxLevel)), 10000);
        // The user's words go to carol only.
        QTRY_VERIFY2_WITH_TIMEOUT(carol.receivedLevel() > 300,
                                  qPrintable(QString::number(carol.receivedLevel())), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(peerCall("bob").txLevel < 2,
                                  qPrintable(QString::number(peerCall("bob").txLevel)), 10000);
        const long long sentHeld = peerCall("bob").sent;
        const long long carolSent = peerCall("carol").sent;
        QTRY_VERIFY_WITH_TIMEOUT(peerCall("carol").sent > carolSent + 50, 10000); // a second goes by
        QCOMPARE(peerCall("bob").sent, sentHeld);
        QVERIFY2(carol.receivedLevel() > 300, qPrintable(QString::number(carol.receivedLevel())));
    };
    int offers = 0;
    auto aBackAndHeard = [&] {
        QTRY_COMPARE_WITH_TIMEOUT(barName(), bobShown, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(bob->eventCount("CALL_REMOTE_SDP") > offers, 10000);
        QCOMPARE(stack->currentIndex(), 5);
        QTRY_COMPARE_WITH_TIMEOUT(peerCall("bob").mediaStatus, int(pj::PJSUA_CALL_MEDIA_ACTIVE), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(peerCall("bob").rxLevel > 5,
                                  qPrintable(QString::number(peerCall("bob").rxLevel)), 10000);
        // The microphone's tone goes to bob again.
        const long long sent = peerCall("bob").sent;
        QTRY_VERIFY_WITH_TIMEOUT(peerCall("bob").sent > sent + 50, 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(peerCall("bob").txLevel > 20,
                                  qPrintable(QString::number(peerCall("bob").txLevel)), 10000);
    };

    // Before carol: the microphone's tone goes to bob.
    QTRY_VERIFY2_WITH_TIMEOUT(peerCall("bob").txLevel > 20,
                              qPrintable(QString::number(peerCall("bob").txLevel)), 10000);

    // Carol's call ended by carol.
    answerCarol();
    offers = bob->eventCount("CALL_REMOTE_SDP");
    int carolClosed = carol.eventCount("CALL_CLOSED");
    QVERIFY(carol.hangup());
    QTRY_VERIFY_WITH_TIMEOUT(carol.eventCount("CALL_CLOSED") > carolClosed, 10000);
    aBackAndHeard();

    // Carol's call ended by our hang-up button.
    answerCarol();
    offers = bob->eventCount("CALL_REMOTE_SDP");
    carolClosed = carol.eventCount("CALL_CLOSED");
    buttonWithText(callPage, QString::fromUtf8("\U0001F4DE"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(carol.eventCount("CALL_CLOSED") > carolClosed, 10000);
    aBackAndHeard();

    // Carol gives up while ringing: the dialog closes, A stays shown and heard.
    carolClosed = carol.eventCount("CALL_CLOSED");
    whenReady(scope.get(), [&] { return dialog->isVisible(); }, [&] { carol.hangup(); });
    QVERIFY(carol.dial(alice));
    QTRY_VERIFY_WITH_TIMEOUT(carol.eventCount("CALL_CLOSED") > carolClosed, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 5000);
    QCOMPARE(barName(), bobShown);
    QCOMPARE(stack->currentIndex(), 5);
    QCOMPARE(peerCall("bob").mediaStatus, int(pj::PJSUA_CALL_MEDIA_ACTIVE));
    QTRY_VERIFY_WITH_TIMEOUT(peerCall("bob").rxLevel > 5, 5000);

    // A's own hang-up ends A.
    buttonWithText(callPage, QString::fromUtf8("\U0001F4DE"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(bob->eventCount("CALL_CLOSED") > bobClosed, 10000);
    waitIdle();
}

VORLANE_QTEST_MAIN(TestWindowPeers)
#include "test_window_peers.moc"
