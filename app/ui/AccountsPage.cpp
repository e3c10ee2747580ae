#include "AccountsPage.h"

#include "ElidedLabel.h"
#include "RegistrationFailure.h"
#include "TransportChoice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const char* const onlineStatusStyle = "color:#4ade80;font-size:11px;background:transparent;";
const char* const onlineDotStyle = "color:#4ade80;font-size:12px;background:transparent;";
const char* const offlineStatusStyle = "color:#94a3b8;font-size:11px;background:transparent;";
const char* const toggledOffStatusStyle = "color:#64748b;font-size:11px;background:transparent;";
const char* const offlineDotStyle = "color:#475569;font-size:12px;background:transparent;";
const char* const failedStatusStyle = "color:#ef4444;font-size:11px;background:transparent;";
const char* const failedDotStyle = "color:#ef4444;font-size:12px;background:transparent;";

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Sets the class before the button is first shown, so the matching style rule applies from the
// start.
QPushButton* cardButton(const QString& text, const char* cssClass, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setProperty("cssClass", cssClass);
    return button;
}

} // namespace

AccountsPage::AccountsPage(SipWorker* worker, QWidget* parent)
    : QWidget(parent), worker(worker)
{
    setProperty("cssClass", "page");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 24);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("账号管理"), this);
    title->setProperty("cssClass", "pageTitle");
    auto* addButton = new QPushButton(QStringLiteral("+ 添加账号"), this);
    addButton->setProperty("cssClass", "primary");
    connect(addButton, &QPushButton::clicked, this, [this] { onAddClicked(); });
    header->addWidget(title);
    header->addStretch();
    header->addWidget(addButton);
    layout->addLayout(header);

    listCard = new QWidget(this);
    listCard->setProperty("cssClass", "card");
    auto* listCardLayout = new QVBoxLayout(listCard);
    listCardLayout->setContentsMargins(12, 12, 12, 12);
    scrollArea = new QScrollArea(listCard);
    scrollArea->setWidgetResizable(true);
    scrollArea->setProperty("cssClass", "transparentScroll");
    listContent = new QWidget;
    listContent->setProperty("cssClass", "transparentBg");
    listLayout = new QVBoxLayout(listContent);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(6);
    listLayout->addStretch();
    scrollArea->setWidget(listContent);
    listCardLayout->addWidget(scrollArea);
    layout->addWidget(listCard, 1);

    editorCard = new QWidget(this);
    editorCard->setProperty("cssClass", "card");
    auto* editorLayout = new QVBoxLayout(editorCard);
    editorLayout->setContentsMargins(24, 20, 24, 20);
    editorLayout->setSpacing(0);
    auto* formHost = new QWidget(editorCard);
    formHost->setStyleSheet(QStringLiteral("background:transparent;"));
    auto* form = new QFormLayout(formHost);
    form->setLabelAlignment(Qt::AlignRight);
    form->setSpacing(12);
    form->setContentsMargins(0, 0, 0, 0);

    auto addRow = [form, formHost](const QString& text, QWidget* field) {
        auto* label = new QLabel(text, formHost);
        label->setStyleSheet(QStringLiteral(
            "font-size:14px;font-weight:500;color:#e2e8f0;background:transparent;"));
        form->addRow(label, field);
    };
    auto lineEdit = [formHost] {
        auto* edit = new QLineEdit(formHost);
        edit->setMinimumWidth(300);
        return edit;
    };
    serverEdit = lineEdit();
    proxyEdit = lineEdit();
    realmEdit = lineEdit();
    userEdit = lineEdit();
    passwordEdit = lineEdit();
    passwordEdit->setEchoMode(QLineEdit::Password);
    displayNameEdit = lineEdit();
    transportCombo = new QComboBox(formHost);
    transportCombo->setEditable(false);
    fillTransportChoice(transportCombo);
    transportCombo->setMinimumWidth(300);
    iceCheck = new QCheckBox(formHost);

    addRow(QStringLiteral("SIP 服务器"), serverEdit);
    addRow(QStringLiteral("代理服务器"), proxyEdit);
    addRow(QStringLiteral("域 / Realm"), realmEdit);
    addRow(QStringLiteral("用户名"), userEdit);
    addRow(QStringLiteral("密码"), passwordEdit);
    addRow(QStringLiteral("显示名称"), displayNameEdit);
    addRow(QStringLiteral("传输协议"), transportCombo);
    addRow(QStringLiteral("启用 ICE"), iceCheck);

    editorLayout->addWidget(formHost);
    editorLayout->addSpacing(16);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(12);
    buttonRow->addStretch();
    auto* cancelButton = new QPushButton(QStringLiteral("取消"), editorCard);
    connect(cancelButton, &QPushButton::clicked, this, [this] { rebuildList(); });
    auto* saveButton = new QPushButton(QStringLiteral("保存"), editorCard);
    saveButton->setProperty("cssClass", "primary");
    connect(saveButton, &QPushButton::clicked, this, [this] { onSaveClicked(); });
    buttonRow->addWidget(cancelButton);
    buttonRow->addWidget(saveButton);
    editorLayout->addLayout(buttonRow);

    editorCard->hide();
    layout->addWidget(editorCard, 0);

    connect(worker, &SipWorker::registrationStateChanged, this, &AccountsPage::onRegistrationState);
    connect(worker, &SipWorker::defaultAccountChanged, this, &AccountsPage::onDefaultChanged);
    connect(worker, &SipWorker::defaultAccountIdReady, this, &AccountsPage::onDefaultChanged);
    connect(worker, &SipWorker::isRegisteredResult, this, &AccountsPage::onIsRegisteredResult);
    worker->requestDefaultAccountId();
}

AccountsPage::~AccountsPage() = default;

void AccountsPage::setAccounts(QList<SipAccountConfig> configs)
{
    accounts = configs;
    // The cards are drawn at once from the registration state known so far; the answers requested
    // below then correct them one account at a time.
    rebuildList();
    for (const SipAccountConfig& account : std::as_const(accounts))
        worker->requestIsRegistered(qs(account.accountId));
}

void AccountsPage::onRegistrationState(QString accountId, bool registered, QString reason)
{
    if (registered)
        registeredIds.insert(accountId);
    else
        registeredIds.remove(accountId);
    if (isRegistrationFailure(registered, reason))
        failedRegistrations.insert(accountId, reason.trimmed());
    else
        failedRegistrations.remove(accountId);
    rebuildList();
}

void AccountsPage::onDefaultChanged(QString accountId)
{
    defaultAccountId = accountId;
    rebuildList();
}

void AccountsPage::onIsRegisteredResult(const QString& accountId, bool registered)
{
    // Not registered after a failure is that failure, still.
    if (registered) {
        registeredIds.insert(accountId);
        failedRegistrations.remove(accountId);
    } else {
        registeredIds.remove(accountId);
    }
    rebuildList();
}

// Throws all cards away and draws them again, so no card has to be updated in place. It also
// brings the page back from the editor to the list, which is how cancel and save close the form.
void AccountsPage::rebuildList()
{
    editorCard->hide();
    listCard->show();

    // Taking index 0 until nothing is left also removes the trailing stretch, which has no widget.
    // A layout item does not own its widget, so the two are released separately; the widget goes
    // later, because a rebuild can run while a button on that card is still handling its click.
    while (QLayoutItem* item = listLayout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // as_const keeps the loop from detaching the shared Qt list, which would copy every account.
    for (const SipAccountConfig& account : std::as_const(accounts))
        addAccountCard(account);
    // Fills the space below the last card, so a short list sits at the top instead of spreading
    // out.
    listLayout->addStretch();
}

void AccountsPage::addAccountCard(const SipAccountConfig& account)
{
    const QString id = qs(account.accountId);
    const bool registered = registeredIds.contains(id);

    auto* card = new QFrame(listContent);
    // Scoped to the card itself: QLabel is a QFrame too, and an unscoped rule would frame
    // every label on the card.
    card->setObjectName(QStringLiteral("accountCard"));
    card->setStyleSheet(QStringLiteral("QFrame#accountCard{background:#1e293b;border:1px solid "
                                       "#334155;border-radius:8px;padding:10px 14px;}"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(6);

    auto* topRow = new QHBoxLayout;
    auto* dot = new QLabel(QStringLiteral("\u25CF"), card);
    // Elided when too long, so that the status beside it stays in view.
    auto* name = new ElidedLabel(qs(account.username) + QLatin1Char('@') + qs(account.server), card);
    name->setStyleSheet(QStringLiteral(
        "font-weight:600;font-size:13px;color:#e2e8f0;background:transparent;"));
    auto* status = new QLabel(card);
    topRow->addWidget(dot);
    topRow->addWidget(name);
    topRow->addStretch();
    topRow->addWidget(status);
    cardLayout->addLayout(topRow);

    auto* actionRow = new QHBoxLayout;
    actionRow->setSpacing(4);
    auto* toggle = cardButton(registered ? QStringLiteral("注销") : QStringLiteral("注册"),
                              "accAction", card);
    actionRow->addWidget(toggle);
    QPushButton* setDefault = nullptr;
    if (id != defaultAccountId) {
        setDefault = cardButton(QStringLiteral("设为默认"), "accAction", card);
        actionRow->addWidget(setDefault);
    }
    auto* edit = cardButton(QStringLiteral("编辑"), "accAction", card);
    auto* remove = cardButton(QStringLiteral("删除"), "accDelete", card);
    actionRow->addWidget(edit);
    actionRow->addWidget(remove);
    actionRow->addStretch();
    cardLayout->addLayout(actionRow);

    listLayout->addWidget(card, 0);

    const auto failure = failedRegistrations.constFind(id);
    if (!registered && failure != failedRegistrations.constEnd()) {
        status->setText(QStringLiteral("注册失败"));
        status->setToolTip(registrationFailureText(*failure));
        status->setStyleSheet(QLatin1String(failedStatusStyle));
        dot->setStyleSheet(QLatin1String(failedDotStyle));
    } else {
        status->setText(registered ? QStringLiteral("在线") : QStringLiteral("离线"));
        status->setStyleSheet(QLatin1String(registered ? onlineStatusStyle : offlineStatusStyle));
        dot->setStyleSheet(QLatin1String(registered ? onlineDotStyle : offlineDotStyle));
    }

    connect(toggle, &QPushButton::clicked, this, [this, id, toggle, status, dot] {
        onToggleRegistrationClicked(id, toggle, status, dot);
    });
    if (setDefault)
        connect(setDefault, &QPushButton::clicked, this, [this, id] { onSetDefaultClicked(id); });
    connect(edit, &QPushButton::clicked, this, [this, id] { onEditClicked(id); });
    connect(remove, &QPushButton::clicked, this, [this, id] { onDeleteClicked(id); });
}

void AccountsPage::toggleRegistration(const QString& id, QPushButton* toggle, QLabel* status,
                                      QLabel* dot)
{
    // The look changes at once; the next rebuild draws the card from the reported state again.
    if (toggle->text() != QStringLiteral("注销")) {
        failedRegistrations.remove(id); // a new attempt; its outcome redraws the card
        worker->registerAccount(id);
        toggle->setText(QStringLiteral("注销"));
        status->setText(QStringLiteral("在线"));
        status->setToolTip(QString());
        status->setStyleSheet(QLatin1String(onlineStatusStyle));
        dot->setStyleSheet(QLatin1String(onlineDotStyle));
    } else {
        worker->deregisterAccount(id);
        toggle->setText(QStringLiteral("注册"));
        status->setText(QStringLiteral("离线"));
        status->setStyleSheet(QLatin1String(toggledOffStatusStyle));
        dot->setStyleSheet(QLatin1String(offlineDotStyle));
    }
}

void AccountsPage::showEditor(const QString& id)
{
    editingId = id;
    listCard->hide();
    editorCard->show();

    if (id.isEmpty()) {
        for (QLineEdit* edit : {serverEdit, proxyEdit, realmEdit, userEdit, passwordEdit,
                                displayNameEdit})
            edit->clear();
        transportCombo->setCurrentIndex(0);
        iceCheck->setChecked(false);
        return;
    }
    for (const SipAccountConfig& account : std::as_const(accounts)) {
        if (qs(account.accountId) != id)
            continue;
        serverEdit->setText(qs(account.server));
        proxyEdit->setText(qs(account.proxyServer));
        realmEdit->setText(qs(account.realm));
        userEdit->setText(qs(account.username));
        passwordEdit->setText(qs(account.password));
        displayNameEdit->setText(qs(account.displayName));
        // A transport the combo does not list shows as UDP rather than the previous selection.
        showTransport(transportCombo, account.transport);
        iceCheck->setChecked(account.ice);
        break;
    }
}

void AccountsPage::onSaveClicked()
{
    // Starts from default values, so a new account goes out without an id of its own being set
    // here.
    SipAccountConfig record;
    if (!editingId.isEmpty()) {
        record.accountId = utf8(editingId);
        // The form does not show these; an edit keeps the stored values.
        for (const SipAccountConfig& stored : std::as_const(accounts)) {
            if (qs(stored.accountId) == editingId) {
                record.stunServer = stored.stunServer;
                record.turnServer = stored.turnServer;
                record.turnCredential = stored.turnCredential;
                record.autoRegister = stored.autoRegister;
                break;
            }
        }
    }
    record.server = utf8(serverEdit->text());
    record.proxyServer = utf8(proxyEdit->text());
    record.realm = utf8(realmEdit->text());
    record.username = utf8(userEdit->text());
    record.password = utf8(passwordEdit->text());
    record.displayName = utf8(displayNameEdit->text());
    record.transport = utf8(transportCombo->currentText());
    record.ice = iceCheck->isChecked();

    // The same test as above, so a record that carries an id goes to update and one without goes
    // to add.
    if (editingId.isEmpty())
        worker->addAccount(record);
    else
        worker->updateAccount(editingId, record);
    // Closes the form. The cards drawn here still show the old values, since the page's account
    // list is replaced only through setAccounts.
    rebuildList();
}

void AccountsPage::onAddClicked()
{
    showEditor(QString());
}

void AccountsPage::onToggleRegistrationClicked(const QString& id, QPushButton* toggle,
                                               QLabel* status, QLabel* dot)
{
    toggleRegistration(id, toggle, status, dot);
}

void AccountsPage::onSetDefaultClicked(const QString& id)
{
    // Nothing is redrawn yet; the button disappears from this card once the worker reports the new
    // default.
    worker->setDefaultAccount(id);
}

void AccountsPage::onEditClicked(const QString& id)
{
    showEditor(id);
}

// The id is taken by value on purpose: the caller's copy lives in the button's connection and
// would vanish with the card while the question is open.
void AccountsPage::onDeleteClicked(QString id)
{
    // The question runs a nested event loop in which a rebuild may release this card.
    const QPointer<AccountsPage> self(this);
    const auto answer = QMessageBox::question(this, QStringLiteral("确认"),
                                              QStringLiteral("确定删除？"),
                                              QMessageBox::Yes | QMessageBox::No);
    // The page itself may be gone when the question returns, so self is tested before the worker
    // member is touched. Closing the box without choosing Yes removes nothing.
    if (self && answer == QMessageBox::Yes)
        worker->removeAccount(id);
}
