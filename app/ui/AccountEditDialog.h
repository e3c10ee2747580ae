// A stand-alone form showing one SIP account's settings, with save and cancel buttons.
#pragma once

#include <QDialog>

#include "SipService.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

class AccountEditDialog : public QDialog {
    Q_OBJECT
public:
    // With cfg the form shows that record (read only here, not kept); without it the form is empty.
    explicit AccountEditDialog(const SipAccountConfig* cfg = nullptr, QWidget* parent = nullptr);
    ~AccountEditDialog() override;

private:
    QLineEdit* server = nullptr;
    QLineEdit* proxy = nullptr;
    QLineEdit* realm = nullptr;
    QLineEdit* user = nullptr;
    QLineEdit* password = nullptr;
    QLineEdit* displayName = nullptr;
    QComboBox* transport = nullptr;
    QCheckBox* ice = nullptr;
};
