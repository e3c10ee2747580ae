// The accounts page: one card per SIP account with its registration state and actions, and an
// inline form (the editor view) for adding and editing accounts.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include "SipWorker.h"

// Forward declarations are enough here because the class holds just pointers to these widgets;
// SipAccountConfig is stored by value in a list, so its full definition has to come from an
// include.
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class AccountsPage : public QWidget {
    Q_OBJECT
public:
    explicit AccountsPage(SipWorker* worker, QWidget* parent = nullptr);
    ~AccountsPage() override;

public slots:
    // Receives the list by value, so the page works on its own copy whatever the sender does with
    // its list afterwards.
    void setAccounts(QList<SipAccountConfig> configs);
    void onRegistrationState(QString accountId, bool registered, QString reason);
    void onDefaultChanged(QString accountId);

private:
    void onIsRegisteredResult(const QString& accountId, bool registered);
    void rebuildList();
    void addAccountCard(const SipAccountConfig& account);
    void showEditor(const QString& id);
    void onSaveClicked();
    // The three pointers are borrowed, so they must point to live widgets when this is called.
    void toggleRegistration(const QString& id, QPushButton* toggle, QLabel* status, QLabel* dot);
    void onAddClicked();
    void onToggleRegistrationClicked(const QString& id, QPushButton* toggle, QLabel* status,
                                     QLabel* dot);
    void onSetDefaultClicked(const QString& id);
    void onEditClicked(const QString& id);
    // Takes its own copy of the id, so the text stays valid even if the caller's string is
    // destroyed while this runs.
    void onDeleteClicked(QString id);

    SipWorker* worker = nullptr;
    QList<SipAccountConfig> accounts;
    QWidget* listCard = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* listContent = nullptr;
    QVBoxLayout* listLayout = nullptr;
    QWidget* editorCard = nullptr;
    QString defaultAccountId;
    QSet<QString> registeredIds;
    QHash<QString, QString> failedRegistrations; // account id -> the reason of its failure
    QLineEdit* serverEdit = nullptr;
    QLineEdit* proxyEdit = nullptr;
    QLineEdit* realmEdit = nullptr;
    QLineEdit* userEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QLineEdit* displayNameEdit = nullptr;
    QComboBox* transportCombo = nullptr;
    QCheckBox* iceCheck = nullptr;
    QString editingId;
};
