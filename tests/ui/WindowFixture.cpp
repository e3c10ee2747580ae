/*
 * Brings up a worker and a main window for the window tests and finds the window's parts by type,
 * so that tests can reach them directly. The parts belong to the window; the fixture only points
 * at them and they die with it. The free functions search a widget tree in the same way, by text
 * or by class word.
 */
#include "WindowFixture.h"

#include "AccountsPage.h"
#include "CallPage.h"
#include "DialPage.h"
#include "HistoryPage.h"
#include "IncomingCallDialog.h"
#include "MainWindow.h"
#include "MiniCallBar.h"
#include "SettingsPage.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>

WindowFixture::WindowFixture(const QString& settingsPath, SipWorker::CoreFactory factory,
                             QSize size)
{
    worker = std::make_unique<SipWorker>(settingsPath, std::move(factory));
    worker->start();
    window = std::make_unique<MainWindow>(worker.get());
    window->resize(size);
    window->show();
    // A window that is not exposed does not stop the search; it shows in ok().
    const bool exposed = QTest::qWaitForWindowExposed(window.get());
    stack = window->findChild<QStackedWidget*>();
    bar = window->findChild<MiniCallBar*>();
    dialog = window->findChild<IncomingCallDialog*>();
    callPage = window->findChild<CallPage*>();
    dialPage = window->findChild<DialPage*>();
    historyPage = window->findChild<HistoryPage*>();
    accountsPage = window->findChild<AccountsPage*>();
    settingsPage = window->findChild<SettingsPage*>();
    ready = exposed && stack && bar && dialog && callPage && dialPage && historyPage &&
            accountsPage && settingsPage;
}

WindowFixture::~WindowFixture()
{
    // The window was given a raw pointer to the worker, so the worker must outlive it.
    window.reset();
    worker.reset();
}

QString settingsFileInAppData()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/vorlane_accounts.json");
}

QPushButton* buttonWithText(QWidget* root, const QString& text)
{
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QLabel* labelWithClass(QWidget* root, const char* cssClass)
{
    // The whole property is compared: a label whose cssClass is "a b" is not found by "a".
    for (auto* l : root->findChildren<QLabel*>())
        if (l->property("cssClass").toString() == QLatin1String(cssClass))
            return l;
    return nullptr;
}

QString labelText(QWidget* root, const char* cssClass)
{
    QLabel* label = labelWithClass(root, cssClass);
    return label ? label->text() : QString();
}
