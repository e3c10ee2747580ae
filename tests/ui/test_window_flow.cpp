// The window's call flow with the real worker over a fake SIP core: what is shown and what
// reaches the core when calls start, ring, are answered, declined, hung up or end.

#include "CallPage.h"
#include "DialPage.h"
#include "FakeSipService.h"
#include "HistoryPage.h"
#include "IncomingCallDialog.h"
#include "MainWindow.h"
#include "MiniCallBar.h"
#include "QtTestEnv.h"
#include "Sidebar.h"
#include "SipWorker.h"
#include "WindowFixture.h"
#include "WindowTestLook.h"
#include "WorkerBarrier.h"

#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

enum Start { Outgoing, Incoming };
enum Action {
    HangupOnCallPage,     // in call: the call page's hang-up button
    HangupOnCallBar,      // in call, history page shown: "挂断" on the call bar
    RemoteEndsElsewhere,  // in call, history page shown: the peer hangs up
    MuteTwiceThenHangup,  // in call: mute, unmute, mute, hang up
    OtherCallEnds,        // in call: "DISCONNECTED" of an unrelated call
    MutedThenIncomingDeclined, // in call and muted: a call comes in and is declined
    Answer,               // ringing: "接听"
    Decline,              // ringing: "拒绝"
    CallerGivesUp,        // ringing: the caller cancels
    Escape,               // ringing: the dialog's close key
    SecondIncomingAnswer, // ringing: a second call comes in, then "接听" for the first
    SecondAnsweredPeerEnds,   // in call: a second call answered, its peer ends it, then ours
    SecondAnsweredOurHangup,  // in call: a second call answered and hung up on the call page
    SecondAnsweredFirstLater, // calling: a second call answered before the first connects
};

// Runs steps one after the other from a timer, so they also run inside the dialog's modal loop.
class Driver : public QObject {
public:
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    explicit Driver(std::vector<Step> steps) : steps(std::move(steps))
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            if (next < this->steps.size() && this->steps[next].ready()) {
                auto act = this->steps[next++].act;
                act();
            }
        });
        timer.start(5);
    }
    bool finished() const { return next == steps.size(); }
    size_t position() const { return next; }

private:
    std::vector<Step> steps;
    size_t next = 0;
    QTimer timer;
};

} // namespace

class TestWindowFlow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void callFlow_data();
    void callFlow();
    void dialUri_data();
    void dialUri();
    void callEndToldOnTheDialPage_data();
    void callEndToldOnTheDialPage();
    void readableAtMinimumSize();
    void startupRequestsAndHistory();
    void windowBackgroundsLeaveChildrenAlone();

private:
    std::vector<std::string> callOps() const;

    FakeSipService* fake = nullptr;          // owned by the worker's factory
    std::unique_ptr<WindowFixture> fx;
    SipWorker* worker = nullptr;
    MainWindow* window = nullptr;
    QStackedWidget* stack = nullptr;
    MiniCallBar* bar = nullptr;
    IncomingCallDialog* dialog = nullptr;
    CallPage* callPage = nullptr;
    QString settingsPath;
};

void TestWindowFlow::initTestCase()
{
    applyApplicationLook();
    QApplication::setApplicationName("Vorlane");
    settingsPath = settingsFileInAppData();
    QFile f(settingsPath);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(R"({"dialServer": "127.0.0.1:5099"})");
}

void TestWindowFlow::init()
{
    fake = new FakeSipService;
    fx = std::make_unique<WindowFixture>(settingsPath, fake->factory());
    QVERIFY(fx->ok());
    worker = fx->worker.get();
    window = fx->window.get();
    stack = fx->stack;
    bar = fx->bar;
    dialog = fx->dialog;
    callPage = fx->callPage;
}

void TestWindowFlow::cleanup()
{
    fx.reset(); // shuts the worker down and frees the fake
    fake = nullptr;
}

std::vector<std::string> TestWindowFlow::callOps() const
{
    std::vector<std::string> out;
    for (const std::string& op : fake->operations())
        for (const char* prefix : {"makeCall", "answerCall", "hangupCall", "muteCall", "holdCall",
                                   "unholdCall"})
            if (op.rfind(prefix, 0) == 0)
                out.push_back(op);
    return out;
}

void TestWindowFlow::callFlow_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("finalPage");
    QTest::addColumn<bool>("barVisible");
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<QString>("shownName"); // on the call bar and the call page, when shown

    const QString dial = "makeCall sip:bob@127.0.0.1:5099";
    QTest::newRow("outgoing, hung up on the call page")
        << int(Outgoing) << int(HangupOnCallPage) << 0 << false << QStringList{dial, "hangupCall 0"}
        << "";
    QTest::newRow("outgoing, hung up from the call bar on another page")
        << int(Outgoing) << int(HangupOnCallBar) << 1 << false << QStringList{dial, "hangupCall 0"}
        << "";
    QTest::newRow("outgoing, peer ends while another page shows")
        << int(Outgoing) << int(RemoteEndsElsewhere) << 1 << false << QStringList{dial} << "";
    QTest::newRow("outgoing, mute really mutes")
        << int(Outgoing) << int(MuteTwiceThenHangup) << 0 << false
        << QStringList{dial, "muteCall 0 on", "muteCall 0 off", "muteCall 0 on", "hangupCall 0",
                       "muteCall 0 off"}
        << "";
    // The end of a call that is not shown changes nothing on screen.
    QTest::newRow("outgoing, another call disconnects")
        << int(Outgoing) << int(OtherCallEnds) << 5 << true << QStringList{dial} << "bob";
    // Declining a second call leaves the first shown, and still muted.
    QTest::newRow("in call, muted, second call declined")
        << int(Outgoing) << int(MutedThenIncomingDeclined) << 5 << true
        << QStringList{dial, "muteCall 0 on", "hangupCall 7"} << "bob";
    QTest::newRow("incoming, answered")
        << int(Incoming) << int(Answer) << 5 << true << QStringList{"answerCall 7"} << "Carol";
    QTest::newRow("incoming, declined")
        << int(Incoming) << int(Decline) << 0 << false << QStringList{"hangupCall 7"} << "";
    QTest::newRow("incoming, caller gives up")
        << int(Incoming) << int(CallerGivesUp) << 0 << false << QStringList{} << "";
    QTest::newRow("incoming, Esc")
        << int(Incoming) << int(Escape) << 0 << false << QStringList{"hangupCall 7"} << "";
    QTest::newRow("incoming, second call during the dialog")
        << int(Incoming) << int(SecondIncomingAnswer) << 5 << true
        << QStringList{"hangupCall 8", "answerCall 7"} << "Carol";
    // A second call answered puts the first on hold (and mutes it, in case its peer refuses the
    // hold) first; when the second ends, the first is shown again with its own clock, taken off
    // hold and unmuted, and its hang-up ends it.
    QTest::newRow("in call, second answered, its peer ends it, then ours")
        << int(Outgoing) << int(SecondAnsweredPeerEnds) << 0 << false
        << QStringList{dial, "holdCall 0", "muteCall 0 on", "answerCall 7", "unholdCall 0",
                       "muteCall 0 off", "hangupCall 0"}
        << "";
    QTest::newRow("in call, second answered and hung up by us")
        << int(Outgoing) << int(SecondAnsweredOurHangup) << 5 << true
        << QStringList{dial, "holdCall 0", "muteCall 0 on", "answerCall 7", "hangupCall 7",
                       "unholdCall 0", "muteCall 0 off"}
        << "bob";
    // A call that connects while another is shown goes on hold at once.
    QTest::newRow("calling, second answered before the first connects")
        << int(Outgoing) << int(SecondAnsweredFirstLater) << 5 << true
        << QStringList{dial, "answerCall 7", "holdCall 0", "muteCall 0 on"} << "Carol";
}

void TestWindowFlow::callFlow()
{
    QFETCH(int, start);
    QFETCH(int, action);
    QFETCH(int, finalPage);
    QFETCH(bool, barVisible);
    QFETCH(QStringList, ops);
    QFETCH(QString, shownName);

    auto* dialPage = window->findChild<DialPage*>();
    auto* sidebar = window->findChild<Sidebar*>();
    auto sidebarButton = [&](int i) { return sidebar->layout()->itemAt(i)->widget(); };
    auto disconnect = [&](int id) {
        fake->listener()->onCallState("acc-1", id, "DISCONNECTED");
    };
    auto ringing = [&] { return dialog->isVisible(); };
    QElapsedTimer sinceStart;
    sinceStart.start();
    auto barName = [&] {
        const QString text = bar->isVisible() ? bar->findChildren<QLabel*>()[0]->text() : QString();
        return text.section(' ', 0, 0);
    };
    auto barClock = [&] { return bar->findChildren<QLabel*>()[1]->text(); };
    auto callPageName = [&] {
        for (auto* l : callPage->findChildren<QLabel*>())
            if (l->styleSheet().contains("font-size:24px"))
                return l->text();
        return QString("<no name label>");
    };
    auto inCall = [&] { return stack->currentIndex() == 5 && bar->isVisible(); };
    QPushButton* mute = buttonWithText(callPage, QString::fromUtf8("\U0001F3A4"));
    QVERIFY(mute);

    std::vector<Driver::Step> steps;
    auto add = [&](std::function<bool()> ready, std::function<void()> act) {
        steps.push_back({std::move(ready), std::move(act)});
    };
    auto always = [] { return true; };

    if (start == Outgoing) {
        add(always, [&] {
            dialPage->findChild<QLineEdit*>()->setText("bob");
            buttonWithText(dialPage, QString::fromUtf8("\u260F"))->click();
        });
        add(inCall, [] {});
    } else {
        add(always, [&] {
            fake->listener()->onIncomingCall("acc-1", 7, "sip:carol@127.0.0.1", "Carol", "");
        });
        add(ringing, [] {});
    }

    switch (action) {
    case HangupOnCallPage:
        add(always, [&] { buttonWithText(callPage, QString::fromUtf8("\U0001F4DE"))->click(); });
        add(always, [&] { disconnect(0); });
        break;
    case HangupOnCallBar:
        add(always, [&] { QTest::mousePress(sidebarButton(1), Qt::LeftButton); });
        add(always, [&] { buttonWithText(bar, QString::fromUtf8("挂断"))->click(); });
        add(always, [&] { disconnect(0); });
        break;
    case RemoteEndsElsewhere:
        add(always, [&] { QTest::mousePress(sidebarButton(1), Qt::LeftButton); });
        add(always, [&] { disconnect(0); });
        break;
    case MuteTwiceThenHangup:
        add(always, [&] { mute->click(); });
        add(always, [&] { mute->click(); });
        add(always, [&] { mute->click(); });
        add([&] { return callPage->isMuted(); }, [&] { emit callPage->hangupRequested(); });
        add(always, [&] { disconnect(0); });
        break;
    case OtherCallEnds:
        add(always, [&] { disconnect(99); });
        break;
    case MutedThenIncomingDeclined:
        add(always, [&] { mute->click(); });
        add(always, [&] {
            fake->listener()->onIncomingCall("acc-1", 7, "sip:carol@127.0.0.1", "Carol", "");
        });
        add(ringing, [&] { buttonWithText(dialog, QString::fromUtf8("拒绝"))->click(); });
        add([&] { return !ringing(); }, [&] {
            QVERIFY(callPage->isMuted());
            disconnect(7);
        });
        break;
    case SecondAnsweredPeerEnds:
    case SecondAnsweredOurHangup:
    case SecondAnsweredFirstLater:
        if (action != SecondAnsweredFirstLater)
            add(always, [&] { fake->listener()->onCallState("acc-1", 0, "CONNECTED"); });
        // Long enough that the first call's clock reads another second than the second's.
        add([&] { return sinceStart.elapsed() > 1200; }, [&] {
            fake->listener()->onIncomingCall("acc-1", 7, "sip:carol@127.0.0.1", "Carol", "");
        });
        add(ringing, [&] { buttonWithText(dialog, QString::fromUtf8("接听"))->click(); });
        add([&] { return !ringing() && barName() == "Carol"; }, [&] {
            if (action == SecondAnsweredPeerEnds)
                disconnect(7);
            else if (action == SecondAnsweredOurHangup)
                buttonWithText(callPage, QString::fromUtf8("\U0001F4DE"))->click();
            else
                fake->listener()->onCallState("acc-1", 0, "CONNECTED");
        });
        if (action == SecondAnsweredFirstLater)
            break;
        add([&] { return barName() == "bob"; }, [&] {
            // The first call's own clock, from its start, at once.
            QVERIFY2(barClock() >= QString("00:01"), qPrintable(barClock()));
            QCOMPARE(callPageName(), QString("bob"));
            QCOMPARE(stack->currentIndex(), 5);
            if (action == SecondAnsweredOurHangup)
                disconnect(7); // the ended call's report changes nothing
        });
        if (action == SecondAnsweredPeerEnds) {
            add([&] { return fake->sawOperation("unholdCall 0"); },
                [&] { buttonWithText(callPage, QString::fromUtf8("\U0001F4DE"))->click(); });
            add(always, [&] { disconnect(0); });
        }
        break;
    case Answer:
        add(always, [&] { buttonWithText(dialog, QString::fromUtf8("接听"))->click(); });
        break;
    case Decline:
        add(always, [&] { buttonWithText(dialog, QString::fromUtf8("拒绝"))->click(); });
        add([&] { return !ringing(); }, [&] { disconnect(7); });
        break;
    case CallerGivesUp:
        add(always, [&] { disconnect(7); });
        break;
    case Escape:
        add(always, [&] { QTest::keyClick(dialog, Qt::Key_Escape); });
        // Closed, but the display resets only once the call's "DISCONNECTED" arrives.
        add([&] { return !ringing() && fake->sawOperation("hangupCall 7"); },
            [&] { disconnect(7); });
        break;
    case SecondIncomingAnswer:
        add(always, [&] {
            fake->listener()->onIncomingCall("acc-1", 8, "sip:dave@127.0.0.1", "Dave", "");
        });
        add([&] { return fake->sawOperation("hangupCall 8"); }, [&] { disconnect(8); });
        add(always, [&] {
            QTimer::singleShot(100, this, [&] {
                // The declined newcomer's end leaves the ringing call alone.
                QVERIFY(ringing());
                QCOMPARE(labelText(dialog, "incomingName"), "Carol");
                buttonWithText(dialog, QString::fromUtf8("接听"))->click();
            });
        });
        break;
    }

    Driver driver(std::move(steps));
    QTRY_VERIFY2_WITH_TIMEOUT(driver.finished(), qPrintable(QString("stuck at step %1")
                                                            .arg(driver.position())), 10000);
    QVERIFY(workerBarrier(*worker)); // late tasks and their signals are in

    QVERIFY(!dialog->isVisible());
    QTRY_COMPARE(stack->currentIndex(), finalPage);
    QCOMPARE(bar->isVisible(), barVisible);
    QStringList seen;
    for (const std::string& op : callOps())
        seen << QString::fromStdString(op);
    QCOMPARE(seen, ops);

    if (barVisible) {
        QCOMPARE(bar->findChildren<QLabel*>()[0]->text(), shownName + QString::fromUtf8(" 通话中"));
        QCOMPARE(callPageName(), shownName);
    }
    if (start == Incoming && barVisible) {
        // The clock runs from the answer: it leaves 00:00 and ticks in whole seconds (a loaded
        // machine may show a later second by the time it is read).
        QLabel* clock = bar->findChildren<QLabel*>()[1];
        QTRY_VERIFY_WITH_TIMEOUT(clock->text() != QString("00:00")
                                     && QRegularExpression("^\\d\\d:\\d\\d$").match(clock->text()).hasMatch(),
                                 3000);
    }
}

void TestWindowFlow::dialUri_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("op");
    QTest::newRow("digits") << "1001" << "makeCall sip:1001@127.0.0.1:5099";
    QTest::newRow("spaces kept") << " 12 " << "makeCall sip: 12 @127.0.0.1:5099";
    QTest::newRow("at sign passed on") << "bob@10.1.1.1"
                                       << "makeCall sip:bob@10.1.1.1@127.0.0.1:5099";
    QTest::newRow("empty sends nothing") << "" << "";
}

void TestWindowFlow::dialUri()
{
    QFETCH(QString, typed);
    QFETCH(QString, op);
    auto* dialPage = window->findChild<DialPage*>();
    auto* edit = dialPage->findChild<QLineEdit*>();
    dialPage->lastDialed = "earlier";
    edit->setText(typed);
    buttonWithText(dialPage, QString::fromUtf8("\u260F"))->click();
    if (op.isEmpty()) {
        QVERIFY(workerBarrier(*worker));
        QVERIFY(callOps().empty());
        QCOMPARE(dialPage->lastDialed, "earlier");
        return;
    }
    QTRY_VERIFY(fake->sawOperation(op.toStdString()));
    QCOMPARE(edit->text(), "");
    QCOMPARE(dialPage->lastDialed, typed);
    // The call page and the bar show what was typed.
    QTRY_COMPARE(stack->currentIndex(), 5);
    QCOMPARE(bar->findChildren<QLabel*>()[0]->text(), typed + QString::fromUtf8(" 通话中"));
}

// Only an outgoing call that ends unconnected with a refusal, and was not hung up here, is
// told on the dial page's account line.
void TestWindowFlow::callEndToldOnTheDialPage_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<bool>("hangUpHere");
    QTest::addColumn<QString>("told");
    QTest::newRow("busy") << 486 << "Busy Here" << false << false
                          << QString::fromUtf8("呼叫失败：486 Busy Here");
    QTest::newRow("no answer") << 408 << "Request Timeout" << false << false
                               << QString::fromUtf8("呼叫失败：408 Request Timeout");
    QTest::newRow("given up here") << 487 << "Request Terminated" << false << true << QString();
    QTest::newRow("talked, then ended") << 200 << "Normal call clearing" << true << false
                                        << QString();
}

void TestWindowFlow::callEndToldOnTheDialPage()
{
    QFETCH(int, code);
    QFETCH(QString, reason);
    QFETCH(bool, connect);
    QFETCH(bool, hangUpHere);
    QFETCH(QString, told);
    auto* dialPage = window->findChild<DialPage*>();
    QLabel* line = labelWithClass(dialPage, "accountStatusLabel");
    const QString before = line->text();
    fake->nextCallId = 3;
    auto* edit = dialPage->findChild<QLineEdit*>();
    edit->setText("1001");
    QTest::keyClick(edit, Qt::Key_Enter); // the keypad's Enter dials too
    QTRY_COMPARE(stack->currentIndex(), 5);
    if (connect)
        fake->listener()->onCallState("acc-1", 3, "CONNECTED");
    if (hangUpHere) {
        buttonWithText(callPage, QString::fromUtf8("\U0001F4DE"))->click();
        QVERIFY(workerBarrier(*worker)); // the hang-up has reached the core
    }
    fake->listener()->onCallEnded("acc-1", 3, code, reason.toStdString());
    fake->listener()->onCallState("acc-1", 3, "DISCONNECTED");
    QTRY_COMPARE(stack->currentIndex(), 0);
    QVERIFY(workerBarrier(*worker));
    QCOMPARE(line->text(), told.isEmpty() ? before : told);
    QCOMPARE(line->property("accountStatus").toString(),
             told.isEmpty() ? QString("unregistered") : QString("failed"));
    if (!told.isEmpty()) {
        // The next call puts the account line back at once.
        edit->setText("1002");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(line->text(), before);
    }
}

// At the window's minimum size the settings and about pages keep every control at its full
// height and the STUN list whole, and the history table gives the time what it needs and the number and
// the account the rest, so that a row of ordinary length shows whole.
void TestWindowFlow::readableAtMinimumSize()
{
    window->resize(window->minimumSize());
    QCOMPARE(window->size(), QSize(800, 560));

    stack->setCurrentIndex(3);
    QWidget* settings = stack->currentWidget();
    QVERIFY(QTest::qWaitFor([&] { return settings->isVisible(); }));
    const auto controls = settings->findChildren<QWidget*>();
    int checked = 0;
    for (QWidget* w : controls) {
        if (!qobject_cast<QPushButton*>(w) && !qobject_cast<QLineEdit*>(w) &&
            !qobject_cast<QComboBox*>(w))
            continue;
        ++checked;
        QVERIFY2(w->height() >= w->sizeHint().height(),
                 qPrintable(QString("%1 %2 < %3").arg(w->metaObject()->className())
                                .arg(w->height()).arg(w->sizeHint().height())));
        if (auto* b = qobject_cast<QPushButton*>(w))
            QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            // Padding 12 and a border of 1 on each side.
            const int room = e->width() - 26;
            QVERIFY2(room >= e->fontMetrics().horizontalAdvance(e->text()),
                     qPrintable(QString("%1 px for %2").arg(room).arg(e->text())));
        }
    }
    QCOMPARE(checked, 5); // two device lists, two test buttons, the STUN field

    // The about page's logo, texts and buttons keep their heights too.
    stack->setCurrentIndex(4);
    QWidget* about = stack->currentWidget();
    QVERIFY(QTest::qWaitFor([&] { return about->isVisible(); }));
    for (QWidget* w : about->findChildren<QWidget*>()) {
        if (qobject_cast<QLabel*>(w) || qobject_cast<QPushButton*>(w))
            QVERIFY2(w->height() >= w->sizeHint().height(),
                     qPrintable(w->property("text").toString()));
    }

    CallRecord record;
    record.recordId = "rec_1";
    record.remoteUri = "sip:1001@10.0.0.1";
    record.direction = "outgoing";
    record.accountUri = "sip:alice@10.0.0.1";
    record.status = "connected";
    record.duration = 754;
    record.startTime = QDateTime::currentSecsSinceEpoch() - 86400; // "昨天 HH:mm"
    auto* history = window->findChild<HistoryPage*>();
    history->setRecords({record});
    stack->setCurrentIndex(1);
    QVERIFY(QTest::qWaitFor([&] { return history->isVisible(); }));
    auto* table = history->findChild<QTableWidget*>();
    QHeaderView* header = table->horizontalHeader();
    auto contentWidth = [table](int c) {
        return static_cast<QAbstractItemView*>(table)->sizeHintForColumn(c);
    };
    for (int c = 0; c < table->columnCount(); ++c) {
        const int width = table->columnWidth(c);
        QVERIFY2(width >= header->sectionSizeHint(c), qPrintable(QString("header %1").arg(c)));
        if (QWidget* cell = table->cellWidget(0, c))
            QVERIFY2(width >= cell->sizeHint().width(), qPrintable(QString("cell %1").arg(c)));
        else
            QVERIFY2(width >= contentWidth(c),
                     qPrintable(QString("column %1: %2 < %3").arg(c).arg(width).arg(contentWidth(c))));
    }
    // The time keeps no room to spare that the number could use.
    QVERIFY(table->columnWidth(4) <= qMax(contentWidth(4), header->sectionSizeHint(4)));
    QCOMPARE(table->item(0, 1)->toolTip(), QString("1001@10.0.0.1"));
}

void TestWindowFlow::startupRequestsAndHistory()
{
    // The window asks for accounts and history behind the initialisation; an account added
    // later shows on the dial page with its registration state.
    QTRY_VERIFY(fake->sawOperation("getAllAccounts"));
    SipAccountConfig cfg;
    cfg.username = "alice";
    cfg.server = "127.0.0.1";
    worker->addAccount(cfg);
    auto* dialPage = window->findChild<DialPage*>();
    QTRY_COMPARE(labelText(dialPage, "accountStatusLabel"), QString("sip:alice@127.0.0.1"));
}

void TestWindowFlow::windowBackgroundsLeaveChildrenAlone()
{
    // The window's dark background is scoped to the central widget and the page stack: the
    // dial page's card keeps its own colour, the margins around it show the page colour.
    auto* dialPage = window->findChild<DialPage*>();
    QWidget* card = nullptr;
    for (auto* w : dialPage->findChildren<QWidget*>())
        if (w->property("cssClass").toString() == "card")
            card = w;
    QVERIFY(card);
    QTest::qWait(50);
    const QImage shot = window->grab().toImage();
    const QPoint inCard = card->mapTo(window, QPoint(12, card->height() - 12));
    const QPoint margin = dialPage->mapTo(window, QPoint(8, dialPage->height() / 2));
    const QPoint sidebarFoot(30, window->height() - 60);
    QVERIFY2(colourClose(shot.pixelColor(inCard), QColor("#334155"), 3),
             qPrintable(shot.pixelColor(inCard).name()));
    QVERIFY2(colourClose(shot.pixelColor(margin), QColor("#0f172a"), 3),
             qPrintable(shot.pixelColor(margin).name()));
    QVERIFY2(colourClose(shot.pixelColor(sidebarFoot), QColor("#1a1f2e"), 3),
             qPrintable(shot.pixelColor(sidebarFoot).name()));
}

VORLANE_QTEST_MAIN(TestWindowFlow)
#include "test_window_flow.moc"
