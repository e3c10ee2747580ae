#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>

#include "SipWorker.h"

class AboutPage;
class AccountsPage;
class CallPage;
class DialPage;
class HistoryPage;
class IncomingCallDialog;
class MiniCallBar;
class QMessageBox;
class QStackedWidget;
class QTimer;
class SettingsPage;
class Sidebar;
class SipWorker;

// The program's main window: sidebar, the stack of six pages, the call bar, the incoming-call
// dialog and the duration timer. Runs the interface's call flow: it shows one call at a time,
// keeps every other call that is up on hold, and shows one of them when the shown call ends.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `worker` is not owned and must outlive the window.
    explicit MainWindow(SipWorker* worker, QWidget* parent = nullptr);

    // "mm:ss" for an elapsed time; minutes are not split into hours (61:05, 100:00).
    static QString durationText(qint64 elapsedMs);

    // What the user is told of a save that failed, e.g. "无法保存账号设置：磁盘已满".
    static QString saveFailureText(SipWorker::SavedFile file, SaveError reason);

private:
    void setupUi();
    void connectWorker();
    void onIncomingCall(const QString& accountId, int callId, const QString& remoteUri,
                        const QString& displayName, const QString& answerMode);
    // A call that is up (placed, or answered) and not yet ended, as the window knows it.
    struct LiveCall {
        int callId = -1;
        QString name;          // what the call page and the call bar show for it
        QElapsedTimer clock;   // its duration display, from its start or its answer
        bool connected = false;
        bool held = false;     // put on hold (and muted) by the window
    };
    LiveCall* liveCall(int callId);
    void removeLiveCall(int callId);
    // Shows the live call on the call page and the call bar, takes it off hold and puts
    // every other connected live call on hold. toCallPage: switch the stack to the call page.
    void showCall(int callId, bool toCallPage);
    // Puts a connected call that is not shown on hold, and mutes it: should its peer refuse
    // the hold, it still hears nothing of the call shown instead.
    void putAside(LiveCall& call);
    // The shown call is gone: show the most recent other live call, or return to idle.
    void endCallDisplay();
    void showDuration();
    // Tells the user at once, in one box that gathers the failures until it is closed.
    void showSaveFailure(SipWorker::SavedFile file, SaveError reason);

    SipWorker* worker;
    QStackedWidget* stack = nullptr;
    Sidebar* sidebar = nullptr;
    MiniCallBar* miniCallBar = nullptr;
    IncomingCallDialog* incomingDialog = nullptr;
    DialPage* dialPage = nullptr;
    HistoryPage* historyPage = nullptr;
    AccountsPage* accountsPage = nullptr;
    SettingsPage* settingsPage = nullptr;
    AboutPage* aboutPage = nullptr;
    CallPage* callPage = nullptr;
    int currentCallId = -1;
    QString currentPeer;
    QTimer* durationTimer = nullptr;
    QList<LiveCall> liveCalls; // in the order they came up
    int ringingCallId = -1;    // the call the incoming dialog rings for; -1 when none
    QMessageBox* saveFailureBox = nullptr;
};
