#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QSet>

class AboutPage;
class AccountsPage;
class CallPage;
class DialPage;
class HistoryPage;
class IncomingCallDialog;
class MiniCallBar;
class QStackedWidget;
class QTimer;
class SettingsPage;
class Sidebar;
class SipWorker;

// The program's main window: sidebar, the stack of six pages, the call bar, the incoming-call
// dialog and the duration timer. Runs the interface's call flow for one current call.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `worker` is not owned and must outlive the window.
    explicit MainWindow(SipWorker* worker, QWidget* parent = nullptr);

    // "mm:ss" for an elapsed time; minutes are not split into hours (61:05, 100:00).
    static QString durationText(qint64 elapsedMs);

private:
    void setupUi();
    void connectWorker();
    void onIncomingCall(const QString& accountId, int callId, const QString& remoteUri,
                        const QString& displayName, const QString& answerMode);
    void startCallDisplay(int callId, const QString& name);
    void endCallDisplay();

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
    QElapsedTimer callClock;
    // Calls declined at once because they arrived while the incoming dialog was open; their
    // "DISCONNECTED" must not end the call display or close the dialog.
    QSet<int> declinedWhileRinging;
};
