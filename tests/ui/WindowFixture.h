// The window tests' fixture: the worker started over a core factory and the main window built
// on it, resized and shown as main shows it, with its parts found; and the lookups by text and
// by class word that the window tests share.
#pragma once

#include "SipWorker.h"

#include <QSize>
#include <QString>

#include <memory>

class AccountsPage;
class CallPage;
class DialPage;
class HistoryPage;
class IncomingCallDialog;
class MainWindow;
class MiniCallBar;
class QLabel;
class QPushButton;
class QStackedWidget;
class QWidget;
class SettingsPage;

class WindowFixture {
public:
    WindowFixture(const QString& settingsPath, SipWorker::CoreFactory factory,
                  QSize size = QSize(960, 640));
    ~WindowFixture(); // the window first, then the worker (which shuts the core down)

    // The window was exposed and every part below was found.
    bool ok() const { return ready; }

    std::unique_ptr<SipWorker> worker;
    std::unique_ptr<MainWindow> window;
    QStackedWidget* stack = nullptr;
    MiniCallBar* bar = nullptr;
    IncomingCallDialog* dialog = nullptr;
    CallPage* callPage = nullptr;
    DialPage* dialPage = nullptr;
    HistoryPage* historyPage = nullptr;
    AccountsPage* accountsPage = nullptr;
    SettingsPage* settingsPage = nullptr;

private:
    bool ready = false;
};

// The path of the settings file in this user's application data (the directory made).
QString settingsFileInAppData();

// The first push button under root showing text; null when there is none.
QPushButton* buttonWithText(QWidget* root, const QString& text);
// The first label under root whose cssClass is the given word; null when there is none.
QLabel* labelWithClass(QWidget* root, const char* cssClass);
// That label's text, empty when there is none.
QString labelText(QWidget* root, const char* cssClass);
