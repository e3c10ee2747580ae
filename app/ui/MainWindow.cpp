/*
 * Builds the pages, sidebar and call bar, and keeps the list of live calls in step with the
 * worker's signals. A call enters liveCalls when it is started or answered and leaves it on
 * hang-up or DISCONNECTED; until answered, an incoming call is known only by ringingCallId.
 * showCall puts one call on the page and the bar and sets the other connected ones aside, and
 * endCallDisplay falls back to the last call left. currentCallId and ringingCallId are set to -1
 * once their call is over.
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
#include <QMessageBox>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Must match the position at which setupUi adds callPage to the stack.
constexpr int kCallPageIndex = 5;
}

MainWindow::MainWindow(SipWorker* worker, QWidget* parent) : QMainWindow(parent), worker(worker)
{
    setWindowTitle("Vorlane");
    setMinimumSize(800, 560);
    // Has to come first: the lines below and connectWorker use the widgets it creates.
    setupUi();
    // Scoped to the two widgets themselves: an unscoped rule would paint every child and
    // override the application's sheet.
    centralWidget()->setObjectName("centralWidget");
    centralWidget()->setStyleSheet("QWidget#centralWidget{background:#0f172a;}");
    stack->setObjectName("pageStack");
    stack->setStyleSheet("QStackedWidget#pageStack{background:#0f172a;}");
    connectWorker();
    // Requested after connectWorker, so that the answers find their receivers connected.
    worker->requestAllAccounts();
    worker->requestCallHistory();
}

// Whole seconds, rounded down, with no hours: 65,999 ms gives "01:05" and 3,661,000 ms gives
// "61:01".
QString MainWindow::durationText(qint64 elapsedMs)
{
    const qint64 s = elapsedMs / 1000;
    const qint64 minutes = s / 60;
    const qint64 seconds = s - minutes * 60;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

QString MainWindow::saveFailureText(SipWorker::SavedFile file, SaveError reason)
{
    QString what;
    switch (file) {
    case SipWorker::SavedFile::Accounts: what = QStringLiteral("无法保存账号设置"); break;
    case SipWorker::SavedFile::AudioSettings: what = QStringLiteral("无法保存音频设置"); break;
    case SipWorker::SavedFile::History: what = QStringLiteral("无法保存通话记录"); break;
    }
    QString why;
    switch (reason) {
    case SaveError::DiskFull: why = QStringLiteral("磁盘已满"); break;
    case SaveError::ReadOnly: why = QStringLiteral("数据目录是只读的"); break;
    case SaveError::Denied: why = QStringLiteral("没有写入数据目录的权限"); break;
    case SaveError::NotAFile: why = QStringLiteral("文件的位置被一个目录占用"); break;
    case SaveError::NoKey: why = QStringLiteral("无法取得保护密码的密钥"); break;
    // None shares the general text, so the sentence has an ending even if no reason was given.
    case SaveError::None:
    case SaveError::Other: why = QStringLiteral("写入文件时出错"); break;
    }
    return what + QStringLiteral("：") + why;
}

// One box is created on the first failure and used again for later ones. It is not modal, so calls
// can still be handled while it is open.
void MainWindow::showSaveFailure(SipWorker::SavedFile file, SaveError reason)
{
    const QString line = saveFailureText(file, reason)
        + QStringLiteral("。本次的更改在程序关闭后不会保留。");
    if (!saveFailureBox) {
        saveFailureBox = new QMessageBox(QMessageBox::Warning, QStringLiteral("保存失败"), QString(),
                                         QMessageBox::Ok, this);
        saveFailureBox->setWindowModality(Qt::NonModal);
    }
    // A closed box starts afresh with this line. An open one gathers different failures, one per
    // line, and a failure that repeats is not listed twice.
    if (!saveFailureBox->isVisible()) {
        saveFailureBox->setText(line);
    } else if (!saveFailureBox->text().split(QLatin1Char('\n')).contains(line)) {
        saveFailureBox->setText(saveFailureBox->text() + QLatin1Char('\n') + line);
    }
    saveFailureBox->show();
    saveFailureBox->raise();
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
    // The order of these calls sets the page indexes: the sidebar's number goes straight to
    // setCurrentIndex, endCallDisplay returns to 0 for the dial page, and the call page is
    // kCallPageIndex.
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
    connect(durationTimer, &QTimer::timeout, this, [this] { showDuration(); });
}

void MainWindow::connectWorker()
{
    connect(worker, &SipWorker::saveFailed, this, &MainWindow::showSaveFailure);
    connect(worker, &SipWorker::incomingCall, this, &MainWindow::onIncomingCall);

    connect(worker, &SipWorker::callStarted, this, [this](int callId) {
        removeLiveCall(callId); // a reused id belongs to a new call
        LiveCall call;
        call.callId = callId;
        // The name is the number last sent from the dial pad, whichever page placed the call.
        call.name = dialPage->lastDialed;
        call.clock.start();
        liveCalls.append(call);
        showCall(callId, true);
    });

    connect(worker, &SipWorker::callStateChanged, this,
            [this](const QString&, int callId, const QString& state) {
                if (state == QLatin1String("CONNECTED")) {
                    LiveCall* call = liveCall(callId);
                    if (!call)
                        return;
                    // showCall sets aside only connected calls, so one still being set up when
                    // another takes the screen is caught here. If call 1 is dialling and call 2 is
                    // shown, call 1 is held and muted as soon as it connects.
                    call->connected = true;
                    // Connected while another call is shown: it must not hear that one.
                    if (callId != currentCallId && !call->held)
                        putAside(*call);
                    return;
                }
                if (state != QLatin1String("DISCONNECTED"))
                    return;
                // The caller gave up or the call was declined elsewhere. The id is cleared before
                // reject() ends the dialog's run, so onIncomingCall does not hang up a call that
                // is already over.
                if (callId == ringingCallId) {
                    ringingCallId = -1;
                    worker->stopRingtone();
                    if (incomingDialog->isVisible())
                        incomingDialog->reject();
                } else if (ringingCallId < 0) {
                    // Reached only when nothing is ringing; if another call ended while one rings,
                    // stopping the tone would silence the open dialog.
                    worker->stopRingtone();
                }
                removeLiveCall(callId);
                // The end of a call that is not shown changes nothing on screen.
                if (callId == currentCallId)
                    endCallDisplay();
            });

    // Call bar "挂断" and the call page's hang-up: end the shown call.
    auto onHangup = [this] {
        worker->hangupCall(currentCallId);
        // Removed before endCallDisplay, which would otherwise find this call in the list and
        // could show it again. The DISCONNECTED that follows then finds neither an entry nor a
        // shown call with this id.
        removeLiveCall(currentCallId);
        endCallDisplay();
    };
    connect(miniCallBar, &MiniCallBar::hangupClicked, this, onHangup);
    connect(callPage, &CallPage::hangupRequested, this, onHangup);
    // "拒绝": decline the ringing call; a call that is shown stays shown.
    connect(incomingDialog, &IncomingCallDialog::declined, this, [this] {
        worker->hangupCall(ringingCallId);
        // Runs while showIncoming is still on the stack; with the id cleared, onIncomingCall skips
        // its own hang-up after the dialog returns.
        ringingCallId = -1;
    });

    connect(worker, &SipWorker::allAccountsReady, dialPage, &DialPage::setAccounts);
    connect(worker, &SipWorker::allAccountsReady, accountsPage, &AccountsPage::setAccounts);
    connect(worker, &SipWorker::defaultAccountIdReady, dialPage,
            &DialPage::onDefaultAccountChanged);
    connect(worker, &SipWorker::defaultAccountChanged, dialPage,
            &DialPage::onDefaultAccountChanged);
    connect(worker, &SipWorker::registrationStateChanged, dialPage,
            &DialPage::onRegistrationStateChanged);

    // The signals only tell that something changed; the full list is fetched again, and
    // allAccountsReady passes it to both the dial and the accounts page.
    auto onAccountsChanged = [this] { worker->requestAllAccounts(); };
    connect(worker, &SipWorker::accountAddedEvent, this, onAccountsChanged);
    connect(worker, &SipWorker::accountRemovedEvent, this, onAccountsChanged);
    connect(worker, &SipWorker::accountUpdatedEvent, this, onAccountsChanged);
    connect(worker, &SipWorker::defaultAccountChanged, this, onAccountsChanged);

    // A change leads to a request, and the answer rebuilds the history table, including after a
    // deletion made on that page.
    connect(worker, &SipWorker::callHistoryChanged, this,
            [this] { worker->requestCallHistory(); });
    connect(worker, &SipWorker::callHistoryReady, this,
            [this](const QList<CallRecord>& records) { historyPage->setRecords(records); });
}

void MainWindow::onIncomingCall(const QString& accountId, int callId, const QString& remoteUri,
                                const QString& displayName, const QString& /*answerMode*/)
{
    if (incomingDialog->isVisible()) {
        // The dialog is already in its modal run for another call and cannot show a second
        // one: decline the newcomer and leave the ringing call as it is.
        worker->hangupCall(callId);
        return;
    }
    removeLiveCall(callId); // a reused id belongs to a new call

    ringingCallId = callId;
    currentPeer = displayName.isEmpty() ? remoteUri : displayName;
    worker->startRingtone();
    // Blocks until the dialog closes, while other worker signals are still handled: the call can
    // end or another can arrive meanwhile. That is why ringingCallId is set before this line and
    // looked at again after it.
    incomingDialog->showIncoming(currentPeer, accountId);
    // Covers every way the dialog can close, so no branch below has to stop the tone.
    worker->stopRingtone();

    if (incomingDialog->result() == QDialog::Accepted) {
        ringingCallId = -1;
        LiveCall call;
        call.callId = callId;
        call.name = currentPeer;
        call.clock.start();
        liveCalls.append(call);
        // Showing it puts the call that was shown on hold before this one is answered.
        showCall(callId, true);
        worker->answerCall(callId);
    } else if (ringingCallId == callId) {
        // Closed with its close key: hang up here.
        ringingCallId = -1;
        worker->hangupCall(callId);
    }
}

// Null if the id is not in the list. The pointer leads into liveCalls, so use it only until the
// list is next added to or removed from.
MainWindow::LiveCall* MainWindow::liveCall(int callId)
{
    for (LiveCall& call : liveCalls)
        if (call.callId == callId)
            return &call;
    return nullptr;
}

// Does nothing for an unknown id. Stopping at the first match is enough, because both places that
// append remove an entry with the same id first.
void MainWindow::removeLiveCall(int callId)
{
    for (int i = 0; i < liveCalls.size(); ++i)
        if (liveCalls[i].callId == callId) {
            liveCalls.removeAt(i);
            return;
        }
}

// Makes the call the shown one; an id not in liveCalls changes nothing. toCallPage is true for a
// new call, and false when falling back to an older one, so the user is not moved to another page.
void MainWindow::showCall(int callId, bool toCallPage)
{
    LiveCall* shown = liveCall(callId);
    if (!shown)
        return;
    // Worked out before currentCallId is overwritten. A new call's clock has just started, so it
    // waits for the first timer tick, while one that began 65 s ago shows "01:05" straight away.
    const bool resumed = currentCallId != callId && shown->clock.elapsed() >= 1000;
    currentCallId = callId;
    // First the page, which unmutes the call it showed before; then that call is put aside.
    callPage->setCallId(callId);
    for (LiveCall& other : liveCalls) {
        // Calls not yet connected are passed over, to be dealt with when they report CONNECTED;
        // those already held are not held twice.
        if (other.callId != callId && other.connected && !other.held)
            putAside(other);
    }
    if (shown->held) {
        // Undoes putAside: the flag, the hold and the mute are reversed together, so a call set
        // aside again later is really held.
        shown->held = false;
        worker->unholdCall(callId);
        worker->muteCall(callId, false); // the page shows it unmuted
    }
    callPage->setRemoteName(shown->name);
    if (toCallPage)
        stack->setCurrentIndex(kCallPageIndex);
    durationTimer->start(1000);
    miniCallBar->showCall(shown->name);
    // A call shown again goes on with its own clock at once, not from the ended call's.
    if (resumed)
        showDuration();
}

// Expects a call that is connected and not held; both callers check this. Setting the flag is what
// lets showCall resume the call later.
void MainWindow::putAside(LiveCall& call)
{
    call.held = true;
    worker->holdCall(call.callId);
    worker->muteCall(call.callId, true);
}

// Reads the shown call's own clock, which keeps running while the call is held, so time on hold
// counts. Does nothing when no call is shown.
void MainWindow::showDuration()
{
    const LiveCall* call = liveCall(currentCallId);
    if (!call)
        return;
    const QString text = durationText(call->clock.elapsed());
    callPage->setDuration(text);
    miniCallBar->setDuration(text);
}

// Clears the display of the shown call; its entry must have left liveCalls already, or it could be
// picked again below.
void MainWindow::endCallDisplay()
{
    durationTimer->stop();
    callPage->reset();
    currentCallId = -1;
    if (!liveCalls.isEmpty()) {
        // The most recently added call takes over and is resumed if it was held. showCall also
        // restarts the timer stopped above.
        showCall(liveCalls.last().callId, false);
        return;
    }
    miniCallBar->hide();
    // Only a user still on the call page is taken back to the dial page; any other page stays
    // open.
    if (stack->currentIndex() == kCallPageIndex)
        stack->setCurrentIndex(0);
}
