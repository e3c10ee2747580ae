#include "DialPage.h"

#include "DialPad.h"
#include "RegistrationFailure.h"
#include "SipWorker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// How long the account line tells why a call failed.
constexpr int callFailureShownMs = 6000;

} // namespace

DialPage::DialPage(SipWorker* worker, QWidget* parent)
    : QWidget(parent), statusName(QStringLiteral("unregistered")), worker(worker),
      accountText(QString::fromUtf8("默认账号"))
{
    setProperty("cssClass", "page");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 24);

    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(QString::fromUtf8("拨号盘"), this);
    title->setProperty("cssClass", "pageTitle");
    titleRow->addWidget(title);
    titleRow->addStretch();
    layout->addLayout(titleRow);

    auto* card = new QWidget(this);
    card->setProperty("cssClass", "card");
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setAlignment(Qt::AlignCenter);

    accountLabel = new QLabel(accountText, card);
    accountLabel->setTextFormat(Qt::PlainText);
    accountLabel->setAlignment(Qt::AlignCenter);
    accountLabel->setProperty("cssClass", "accountStatusLabel");
    accountLabel->setProperty("accountStatus", statusName);
    cardLayout->addWidget(accountLabel);

    numberEdit = new QLineEdit(card);
    numberEdit->setAlignment(Qt::AlignCenter);
    numberEdit->setPlaceholderText(QString::fromUtf8("输入号码"));
    numberEdit->setProperty("cssClass", "dialNumber");
    cardLayout->addWidget(numberEdit);

    auto* pad = new DialPad;
    cardLayout->addWidget(pad, 0, Qt::AlignCenter);

    auto* controls = new QHBoxLayout;
    controls->setAlignment(Qt::AlignCenter);
    controls->setSpacing(20);
    auto* backspace = new QPushButton(QString::fromUtf8("\u232B"), card);
    backspace->setProperty("cssClass", "dialCtrl");
    auto* call = new QPushButton(QString::fromUtf8("\u260F"), card);
    call->setProperty("cssClass", "dialCall");
    auto* clear = new QPushButton(QString::fromUtf8("\u2327"), card);
    clear->setProperty("cssClass", "dialCtrl");
    clear->setToolTip(QString::fromUtf8("清空全部"));
    controls->addWidget(backspace);
    controls->addWidget(call);
    controls->addWidget(clear);
    cardLayout->addLayout(controls);

    layout->addWidget(card);
    cardLayout->addStretch();

    connect(clear, &QPushButton::clicked, this, &DialPage::onClearClicked);
    connect(pad, &DialPad::keyPressed, this, &DialPage::onKeyPressed);
    connect(backspace, &QPushButton::clicked, this, &DialPage::onBackspaceClicked);
    connect(call, &QPushButton::clicked, this, &DialPage::onCallClicked);
    connect(numberEdit, &QLineEdit::returnPressed, this, &DialPage::onCallClicked);
    callFailureTimer = new QTimer(this);
    callFailureTimer->setSingleShot(true);
    callFailureTimer->setInterval(callFailureShownMs);
    connect(callFailureTimer, &QTimer::timeout, this, [this] {
        showAccountLine();
        applyStatusWord(statusName);
    });
    if (worker) {
        connect(worker, &SipWorker::isRegisteredResult, this, &DialPage::onIsRegisteredResult);
        connect(worker, &SipWorker::callFailed, this, &DialPage::onCallFailed);
    }
}

void DialPage::onKeyPressed(const QString& digit)
{
    // Appends at the end of the text, wherever the cursor stands.
    numberEdit->setText(numberEdit->text() + digit);
}

void DialPage::onBackspaceClicked()
{
    // The qMin keeps an empty field valid: with no text it chops 0 characters, otherwise the last
    // one.
    numberEdit->setText(numberEdit->text().chopped(qMin(1, int(numberEdit->text().size()))));
}

void DialPage::onClearClicked()
{
    numberEdit->clear();
}

void DialPage::onCallClicked()
{
    const QString text = numberEdit->text();
    if (text.isEmpty())
        return;
    lastDialed = text;
    // The worker forms "sip:" + text + "@" + the dial server, read with the settings.
    if (worker)
        worker->dialNumber(text);
    numberEdit->clear();
    if (callFailureTimer->isActive()) { // a new call: the last one's failure is old news
        callFailureTimer->stop();
        showAccountLine();
        applyStatusWord(statusName);
    }
}

void DialPage::onCallFailed(int /*callId*/, const QString& reason)
{
    accountLabel->setText(QString::fromUtf8("呼叫失败：") + reason);
    accountLabel->setToolTip(accountLabel->text());
    applyStatusWord(QStringLiteral("failed"));
    callFailureTimer->start();
}

void DialPage::showAccountLine()
{
    if (callFailureTimer->isActive())
        return; // the call's failure stays until its time is up
    QString text = accountText;
    const auto failure = failedRegistrations.constFind(currentAccountId);
    if (statusName == QLatin1String("failed") && failure != failedRegistrations.constEnd())
        text += QStringLiteral("  ") + registrationFailureText(*failure);
    accountLabel->setText(text);
    accountLabel->setToolTip(text == accountText ? QString() : text);
}

void DialPage::applyAccount(const SipAccountConfig& cfg)
{
    accountText = QStringLiteral("sip:") + QString::fromStdString(cfg.username) + '@' +
                  QString::fromStdString(cfg.server);
    currentAccountId = QString::fromStdString(cfg.accountId);
    showAccountLine();
    if (worker)
        worker->requestIsRegistered(currentAccountId);
}

void DialPage::setAccounts(const QList<SipAccountConfig>& configs)
{
    accounts = configs;
    if (accounts.isEmpty()) {
        accountText = QString::fromUtf8("默认账号");
        showAccountLine();
        return;
    }
    if (!defaultAccountId.isEmpty()) {
        for (const SipAccountConfig& cfg : accounts) {
            if (QString::fromStdString(cfg.accountId) == defaultAccountId) {
                applyAccount(cfg);
                return;
            }
        }
    }
    applyAccount(accounts.first());
}

void DialPage::onDefaultAccountChanged(const QString& accountId)
{
    // Kept even when no account matches yet; the next setAccounts then looks for it.
    defaultAccountId = accountId;
    for (const SipAccountConfig& cfg : accounts) {
        if (QString::fromStdString(cfg.accountId) == accountId) {
            applyAccount(cfg);
            return;
        }
    }
}

void DialPage::onIsRegisteredResult(const QString& accountId, bool registered)
{
    if (registered)
        failedRegistrations.remove(accountId);
    if (accountId != currentAccountId)
        return;
    // Not registered after a failure is that failure, still.
    if (registered)
        setAccountStatus(Registered);
    else
        setAccountStatus(failedRegistrations.contains(accountId) ? Failed : Unregistered);
}

void DialPage::onRegistrationStateChanged(const QString& accountId, bool registered,
                                          const QString& reason)
{
    const bool failed = isRegistrationFailure(registered, reason);
    if (failed)
        failedRegistrations.insert(accountId, reason.trimmed());
    else
        failedRegistrations.remove(accountId);
    if (accountId != currentAccountId)
        return;
    setAccountStatus(registered ? Registered : failed ? Failed : Unregistered);
}

void DialPage::setAccountName(const QString& name)
{
    accountText = name;
    showAccountLine();
}

void DialPage::setAccountStatus(SipAccountStatus status)
{
    QString word;
    switch (status) {
    case Registered: word = QStringLiteral("registered"); break;
    case Failed: word = QStringLiteral("failed"); break;
    default: word = QStringLiteral("unregistered"); break;
    }
    statusName = word;
    showAccountLine();
    if (!callFailureTimer->isActive())
        applyStatusWord(word);
}

void DialPage::applyStatusWord(const QString& word)
{
    accountLabel->setProperty("accountStatus", word);
    // The selector on accountStatus is only evaluated anew after a re-polish.
    style()->unpolish(accountLabel);
    style()->polish(accountLabel);
}

void DialPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!statusName.isEmpty())
        applyStatusWord(callFailureTimer->isActive() ? QStringLiteral("failed") : statusName);
}
