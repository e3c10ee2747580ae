#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QWidget>

#include "SipService.h"

class QLabel;
class QLineEdit;
class QTimer;
class SipWorker;

// Registration state shown on the dial page's account line.
enum SipAccountStatus { Unregistered = 0, Registered = 1, Failed = 2 };
Q_DECLARE_METATYPE(SipAccountStatus)

// Page 0: the shown account with its registration state, a number field fed from the
// keyboard or the dial pad, and the call button that hands a SIP URI to the worker.
class DialPage : public QWidget {
    Q_OBJECT
public:
    DialPage(SipWorker* worker, QWidget* parent = nullptr);

    // The field's text at the last call placed from this page; read by the main window.
    QString lastDialed;

signals:
    void dialRequested(const QString& uri);

public slots:
    void setAccounts(const QList<SipAccountConfig>& configs);
    void onDefaultAccountChanged(const QString& accountId);
    void onRegistrationStateChanged(const QString& accountId, bool registered,
                                    const QString& reason);
    void onIsRegisteredResult(const QString& accountId, bool registered);
    void setAccountName(const QString& name);
    void setAccountStatus(SipAccountStatus status);

public:
    // Shows why a call failed on the account line for a few seconds (the worker's callFailed).
    void onCallFailed(int callId, const QString& reason);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Handlers of the pad and the control buttons; plain functions, not on the meta-object.
    void onKeyPressed(const QString& digit);
    void onBackspaceClicked();
    void onClearClicked();
    void onCallClicked();
    void applyAccount(const SipAccountConfig& cfg);
    void applyStatusWord(const QString& word);
    // The account line: the account's text, with the reason of a failed registration.
    void showAccountLine();

    QLineEdit* numberEdit;
    QLabel* accountLabel;
    QString defaultAccountId;
    QString currentAccountId;
    QString statusName;
    SipWorker* worker;
    QList<SipAccountConfig> accounts;
    QString accountText;                     // "sip:user@server", or "默认账号"
    QHash<QString, QString> failedRegistrations; // account id -> the failure's reason
    QTimer* callFailureTimer = nullptr;       // while it runs, the line tells a failed call
};
