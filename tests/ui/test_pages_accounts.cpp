// The accounts page over the real worker and SIP core, registering with kamailio on loopback:
// adding through the editor, registration, the default account, an edit that keeps what the
// form does not show, deletion, and a settings file that never holds a secret in clear.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>
#include <memory>

#include "AccountsPage.h"
#include "DialPage.h"
#include "ElidedLabel.h"
#include "Kamailio.h"
#include "QtTestEnv.h"
#include "QuestionAnswerer.h"
#include "SipWorker.h"
#include "WorkerBarrier.h"

namespace {

// What one account card shows.
struct Card {
    // The pointers lead to the live widgets and dangle once the list is drawn anew; name, status
    // and buttons are copies from the moment of reading. After a click, statusLabel->text() can
    // therefore differ from status.
    QFrame* frame = nullptr;
    QLabel* dotLabel = nullptr;
    QLabel* nameLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QString name, status;
    QStringList buttons;
    // Searches the live frame, so it finds a button by its present text even after a click changed
    // it. Needs a non-null frame, which the empty Card from card() does not have.
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* b : frame->findChildren<QPushButton*>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }
};

} // namespace

// One scenario told in steps: Qt Test runs the slots in the order declared, and later ones build
// on the accounts left by earlier ones. alice is added and registered, bob is added, made default,
// edited and deleted, then alice is unregistered. A slot run alone or moved may not find the
// account it needs. The interface texts are Chinese: 注册 is register, 注销 unregister, 在线 online and
// 离线 offline.
class AccountsPageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void emptyAtStart();
    void addThroughEditor();
    void registerTurnsOnlineFromReport();
    void secondAccountMadeDefault();
    void editKeepsWhatTheFormDoesNotShow();
    void unknownTransportEditsAsUdp();
    void deleteAfterConfirmation();
    void unregisterTurnsOffline();
    void registrationOutcomeShown_data();
    void registrationOutcomeShown();
    void longNameElidedStatusInView();

private:
    QList<Card> cards() const;
    Card card(const QString& name) const;
    QString idOf(const QString& name) const;
    QJsonObject settings() const;
    QJsonObject storedAccount(const QString& username) const;
    void verifyNoSecretInClear() const;
    void fillEditor(const QString& server, const QString& user, const QString& password,
                    const QString& transport);
    QPushButton* pageButton(const QString& text) const;

    std::unique_ptr<vorlane::test::Kamailio> kamailio;
    QString configPath;
    QString server;
    SipWorker* worker = nullptr;
    AccountsPage* page = nullptr;
    DialPage* dialPage = nullptr;  // wired as the main window wires it
    QWidget* editorCard = nullptr;
    QWidget* listCard = nullptr;
    QVBoxLayout* listLayout = nullptr;
    // Used by index in the tests, so a field added to or moved in the editor shifts the numbers.
    QList<QLineEdit*> edits;  // server, proxy, realm, user, password, display name
    QComboBox* transport = nullptr;
    QCheckBox* ice = nullptr;
    // The list as last sent by the worker; idOf() and the tests read accounts from here, not from
    // the page.
    QList<SipAccountConfig> lastList;
    // Tells an empty list that has arrived from no answer yet.
    bool listSeen = false;
};

// Builds the two pages by hand instead of a main window, so the signal wiring is repeated here.
// Everything made here is shared by all the tests and freed in cleanupTestCase().
void AccountsPageTest::initTestCase()
{
    kamailio = std::make_unique<vorlane::test::Kamailio>();
    QVERIFY2(kamailio->ok(), kamailio->error().c_str());
    server = QStringLiteral("127.0.0.1:%1").arg(kamailio->port());

    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(QDir().mkpath(dataDir));
    configPath = dataDir + "/vorlane_accounts.json";
    worker = new SipWorker(configPath);
    worker->start();
    page = new AccountsPage(worker);

    // Wired as the main window wires them: every account event asks for the list again.
    connect(worker, &SipWorker::allAccountsReady, page, &AccountsPage::setAccounts);
    // Connected after the page: slots run in the order of connection, so once lastList shows a
    // change the page has already been given it. Later tests click on cards relying on this.
    connect(worker, &SipWorker::allAccountsReady, this,
            [this](const QList<SipAccountConfig>& list) {
                lastList = list;
                listSeen = true;
            });
    // The tests never ask for a new list after an ordinary change; adding, removing, updating or
    // choosing a default leads to one through this loop.
    for (auto signal : {&SipWorker::accountAddedEvent, &SipWorker::accountRemovedEvent,
                        &SipWorker::accountUpdatedEvent, &SipWorker::defaultAccountChanged})
        connect(worker, signal, worker, [this] { worker->requestAllAccounts(); });
    dialPage = new DialPage(worker, nullptr);
    connect(worker, &SipWorker::allAccountsReady, dialPage, &DialPage::setAccounts);
    connect(worker, &SipWorker::defaultAccountIdReady, dialPage, &DialPage::onDefaultAccountChanged);
    connect(worker, &SipWorker::defaultAccountChanged, dialPage, &DialPage::onDefaultAccountChanged);
    connect(worker, &SipWorker::registrationStateChanged, dialPage,
            &DialPage::onRegistrationStateChanged);
    // Asked only after all the wiring, so that the first answer reaches both pages and sets
    // listSeen.
    worker->requestAllAccounts();

    auto* scroll = page->findChild<QScrollArea*>();
    QVERIFY(scroll);
    // The layout inside the scroll area holds the account cards, and cards() walks through it. The
    // cast gives null for another kind of layout, which the check below catches.
    listLayout = qobject_cast<QVBoxLayout*>(scroll->widget()->layout());
    listCard = scroll->parentWidget();
    QVERIFY(listLayout && listCard);
    // The editor has no name to find it by: it is the other widget of class "card" besides the one
    // around the scroll area.
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (w->property("cssClass").toString() == QLatin1String("card") && w != listCard)
            editorCard = w;
    }
    QVERIFY(editorCard);
    edits = editorCard->findChildren<QLineEdit*>();
    // Guards the fixed indexes used below, such as 3 for the user and 4 for the password.
    QCOMPARE(edits.size(), 6);
    transport = editorCard->findChild<QComboBox*>();
    ice = editorCard->findChild<QCheckBox*>();
    QVERIFY(transport && ice);
    page->resize(800, 600);
    // Needed for the isVisible() checks: children of a window that is not shown count as
    // invisible.
    page->show();
}

void AccountsPageTest::cleanupTestCase()
{
    // The pages go before the worker they were given, and the registrar goes last. Pointers still
    // null after a setup that stopped early are harmless to delete.
    delete page;
    delete dialPage;
    delete worker;
    kamailio.reset();
}

// Reads the cards from the layout at each call, in the order shown, so it can be polled while the
// list is redrawn.
QList<Card> AccountsPageTest::cards() const
{
    QList<Card> result;
    for (int i = 0; i < listLayout->count(); ++i) {
        auto* frame = qobject_cast<QFrame*>(listLayout->itemAt(i)->widget());
        // Layout items without a frame, such as a stretch, are no cards.
        if (!frame)
            continue;
        Card c;
        c.frame = frame;
        const QList<QLabel*> labels = frame->findChildren<QLabel*>();
        // A frame with another number of labels is still counted, but with an empty name and null
        // label pointers, so card() does not find it by an account's name.
        if (labels.size() == 3) {  // dot, name, status
            c.dotLabel = labels[0];
            c.nameLabel = labels[1];
            c.statusLabel = labels[2];
            c.name = labels[1]->text();
            c.status = labels[2]->text();
        }
        for (QPushButton* b : frame->findChildren<QPushButton*>())
            c.buttons << b->text();
        result << c;
    }
    return result;
}

// Gives a Card with a null frame when no card bears the name; waiting for a card to appear tests
// just that.
Card AccountsPageTest::card(const QString& name) const
{
    for (const Card& c : cards()) {
        if (c.name == name)
            return c;
    }
    return {};
}

// Takes the first account with this user name, whatever its server. This is enough while names are
// unique; registrationOutcomeShown() adds more accounts named alice and so matches the server as
// well.
QString AccountsPageTest::idOf(const QString& username) const
{
    for (const SipAccountConfig& a : lastList) {
        if (QString::fromStdString(a.username) == username)
            return QString::fromStdString(a.accountId);
    }
    return {};
}

// Reads the file again at each call, so that QTRY_* can wait for a save. A missing or unparsable
// file gives an empty object.
QJsonObject AccountsPageTest::settings() const
{
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// An empty object means no such account, which is how the deletion test sees that the entry is
// gone.
QJsonObject AccountsPageTest::storedAccount(const QString& username) const
{
    for (const QJsonValue& v : settings().value("accounts").toArray()) {
        if (v.toObject().value("username").toString() == username)
            return v.toObject();
    }
    return {};
}

// Searches the raw bytes rather than the parsed values, so a secret is found under any key. Only
// the two words named here are looked for. A failing QVERIFY returns from this helper alone: the
// test is marked failed, but its caller goes on.
void AccountsPageTest::verifyNoSecretInClear() const
{
    QFile file(configPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(!text.contains("secret123"), "a password is stored in clear");
    QVERIFY2(!text.contains("turnpass"), "a TURN credential is stored in clear");
}

QPushButton* AccountsPageTest::pageButton(const QString& text) const
{
    for (QPushButton* b : page->findChildren<QPushButton*>()) {
        // List and editor live in the same page and the hidden one keeps its buttons, so only a
        // visible button counts. The result is null while the wanted part is hidden.
        if (b->text() == text && b->isVisible())
            return b;
    }
    return nullptr;
}

void AccountsPageTest::fillEditor(const QString& serverText, const QString& user,
                                  const QString& password, const QString& transportText)
{
    // Key clicks add to what a field already holds, so the editor must open empty. Proxy, realm
    // and display name are left untouched.
    QTest::keyClicks(edits[0], serverText);
    QTest::keyClicks(edits[3], user);
    QTest::keyClicks(edits[4], password);
    transport->setCurrentText(transportText);
}

void AccountsPageTest::emptyAtStart()
{
    // Without this wait the zero cards below would prove nothing, as there are none before the
    // first answer either.
    QTRY_VERIFY(listSeen);
    QCOMPARE(cards().size(), 0);
    QVERIFY(listCard->isVisible());
    QVERIFY(!editorCard->isVisible());
    QVERIFY(pageButton("+ 添加账号"));
}

void AccountsPageTest::addThroughEditor()
{
    pageButton("+ 添加账号")->click();
    QVERIFY(editorCard->isVisible());
    QVERIFY(!listCard->isVisible());
    for (QLineEdit* e : edits)
        QVERIFY(e->text().isEmpty());
    QCOMPARE(transport->currentText(), QStringLiteral("UDP"));
    QCOMPARE(edits[4]->echoMode(), QLineEdit::Password);

    fillEditor(server, "alice", "secret123", "UDP");
    QSignalSpy lists(worker, &SipWorker::allAccountsReady);
    pageButton("保存")->click();
    // Back to the list at once; the card comes with the next account list.
    QVERIFY(listCard->isVisible());
    QVERIFY(!editorCard->isVisible());
    // Nothing since the click has given the event loop a turn to deliver a new list.
    QCOMPARE(cards().size(), 0);
    QTRY_COMPARE(cards().size(), 1);

    const Card alice = cards()[0];
    QCOMPARE(alice.name, "alice@" + server);
    QCOMPARE(alice.status, QStringLiteral("离线"));
    QVERIFY(alice.buttons.contains("注册"));
    QVERIFY(alice.buttons.contains("编辑"));
    QVERIFY(alice.buttons.contains("删除"));
    QCOMPARE(alice.button("注册")->property("cssClass").toString(), QStringLiteral("accAction"));
    QCOMPARE(alice.button("删除")->property("cssClass").toString(), QStringLiteral("accDelete"));
    // This grey is the one of a card drawn from the list; the toggle uses another, see
    // unregisterTurnsOffline().
    QCOMPARE(alice.statusLabel->styleSheet(),
             QStringLiteral("color:#94a3b8;font-size:11px;background:transparent;"));
    QCOMPARE(alice.dotLabel->styleSheet(),
             QStringLiteral("color:#475569;font-size:12px;background:transparent;"));
    // The card's frame rule stays on the card: its labels get no border or padding of their own.
    for (QLabel* label : {alice.dotLabel, alice.nameLabel, alice.statusLabel})
        QCOMPARE(label->contentsRect(), label->rect());
    // The frame must have a border or padding itself, or the label check above would pass with no
    // frame rule at all.
    QVERIFY(alice.frame->contentsRect() != alice.frame->rect());

    const QJsonObject stored = storedAccount("alice");
    QCOMPARE(stored.value("server").toString(), server);
    QCOMPARE(stored.value("transport").toString(), QStringLiteral("UDP"));
    // Together with the search for clear text this shows that the password is stored, but in
    // another form.
    QVERIFY(!stored.value("password").toString().isEmpty());
    verifyNoSecretInClear();
    // The core gives the password back in clear to the interface only.
    QCOMPARE(lastList.size(), 1);
    QCOMPARE(lastList[0].password, std::string("secret123"));
}

void AccountsPageTest::registerTurnsOnlineFromReport()
{
    const QString id = idOf("alice");
    QVERIFY(!id.isEmpty());
    // The spy is set up before the click so that no report can be missed.
    QSignalSpy reports(worker, &SipWorker::registrationStateChanged);
    // Kept to compare with later: a different frame pointer is the sign that the card was drawn
    // anew.
    const Card before = card("alice@" + server);
    before.button("注册")->click();
    // The card turns at once, before any answer.
    QCOMPARE(before.button("注销")->text(), QStringLiteral("注销"));

    QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty(), 10000);
    // The report carries the account id, whether it is registered, and a reason text, in this
    // order.
    QCOMPARE(reports.at(0).at(0).toString(), id);
    QVERIFY2(reports.at(0).at(1).toBool(), qPrintable(reports.at(0).at(2).toString()));
    // Asks the registrar's side as well, so that an online card alone does not pass.
    QVERIFY(kamailio->count("REQ REGISTER") > 0);
    // The card drawn anew from the report shows the account online.
    QTRY_VERIFY(card("alice@" + server).frame != before.frame);
    // Looked up again, because the widgets behind `before` went with the old list.
    const Card after = card("alice@" + server);
    QCOMPARE(after.status, QStringLiteral("在线"));
    QVERIFY(after.buttons.contains("注销"));
    verifyNoSecretInClear();
}

void AccountsPageTest::secondAccountMadeDefault()
{
    pageButton("+ 添加账号")->click();
    fillEditor(server, "bob", "secret123", "TCP");
    pageButton("保存")->click();
    QTRY_COMPARE(cards().size(), 2);
    const QString aliceName = "alice@" + server, bobName = "bob@" + server;
    // A card on the page is not enough: the comparison with the stored default below needs bob's
    // id from lastList.
    QTRY_VERIFY(!idOf("bob").isEmpty());

    // The first account became the default by itself: only the other card offers the button.
    QTRY_VERIFY(!card(aliceName).buttons.contains("设为默认"));
    QVERIFY(card(bobName).buttons.contains("设为默认"));

    // The button must change sides: bob's card loses it and alice's card gets it back.
    card(bobName).button("设为默认")->click();
    QTRY_VERIFY(!card(bobName).buttons.contains("设为默认"));
    QVERIFY(card(aliceName).buttons.contains("设为默认"));
    // Polled, since the file may be written after the page has already changed.
    QTRY_COMPARE(settings().value("defaultAccountId").toString(), idOf("bob"));
    QCOMPARE(storedAccount("bob").value("transport").toString(), QStringLiteral("TCP"));
    verifyNoSecretInClear();
}

// Sets fields without an editor input through the worker, changes one visible field through the
// editor, and then checks that the save carried the others along.
void AccountsPageTest::editKeepsWhatTheFormDoesNotShow()
{
    const QString bobId = idOf("bob");
    // Settings the form does not show, stored through the worker.
    SipAccountConfig cfg;
    // The update hands over a whole configuration, so it starts from the listed one; starting from
    // an empty one would wipe the user, server and password.
    for (const SipAccountConfig& a : lastList) {
        if (QString::fromStdString(a.accountId) == bobId)
            cfg = a;
    }
    cfg.stunServer = "127.0.0.1:3478";
    cfg.turnServer = "127.0.0.1:3479";
    cfg.turnCredential = "turnpass";
    cfg.autoRegister = false;
    worker->updateAccount(bobId, cfg);
    // Two waits for two things: the file shows that the update was stored, and the list after it
    // that the page knows the new values before its editor is opened.
    QTRY_COMPARE(storedAccount("bob").value("stunServer").toString(), QStringLiteral("127.0.0.1:3478"));
    // The page hears of the change just before this test does (same signal, connected first).
    QTRY_VERIFY(std::any_of(lastList.begin(), lastList.end(), [](const SipAccountConfig& a) {
        return a.username == "bob" && a.stunServer == "127.0.0.1:3478";
    }));

    card("bob@" + server).button("编辑")->click();
    QVERIFY(editorCard->isVisible());
    QCOMPARE(edits[0]->text(), server);
    QCOMPARE(edits[3]->text(), QStringLiteral("bob"));
    QCOMPARE(edits[4]->text(), QStringLiteral("secret123"));
    QCOMPARE(edits[4]->echoMode(), QLineEdit::Password);
    QCOMPARE(transport->currentText(), QStringLiteral("TCP"));

    // Replaces the display name, the only field changed; each other value checked below must come
    // through the save unaided.
    edits[5]->setText(QStringLiteral("鲍勃"));
    pageButton("保存")->click();
    QTRY_COMPARE(storedAccount("bob").value("displayName").toString(), QStringLiteral("鲍勃"));
    const QJsonObject stored = storedAccount("bob");
    // The same id shows that the save updated the account instead of adding a second one.
    QCOMPARE(stored.value("accountId").toString(), bobId);
    QCOMPARE(stored.value("stunServer").toString(), QStringLiteral("127.0.0.1:3478"));
    QCOMPARE(stored.value("turnServer").toString(), QStringLiteral("127.0.0.1:3479"));
    QCOMPARE(stored.value("autoRegister").toBool(), false);
    QCOMPARE(stored.value("transport").toString(), QStringLiteral("TCP"));
    verifyNoSecretInClear();
    QTRY_VERIFY(!lastList.isEmpty());
    // The file must not show the credential in clear, so its survival is checked in the list sent
    // by the core.
    for (const SipAccountConfig& a : lastList) {
        if (QString::fromStdString(a.accountId) == bobId)
            QCOMPARE(a.turnCredential, std::string("turnpass"));
    }
}

void AccountsPageTest::unknownTransportEditsAsUdp()
{
    // A stored transport the combo does not list ("tls" in lower case).
    const QString bobId = idOf("bob");
    SipAccountConfig cfg;
    for (const SipAccountConfig& a : lastList) {
        if (QString::fromStdString(a.accountId) == bobId)
            cfg = a;
    }
    cfg.transport = "tls";
    worker->updateAccount(bobId, cfg);
    QTRY_COMPARE(storedAccount("bob").value("transport").toString(), QStringLiteral("tls"));
    // The editor must be opened from a list that already says "tls", or it would show the older
    // TCP.
    QTRY_VERIFY(std::any_of(lastList.begin(), lastList.end(), [](const SipAccountConfig& a) {
        return a.username == "bob" && a.transport == "tls";
    }));

    // A previous selection of TLS would stay if the editor kept it.
    transport->setCurrentText("TLS");
    card("bob@" + server).button("编辑")->click();
    QCOMPARE(transport->currentText(), QStringLiteral("UDP"));
    // UDP was only what the editor showed: after cancelling, the stored value must still be "tls".
    pageButton("取消")->click();
    QVERIFY(listCard->isVisible());
    QCOMPARE(storedAccount("bob").value("transport").toString(), QStringLiteral("tls"));
}

void AccountsPageTest::deleteAfterConfirmation()
{
    const QString bobName = "bob@" + server;
    QTRY_COMPARE(cards().size(), 2);

    QuestionAnswerer no;
    // Set up before the click, because the click does not return until the question is answered;
    // the timer inside answers it from the box's own event loop.
    no.answerNext(QMessageBox::No);
    card(bobName).button("删除")->click();
    QVERIFY(no.seen);
    QCOMPARE(no.title, QStringLiteral("确认"));
    QCOMPARE(no.text, QStringLiteral("确定删除？"));
    // Lets the worker catch up first, so that the counts below are not right merely because they
    // came too early.
    QVERIFY(workerBarrier(*worker));
    QCOMPARE(cards().size(), 2);
    QVERIFY(!storedAccount("bob").isEmpty());

    // While the question is open the list is drawn anew, the clicked card included.
    QuestionAnswerer yes;
    yes.answerNext(QMessageBox::Yes, [this] { worker->requestAllAccounts(); });
    // Turns null by itself when the frame is destroyed, which a plain pointer could not tell.
    QPointer<QFrame> clickedCard = card(bobName).frame;
    card(bobName).button("删除")->click();
    QVERIFY(yes.seen);
    // The card whose button was clicked died while its question was open, so code running after
    // the answer cannot rely on that card or its button. The deletion must go through all the
    // same.
    QVERIFY(clickedCard.isNull());
    QTRY_COMPARE(cards().size(), 1);
    QCOMPARE(cards()[0].name, "alice@" + server);
    // Card and file entry go at different moments, so each is waited for.
    QTRY_VERIFY(storedAccount("bob").isEmpty());
    QCOMPARE(settings().value("accounts").toArray().size(), 1);
    verifyNoSecretInClear();
}

// Needs alice still registered from registerTurnsOnlineFromReport(). The card changes twice: at
// once through the click, then again when it is drawn from the report.
void AccountsPageTest::unregisterTurnsOffline()
{
    const QString aliceName = "alice@" + server;
    const Card before = card(aliceName);
    QCOMPARE(before.status, QStringLiteral("在线"));
    QSignalSpy reports(worker, &SipWorker::registrationStateChanged);
    before.button("注销")->click();
    // At once, in the toggle's own grey.
    QCOMPARE(before.statusLabel->text(), QStringLiteral("离线"));
    // The two greys tell the steps apart: #64748b is set by the click on the existing card,
    // #94a3b8 further down comes with the redrawn one.
    QCOMPARE(before.statusLabel->styleSheet(),
             QStringLiteral("color:#64748b;font-size:11px;background:transparent;"));
    QVERIFY(before.button("注册"));

    QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty(), 10000);
    // The same signal as for registering, now with false as its second value.
    QVERIFY(!reports.at(0).at(1).toBool());
    QTRY_VERIFY(card(aliceName).frame != before.frame);
    QCOMPARE(card(aliceName).status, QStringLiteral("离线"));
    QCOMPARE(card(aliceName).statusLabel->styleSheet(),
             QStringLiteral("color:#94a3b8;font-size:11px;background:transparent;"));
    verifyNoSecretInClear();
}

// A registration the core refuses at once (no valid URI, a port outside 1..65535) turns the
// card back to offline and the dial page to its failed look within a moment; a good one
// goes online.
void AccountsPageTest::registrationOutcomeShown_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("serverText");
    QTest::addColumn<bool>("registers");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("reason"); // of the failure
    // The rows leave their accounts behind, so each pair of user and server must be new; otherwise
    // the lookup would find an earlier row's account. The first three share this reason, while a
    // wrong password brings "Forbidden".
    const QString refused = "Registration failed";
    QTest::newRow("empty server") << "alice" << "" << false << "secret123" << refused;
    QTest::newRow("server with a space") << "alice" << "127.0.0.1 5060" << false << "secret123"
                                         << refused;
    QTest::newRow("port 99999") << "alice" << "127.0.0.1:99999" << false << "secret123" << refused;
    QTest::newRow("refused by the registrar") << "carol" << server << false << "wrong" << "Forbidden";
    QTest::newRow("good account") << "bob" << server << true << "secret123" << QString();
}

void AccountsPageTest::registrationOutcomeShown()
{
    QFETCH(QString, user);
    QFETCH(QString, serverText);
    QFETCH(bool, registers);
    QFETCH(QString, password);
    QFETCH(QString, reason);
    const QString name = user + "@" + serverText;
    // Matches user and server together, since several rows add another alice.
    auto findId = [&] {
        for (const SipAccountConfig& a : lastList)
            if (QString::fromStdString(a.username) == user &&
                QString::fromStdString(a.server) == serverText)
                return QString::fromStdString(a.accountId);
        return QString();
    };
    SipAccountConfig cfg;
    cfg.username = user.toStdString();
    cfg.password = password.toStdString();
    cfg.server = serverText.toStdString();
    // Registration must start with the click below, not by itself.
    cfg.autoRegister = false;
    worker->addAccount(cfg);
    QTRY_VERIFY(!findId().isEmpty());
    const QString id = findId();
    // The dial page shows the status of the default account, so the new account has to become it
    // before that label can be checked.
    worker->setDefaultAccount(id);
    QLabel* dialStatus = nullptr;
    for (QLabel* l : dialPage->findChildren<QLabel*>())
        if (l->property("cssClass").toString() == "accountStatusLabel")
            dialStatus = l;
    QVERIFY(dialStatus);
    // Waits until the dial page has switched, so that the status read later belongs to this
    // account and not to the row before.
    QTRY_COMPARE(dialStatus->text(), "sip:" + name);
    // The card can be looked into here: findId() has seen the account, and the page gets each list
    // before this test does.
    QTRY_VERIFY(card(name).button("注册"));

    card(name).button("注册")->click();
    QCOMPARE(card(name).status, QStringLiteral("在线")); // the toggle's look, at once
    const QString word = registers ? "registered" : "failed";
    // The dial page is waited for first because its word differs between the outcomes, while the
    // card already says online after the click, before any answer.
    QTRY_COMPARE_WITH_TIMEOUT(dialStatus->property("accountStatus").toString(), word, 10000);
    // A failure reads as one, with its reason, on the card and on the dial page.
    QTRY_COMPARE_WITH_TIMEOUT(card(name).status,
                              registers ? QStringLiteral("在线") : QStringLiteral("注册失败"), 10000);
    // The button offers the next step: unregister when online, register again after a failure.
    QVERIFY(card(name).button(registers ? "注销" : "注册"));
    if (!registers) {
        // For the carol row the tooltip must read "注册失败：Forbidden".
        QCOMPARE(card(name).statusLabel->toolTip(), QStringLiteral("注册失败：") + reason);
        QVERIFY2(card(name).statusLabel->styleSheet().contains("#ef4444"),
                 qPrintable(card(name).statusLabel->styleSheet()));
        QCOMPARE(dialStatus->text(), "sip:" + name + QStringLiteral("  注册失败：") + reason);
        // The core's answers to the list's questions keep the failure in view.
        worker->requestAllAccounts();
        // The first wait covers the list just asked for.
        QVERIFY(workerBarrier(*worker));
        QVERIFY(workerBarrier(*worker)); // the questions the new list asked are answered too
        QCOMPARE(card(name).status, QStringLiteral("注册失败"));
        QCOMPARE(dialStatus->property("accountStatus").toString(), QString("failed"));
    }
}

// A 128-character user name is elided on its card (whole text as tooltip); the list does not
// scroll sideways and every card's status stays in view.
void AccountsPageTest::longNameElidedStatusInView()
{
    const QString user = QString("u").repeated(128);
    const QString name = user + "@" + server;
    SipAccountConfig cfg;
    cfg.username = user.toStdString();
    cfg.server = server.toStdString();
    // Comes on top of alice and the five accounts of the data rows, so seven cards are in the
    // list.
    worker->addAccount(cfg);
    QTRY_VERIFY(card(name).frame);
    auto* scroll = page->findChild<QScrollArea*>();
    QWidget* viewport = scroll->viewport();
    // Cards drawn anew (each isRegistered answer redraws the list) show on the next turn of the
    // event loop: wait until the list has settled with every status in view.
    auto statusesInView = [&] {
        // A maximum of 0 means there is nothing to scroll sideways.
        if (scroll->horizontalScrollBar()->maximum() != 0)
            return false;
        for (const Card& c : cards()) {
            if (!c.statusLabel || !c.statusLabel->isVisible())
                return false;
            // Label positions are relative to their parents, so both are mapped to the viewport
            // before they are compared.
            const QRect status(c.statusLabel->mapTo(viewport, QPoint(0, 0)), c.statusLabel->size());
            const QRect nameRect(c.nameLabel->mapTo(viewport, QPoint(0, 0)), c.nameLabel->size());
            // The whole status must lie in the viewport, in height as well, so all the cards have
            // to fit the page without scrolling. right() is the last column inside the rectangle:
            // a name ending at 199 beside a status starting at 200 passes, one ending at 200 does
            // not.
            if (!viewport->rect().contains(status) || nameRect.right() >= status.left())
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(statusesInView(), 10000);
    const Card c = card(name);
    QCOMPARE(c.nameLabel->toolTip(), name);
    // The full name needs more room than the label has, so the text must really have been
    // shortened.
    QVERIFY(c.nameLabel->width() < c.nameLabel->fontMetrics().horizontalAdvance(name));
    // What is painted ends in the ellipsis and fits the label.
    const QString shown = static_cast<ElidedLabel*>(c.nameLabel)->shownText();
    // 0x2026 is the ellipsis character.
    QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
    QVERIFY(c.nameLabel->fontMetrics().horizontalAdvance(shown) <= c.nameLabel->contentsRect().width());
}

// The moc output is included below because the Q_OBJECT class is declared in this source and not
// in a header.
VORLANE_QTEST_MAIN(AccountsPageTest)
#include "test_pages_accounts.moc"
