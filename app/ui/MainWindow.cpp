/*
 * Builds the window's widget tree and links the worker's signals to the pages, the call bar and
 * the incoming-call dialog. Calls enter through callStarted or onIncomingCall and both routes end
 * in startCallDisplay; a hang-up in the interface or a "DISCONNECTED" from the worker leads to
 * endCallDisplay. The two share currentCallId, where -1 stands for no call. Account and history
 * data take a round trip: a change signal triggers a request, and the worker's ready signal fills
 * the pages.
 */
#include "MainWindow.h"

#include "AboutPage.h"
#include "AccountsPage.h"
#include "CallPage.h"
#include "DialPage.h"
#include "HistoryPage.h"
#include "IncomingCallDialog.h"
#include "MiniCallBar.h"
#include "SettingsPage.h"
#include "Sidebar.h"
#include "SipWorker.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The position callPage gets in setupUi as the sixth widget added, counting from 0. Adding or
// moving a page before it means changing this number too.
constexpr int kCallPageIndex = 5;
}

// The order matters: setupUi creates the widgets that the style lines and connectWorker
// dereference, and the requests come last so that the signals bringing their results already have
// receivers.
MainWindow::MainWindow(SipWorker* worker, QWidget* parent) : QMainWindow(parent), worker(worker)
{
    setWindowTitle("Vorlane");
    setMinimumSize(800, 560);
    setupUi();
    // Scoped to the two widgets themselves: an unscoped rule would paint every child and
    // override the application's sheet.
    centralWidget()->setObjectName("centralWidget");
    centralWidget()->setStyleSheet("QWidget#centralWidget{background:#0f172a;}");
    stack->setObjectName("pageStack");
    stack->setStyleSheet("QStackedWidget#pageStack{background:#0f172a;}");
    connectWorker();
    worker->requestAllAccounts();
    worker->requestCallHistory();
}

QString MainWindow::durationText(qint64 elapsedMs)
{
    // Whole seconds only, the rest is cut off: 125999 ms gives 125 s, so 2 minutes and 125 - 120 =
    // 5 seconds, "02:05".
    const qint64 s = elapsedMs / 1000;
    const qint64 minutes = s / 60;
    const qint64 seconds = s - minutes * 60;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

void MainWindow::setupUi()
{
    auto* central = new QWidget;
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);

    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);

    sidebar = new Sidebar;
    rowLayout->addWidget(sidebar);

    stack = new QStackedWidget;
    dialPage = new DialPage(worker, nullptr);
    historyPage = new HistoryPage(worker, nullptr);
    accountsPage = new AccountsPage(worker, nullptr);
    settingsPage = new SettingsPage(worker, nullptr);
    aboutPage = new AboutPage(nullptr);
    callPage = new CallPage(worker, nullptr);
    // The order of these calls sets the page indices, which must match the order of the sidebar's
    // entries (0 to 4). The stack also takes ownership of the pages, created without a parent.
    stack->addWidget(dialPage);
    stack->addWidget(historyPage);
    stack->addWidget(accountsPage);
    stack->addWidget(settingsPage);
    stack->addWidget(aboutPage);
    stack->addWidget(callPage);

    rowLayout->addWidget(stack);
    centralLayout->addWidget(row);
    miniCallBar = new MiniCallBar;
    centralLayout->addWidget(miniCallBar);

    setCentralWidget(central);

    connect(sidebar, &Sidebar::pageSelected, stack, &QStackedWidget::setCurrentIndex);

    incomingDialog = new IncomingCallDialog(this);

    durationTimer = new QTimer(this);
    // The time is read from callClock instead of counting ticks, so a late or skipped tick does
    // not make the display drift.
    connect(durationTimer, &QTimer::timeout, this, [this] {
        const QString text = durationText(callClock.elapsed());
        callPage->setDuration(text);
        miniCallBar->setDuration(text);
    });
}

void MainWindow::connectWorker()
{
    connect(worker, &SipWorker::incomingCall, this, &MainWindow::onIncomingCall);

    connect(worker, &SipWorker::callStarted, this, [this](int callId) {
        declinedWhileRinging.remove(callId); // a reused id belongs to a new call
        // The name is the number last sent from the dial pad, whichever page placed the call.
        startCallDisplay(callId, dialPage->lastDialed);
    });

    connect(worker, &SipWorker::callStateChanged, this,
            [this](const QString&, int callId, const QString& state) {
                if (state != QLatin1String("DISCONNECTED"))
                    return;
                // remove() is true only for a marked id, so this both recognises the declined
                // newcomer and uses up its mark.
                if (declinedWhileRinging.remove(callId))
                    return;
                worker->stopRingtone();
                // reject() ends the dialog's modal run, after which onIncomingCall continues
                // behind its showIncoming call.
                if (incomingDialog->isVisible())
                    incomingDialog->reject();
                endCallDisplay();
            });

    auto onHangup = [this] {
        // The id has to be passed on first, because endCallDisplay sets currentCallId to -1.
        worker->hangupCall(currentCallId);
        endCallDisplay();
    };
    connect(miniCallBar, &MiniCallBar::hangupClicked, this, onHangup);
    connect(callPage, &CallPage::hangupRequested, this, onHangup);
    connect(incomingDialog, &IncomingCallDialog::declined, this, onHangup);

    connect(worker, &SipWorker::allAccountsReady, dialPage, &DialPage::setAccounts);
    connect(worker, &SipWorker::allAccountsReady, accountsPage, &AccountsPage::setAccounts);
    connect(worker, &SipWorker::defaultAccountIdReady, dialPage,
            &DialPage::onDefaultAccountChanged);
    connect(worker, &SipWorker::defaultAccountChanged, dialPage,
            &DialPage::onDefaultAccountChanged);
    connect(worker, &SipWorker::registrationStateChanged, dialPage,
            &DialPage::onRegistrationStateChanged);

    // Reloads the whole list after a change; allAccountsReady then updates the dial pad and the
    // accounts page together.
    auto onAccountsChanged = [this] { worker->requestAllAccounts(); };
    connect(worker, &SipWorker::accountAddedEvent, this, onAccountsChanged);
    connect(worker, &SipWorker::accountRemovedEvent, this, onAccountsChanged);
    connect(worker, &SipWorker::accountUpdatedEvent, this, onAccountsChanged);
    connect(worker, &SipWorker::defaultAccountChanged, this, onAccountsChanged);

    connect(worker, &SipWorker::callHistoryChanged, this,
            [this] { worker->requestCallHistory(); });
    connect(worker, &SipWorker::callHistoryReady, this,
            [this](const QList<CallRecord>& records) { historyPage->setRecords(records); });
}

// Blocks in showIncoming while the dialog's own event loop runs, so the other handlers here, and
// this one again for a second call, can run before it returns. That is why currentCallId is
// compared again afterwards.
void MainWindow::onIncomingCall(const QString& accountId, int callId, const QString& remoteUri,
                                const QString& displayName, const QString& /*answerMode*/)
{
    declinedWhileRinging.remove(callId); // a reused id belongs to a new call
    if (incomingDialog->isVisible()) {
        // The dialog is already in its modal run for another call and cannot show a second
        // one: decline the newcomer and leave the ringing call as it is.
        declinedWhileRinging.insert(callId);
        // The mark is set before this call so that it is in place whenever the "DISCONNECTED"
        // arrives.
        worker->hangupCall(callId);
        return;
    }

    // Set before the dialog opens, since declining hangs up whatever currentCallId holds.
    currentCallId = callId;
    currentPeer = displayName.isEmpty() ? remoteUri : displayName;
    worker->startRingtone();
    incomingDialog->showIncoming(currentPeer, accountId);
    worker->stopRingtone();

    // If the call was declined by signal or ended remotely meanwhile, endCallDisplay has already
    // set currentCallId to -1; the else branch is then skipped and no second hang-up is sent.
    if (incomingDialog->result() == QDialog::Accepted) {
        worker->answerCall(callId);
        startCallDisplay(callId, currentPeer);
    } else if (currentCallId == callId) {
        // Closed with its close key: hang up here; the display resets on "DISCONNECTED".
        worker->hangupCall(callId);
    }
}

void MainWindow::startCallDisplay(int callId, const QString& name)
{
    currentCallId = callId;
    callPage->setCallId(callId);
    callPage->setRemoteName(name);
    stack->setCurrentIndex(kCallPageIndex);
    callClock.restart();
    durationTimer->start(1000);
    miniCallBar->showCall(name);
}

void MainWindow::endCallDisplay()
{
    durationTimer->stop();
    callPage->reset();
    miniCallBar->hide();
    // A user who has moved to another page during the call stays there; only the call page gives
    // way to the dial pad.
    if (stack->currentIndex() == kCallPageIndex)
        stack->setCurrentIndex(0);
    currentCallId = -1;
}
