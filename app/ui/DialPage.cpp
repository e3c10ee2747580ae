/*
 * Shows one account with its registration state and turns typed or clicked digits into a call.
 * Account lists and default changes lead to applyAccount, which picks the shown account and asks
 * the worker whether it is registered. Answers and state changes come back by account id, and
 * those for other accounts are dropped. The resulting status becomes a word in a dynamic property
 * of the label, which the style sheet selects on. The page also works without a worker; it then
 * places no calls and asks for no state.
 */
#include "DialPage.h"

#include "DialPad.h"
#include "DialServer.h"
#include "SipWorker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

DialPage::DialPage(SipWorker* worker, QWidget* parent)
    : QWidget(parent), statusName(QStringLiteral("unregistered")), worker(worker)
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

    accountLabel = new QLabel(QString::fromUtf8("默认账号"), card);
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

    // Needs no parent here: adding it to the card's layout makes the card its owner.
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
    if (worker)
        connect(worker, &SipWorker::isRegisteredResult, this, &DialPage::onIsRegisteredResult);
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
    // Stored before the call is handed over, so it is already up to date for whatever reacts to
    // makeCall.
    lastDialed = text;
    // The dial server is read at each call, so a change of the settings file applies at once.
    const QString uri = DialServer::fromSettingsFile(DialServer::settingsFilePath()).uriFor(text);
    if (worker)
        worker->makeCall(uri);
    numberEdit->clear();
}

void DialPage::applyAccount(const SipAccountConfig& cfg)
{
    accountLabel->setText(QStringLiteral("sip:") + QString::fromStdString(cfg.username) + '@' +
                          QString::fromStdString(cfg.server));
    // Set before the request, so that even an immediate answer matches in onIsRegisteredResult.
    currentAccountId = QString::fromStdString(cfg.accountId);
    if (worker)
        worker->requestIsRegistered(currentAccountId);
}

void DialPage::setAccounts(const QList<SipAccountConfig>& configs)
{
    accounts = configs;
    // An empty list has no first element, so it must return before the fallback at the end.
    if (accounts.isEmpty()) {
        accountLabel->setText(QString::fromUtf8("默认账号"));
        return;
    }
    // The default account wins if the list contains it, otherwise the first one is shown. With
    // accounts a and b, a default of b shows b, while a default of c shows a.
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
    // An answer may belong to an account shown earlier, and must not change the status of the
    // present one.
    if (accountId != currentAccountId)
        return;
    setAccountStatus(registered ? Registered : Unregistered);
}

void DialPage::onRegistrationStateChanged(const QString& accountId, bool registered,
                                          const QString& reason)
{
    if (accountId != currentAccountId)
        return;
    // The reason counts just when the account is not registered. "Auth Failed" gives Failed
    // because the case is ignored, while an empty reason gives Unregistered.
    if (registered)
        setAccountStatus(Registered);
    else if (reason.contains(QLatin1String("fail"), Qt::CaseInsensitive) ||
             reason.contains(QLatin1String("error"), Qt::CaseInsensitive))
        setAccountStatus(Failed);
    else
        setAccountStatus(Unregistered);
}

void DialPage::setAccountName(const QString& name)
{
    // Changes just the text; the account id that status updates are matched against stays, and the
    // next applyAccount overwrites the name.
    accountLabel->setText(name);
}

void DialPage::setAccountStatus(SipAccountStatus status)
{
    QString word;
    switch (status) {
    case Registered: word = QStringLiteral("registered"); break;
    case Failed: word = QStringLiteral("failed"); break;
    // Covers Unregistered and also any value outside the enum.
    default: word = QStringLiteral("unregistered"); break;
    }
    // Remembered so that showEvent can apply the same word again.
    statusName = word;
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
    // Re-applies the last status each time the page is shown, so the label's look follows the
    // style in force at that moment.
    QWidget::showEvent(event);
    if (!statusName.isEmpty())
        applyStatusWord(statusName);
}
