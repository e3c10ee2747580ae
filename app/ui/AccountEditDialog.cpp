#include "AccountEditDialog.h"

#include "TransportChoice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

AccountEditDialog::AccountEditDialog(const SipAccountConfig* cfg, QWidget* parent)
    : QDialog(parent)
{
    auto makeFormLabel = [this](const QString& text) {
        auto* label = new QLabel(text, this);
        label->setProperty("cssClass", "formLabel");
        return label;
    };
    auto text = [cfg](const std::string SipAccountConfig::*field) {
        return cfg ? QString::fromStdString(cfg->*field) : QString();
    };

    setWindowTitle(cfg ? QStringLiteral("编辑账号") : QStringLiteral("添加账号"));
    setMinimumWidth(420);

    auto* form = new QFormLayout(this);
    form->setContentsMargins(20, 20, 20, 20);

    server = new QLineEdit(text(&SipAccountConfig::server), this);
    proxy = new QLineEdit(text(&SipAccountConfig::proxyServer), this);
    realm = new QLineEdit(text(&SipAccountConfig::realm), this);
    user = new QLineEdit(text(&SipAccountConfig::username), this);
    password = new QLineEdit(text(&SipAccountConfig::password), this);
    password->setEchoMode(QLineEdit::Password);
    displayName = new QLineEdit(text(&SipAccountConfig::displayName), this);

    transport = new QComboBox(this);
    fillTransportChoice(transport);
    if (cfg) showTransport(transport, cfg->transport);

    ice = new QCheckBox(this);
    ice->setChecked(cfg && cfg->ice);

    form->addRow(makeFormLabel(QStringLiteral("SIP 服务器")), server);
    form->addRow(makeFormLabel(QStringLiteral("代理服务器")), proxy);
    form->addRow(makeFormLabel(QStringLiteral("域 / Realm")), realm);
    form->addRow(makeFormLabel(QStringLiteral("用户名")), user);
    form->addRow(makeFormLabel(QStringLiteral("密码")), password);
    form->addRow(makeFormLabel(QStringLiteral("显示名称")), displayName);
    form->addRow(makeFormLabel(QStringLiteral("传输协议")), transport);
    form->addRow(makeFormLabel(QStringLiteral("启用 ICE")), ice);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(QStringLiteral("保存"));
    ok->setProperty("cssClass", "primary");
    // The box has already laid out (and so polished) its buttons: apply the class rule anew.
    ok->style()->unpolish(ok);
    ok->style()->polish(ok);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

AccountEditDialog::~AccountEditDialog() = default;
