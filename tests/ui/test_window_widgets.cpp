// Widgets of the call flow on their own: dial pad, dial page editing, dial server, duration
// text, incoming-call dialog, call bar, call page, sidebar, and their looks by pixels.

#include "AudioDevicePicker.h"
#include "CallPage.h"
#include "DialPad.h"
#include "DialPage.h"
#include "DialServer.h"
#include "IncomingCallDialog.h"
#include "MainWindow.h"
#include "MiniCallBar.h"
#include "Sidebar.h"
#include "QtTestEnv.h"
#include "WindowTestLook.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

// Drives the call-flow widgets one by one, without a main window, and compares their texts,
// dynamic properties, signal counts and grabbed pixels. Qt Test runs a slot once for each row of
// the slot that has the same name plus "_data". Inner controls are found by their "cssClass"
// property, button text, style sheet or place in the layout, so a change to one of these in a
// widget can break a test here although the widget still works. Modal dialogs block their caller,
// so a zero timer queued beforehand inspects and closes them. The tests share no widgets, just the
// look applied at the start and a few lookup helpers.
class TestWindowWidgets : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the other tests. The colours in looks() and focusMark() are
    // checked against the look applied here.
    void initTestCase() { applyApplicationLook(); }

    void durationText_data();
    void durationText();
    void dialServer_data();
    void dialServer();
    void dialServerFromFile();
    void ownMetaMethods_data();
    void ownMetaMethods();
    void dialPadKeys();
    void dialPageEditing();
    void dialPageRegistrationWord_data();
    void dialPageRegistrationWord();
    void dialPageAccountChoice();
    void incomingPlacement_data();
    void incomingPlacement();
    void incomingTallDialogStaysOnScreen();
    void incomingLongCallerReadable();
    void incomingButtons_data();
    void incomingButtons();
    void miniCallBar();
    void callPageMuteLookAndReset();
    void audioPickerStartsAtEarpiece();
    void audioPickerRowsTakeTheirClick();
    void sidebarSelection();
    void sidebarHover();
    void looks();
    void focusMark();
};

// Part seconds are cut off, not rounded, and minutes are not carried into hours: 3665000 ms is
// 3665 s, which is 61 times 60 plus 5, so the text is "61:05".
void TestWindowWidgets::durationText_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << qint64(0) << "00:00";
    QTest::newRow("just before 1 s") << qint64(999) << "00:00";
    QTest::newRow("first tick") << qint64(1000) << "00:01";
    QTest::newRow("59 s") << qint64(59999) << "00:59";
    QTest::newRow("1 min") << qint64(60000) << "01:00";
    QTest::newRow("59:59") << qint64(3599999) << "59:59";
    QTest::newRow("no hours field") << qint64(3600000) << "60:00";
    QTest::newRow("61:05") << qint64(3665000) << "61:05";
    // Two digits are the least width of the minutes, not the greatest: 6000 s gives 100 minutes
    // and a six-character text.
    QTest::newRow("100 min") << qint64(6000000) << "100:00";
}

void TestWindowWidgets::durationText()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(MainWindow::durationText(ms), text);
}

// Each row gives the raw setting and the full address built from it. A setting without a usable
// port gets 5060.
void TestWindowWidgets::dialServer_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("uri"); // for the number "bob"
    QTest::newRow("absent") << "" << "sip:bob@127.0.0.1:5060";
    QTest::newRow("blank") << "   " << "sip:bob@127.0.0.1:5060";
    QTest::newRow("host only") << "10.0.0.5" << "sip:bob@10.0.0.5:5060";
    QTest::newRow("host:port") << "127.0.0.1:5070" << "sip:bob@127.0.0.1:5070";
    QTest::newRow("bad port") << "127.0.0.1:abc" << "sip:bob@127.0.0.1:5060";
    // 70000 does not fit the 16-bit range of a port, which ends at 65535, so it is treated like
    // the port that is not a number.
    QTest::newRow("port out of range") << "127.0.0.1:70000" << "sip:bob@127.0.0.1:5060";
    // The brackets part the colons of the address from the colon before the port, and they stay in
    // the finished address.
    QTest::newRow("v6 bracketed") << "[::1]:5070" << "sip:bob@[::1]:5070";
    QTest::newRow("v6 bracketed, no port") << "[::1]" << "sip:bob@[::1]:5060";
    // A bare v6 address is taken whole as the host. Splitting it at its last colon would give port
    // 1; the expected result adds the brackets and port 5060 instead.
    QTest::newRow("v6 bare") << "::1" << "sip:bob@[::1]:5060";
}

void TestWindowWidgets::dialServer()
{
    QFETCH(QString, setting);
    QFETCH(QString, uri);
    QCOMPARE(DialServer::parse(setting).uriFor("bob"), uri);
}

// One path is rewritten between the checks, so every call of fromSettingsFile has to read the file
// as it is at that moment. A missing file, a value of the wrong type and text that is not JSON all
// lead to the default address.
void TestWindowWidgets::dialServerFromFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("vorlane_accounts.json");
    // Truncate keeps the tail of a longer earlier text from staying behind a shorter one. The
    // QFile closes when the lambda returns, so the text is on disk before the next read.
    auto write = [&](const QByteArray& text) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    QCOMPARE(DialServer::fromSettingsFile(path).uriFor("1"), "sip:1@127.0.0.1:5060"); // no file
    write(R"({"accounts":[],"dialServer":"127.0.0.1:5099"})");
    QCOMPARE(DialServer::fromSettingsFile(path).uriFor("1"), "sip:1@127.0.0.1:5099");
    // The value is a JSON number here, not a string, and is not taken as a port.
    write(R"({"dialServer":5099})");
    QCOMPARE(DialServer::fromSettingsFile(path).uriFor("1"), "sip:1@127.0.0.1:5060");
    write("not json");
    QCOMPARE(DialServer::fromSettingsFile(path).uriFor("1"), "sip:1@127.0.0.1:5060");
    // an account record the parser cannot take leaves the dial server beside it readable
    write("{\"accounts\":[{\"displayName\":\"bad \xff byte\"}],\"dialServer\":\"127.0.0.1:5099\"}");
    // The byte 0xff cannot occur in valid UTF-8. In the literal above, the blank after \xff also
    // ends the hex escape; without it the "b" of "byte" would be read as another hex digit.
    QCOMPARE(DialServer::fromSettingsFile(path).uriFor("1"), "sip:1@127.0.0.1:5099");
}

// The texts are normalized signatures: no parameter names, and no const or reference for arguments
// passed by const reference. Adding, renaming or reordering a signal or slot of these classes
// needs the same change here.
void TestWindowWidgets::ownMetaMethods_data()
{
    QTest::addColumn<const QMetaObject*>("meta");
    QTest::addColumn<QStringList>("methods");
    QTest::newRow("DialPage")
        << &DialPage::staticMetaObject
        << QStringList{"dialRequested(QString)", "setAccounts(QList<SipAccountConfig>)",
                       "onDefaultAccountChanged(QString)",
                       "onRegistrationStateChanged(QString,bool,QString)",
                       "onIsRegisteredResult(QString,bool)", "setAccountName(QString)",
                       "setAccountStatus(SipAccountStatus)"};
    QTest::newRow("DialPad") << &DialPad::staticMetaObject << QStringList{"keyPressed(QString)"};
    QTest::newRow("IncomingCallDialog") << &IncomingCallDialog::staticMetaObject
                                        << QStringList{"answered()", "declined()"};
}

void TestWindowWidgets::ownMetaMethods()
{
    // Only the declared signals and slots are reachable by name, in their declared order.
    QFETCH(const QMetaObject*, meta);
    QFETCH(QStringList, methods);
    QStringList own;
    // methodOffset() is the index of the first method the class itself adds, so the signals and
    // slots inherited from QObject and QWidget are left out.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        own << QString::fromLatin1(meta->method(i).methodSignature());
    QCOMPARE(own, methods);
}

// Walks the grid instead of the list of children, so the place of a key is checked together with
// its text and its signal.
void TestWindowWidgets::dialPadKeys()
{
    DialPad pad;
    QSignalSpy spy(&pad, &DialPad::keyPressed);
    auto* grid = qobject_cast<QGridLayout*>(pad.layout());
    QVERIFY(grid);
    const QStringList expected = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
    QCOMPARE(pad.findChildren<QPushButton*>().size(), 12);
    for (int i = 0; i < 12; ++i) {
        // Three keys to a row: i = 10 gives row 3 and column 1, where "0" is expected, between "*"
        // and "#".
        auto* key = qobject_cast<QPushButton*>(grid->itemAtPosition(i / 3, i % 3)->widget());
        QVERIFY(key);
        QCOMPARE(key->text(), expected[i]);
        QCOMPARE(key->property("cssClass").toString(), "dialKey");
        key->click();
        // The exact count shows that one click sends one signal, not merely that a signal came.
        QCOMPARE(spy.size(), i + 1);
        QCOMPARE(spy.last().at(0).toString(), expected[i]);
    }
    // The pad has not been shown or resized, so this is the width it has from its construction.
    QCOMPARE(pad.width(), 320);
}

void TestWindowWidgets::dialPageEditing()
{
    DialPage page(nullptr);
    auto* edit = page.findChild<QLineEdit*>();
    auto* pad = page.findChild<DialPad*>();
    QPushButton* backspace = nullptr;
    QPushButton* clear = nullptr;
    // The two buttons are told apart by their symbols. A symbol that is changed in the page leaves
    // its pointer null and stops the test at the check below.
    for (auto* b : page.findChildren<QPushButton*>()) {
        if (b->text() == QString::fromUtf8("\u232B")) backspace = b;
        if (b->text() == QString::fromUtf8("\u2327")) clear = b;
    }
    QVERIFY(edit && pad && backspace && clear);
    QCOMPARE(edit->placeholderText(), QString::fromUtf8("输入号码"));

    backspace->click(); // empty stays empty
    QCOMPARE(edit->text(), "");
    edit->setText("12");
    // Puts the cursor between "1" and "2". An insertion at the cursor would give "132", while the
    // expected text is "123".
    edit->setCursorPosition(1);
    emit pad->keyPressed("3"); // appended at the end, not at the cursor
    QCOMPARE(edit->text(), "123");
    backspace->click();
    QCOMPARE(edit->text(), "12");
    clear->click();
    QCOMPARE(edit->text(), "");
    QCOMPARE(clear->toolTip(), QString::fromUtf8("清空全部"));
}

namespace {
// Fills the three fields these tests rely on: the id matches events to an account, and user and
// server make up the "sip:user@server" text. The rest keeps its defaults.
SipAccountConfig account(const char* id, const char* user, const char* server)
{
    SipAccountConfig cfg;
    cfg.accountId = id;
    cfg.username = user;
    cfg.server = server;
    return cfg;
}

// Finds the label that shows the account. Its text holds the address and, after a failure, the
// reason; its "accountStatus" property holds the status word. The result is null if no label has
// the class.
QLabel* accountLabel(QWidget& page)
{
    for (auto* l : page.findChildren<QLabel*>())
        if (l->property("cssClass").toString() == "accountStatusLabel")
            return l;
    return nullptr;
}
} // namespace

// With registered set, the reason does not matter. Otherwise an empty reason or "OK" reads as
// "unregistered", and the other reasons here read as "failed".
void TestWindowWidgets::dialPageRegistrationWord_data()
{
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("word");
    QTest::newRow("registered, reason ignored") << true << "error" << "registered";
    QTest::newRow("Failed") << false << "Failed" << "failed";
    QTest::newRow("Registration failed") << false << "Registration failed" << "failed";
    QTest::newRow("Server Internal Error") << false << "Server Internal Error" << "failed";
    QTest::newRow("OK") << false << "OK" << "unregistered";
    // A refusal or no answer is a failure too, whatever its words.
    QTest::newRow("Unauthorized") << false << "Unauthorized" << "failed";
    QTest::newRow("Request Timeout") << false << "Request Timeout" << "failed";
    QTest::newRow("empty") << false << "" << "unregistered";
}

// Follows one account through a registration event, events of another account, and the later
// answers to "is it registered".
void TestWindowWidgets::dialPageRegistrationWord()
{
    QFETCH(bool, registered);
    QFETCH(QString, reason);
    QFETCH(QString, word);
    DialPage page(nullptr);
    page.setAccounts({account("a1", "alice", "10.0.0.1")});
    page.setAccountStatus(SipAccountStatus(7)); // out of range: "unregistered"
    QCOMPARE(accountLabel(page)->property("accountStatus").toString(), "unregistered");
    // Starts from "registered", so that a word expected after a false event has to come from that
    // event and cannot be left over from the step before.
    page.setAccountStatus(Registered);
    page.onRegistrationStateChanged("a1", registered, reason);
    QCOMPARE(accountLabel(page)->property("accountStatus").toString(), word);
    // A failure tells its reason on the account line (the core's bare "Failed" needs none).
    QString text = "sip:alice@10.0.0.1";
    if (word == "failed")
        text += reason == "Failed" ? QString::fromUtf8("  注册失败")
                                   : QString::fromUtf8("  注册失败：") + reason;
    QCOMPARE(accountLabel(page)->text(), text);
    // Events of an account that is not shown change nothing.
    page.onRegistrationStateChanged("a2", !registered, "failed");
    // The flag is the opposite of the one sent for "a1", so taking this event for the shown
    // account could change the word, and the comparisons below would notice.
    page.onIsRegisteredResult("a2", !registered);
    QCOMPARE(accountLabel(page)->property("accountStatus").toString(), word);
    QCOMPARE(accountLabel(page)->text(), text);
    // The core's later "not registered" answer keeps a failure shown; a registration ends it.
    page.onIsRegisteredResult("a1", false);
    // In the row that began as registered, this answer does change the word to "unregistered"; a
    // failure alone outlasts it, together with its text.
    QCOMPARE(accountLabel(page)->property("accountStatus").toString(),
             word == "failed" ? "failed" : "unregistered");
    QCOMPARE(accountLabel(page)->text(), word == "failed" ? text : "sip:alice@10.0.0.1");
    page.onIsRegisteredResult("a1", true);
    QCOMPARE(accountLabel(page)->property("accountStatus").toString(), "registered");
    QCOMPARE(accountLabel(page)->text(), "sip:alice@10.0.0.1");
}

// Tells apart three things the page keeps: the list of accounts, the id of the default account and
// the status word. They arrive in separate calls and in varying order, and one may be newer than
// the others.
void TestWindowWidgets::dialPageAccountChoice()
{
    DialPage page(nullptr);
    QLabel* label = accountLabel(page);
    QCOMPARE(label->text(), QString::fromUtf8("默认账号"));
    const QList<SipAccountConfig> list = {account("a1", "alice", "10.0.0.1"),
                                          account("a2", "bob", "10.0.0.2")};
    page.setAccounts(list);
    QCOMPARE(label->text(), "sip:alice@10.0.0.1"); // no default known yet: the first
    page.onIsRegisteredResult("a1", true);
    page.onDefaultAccountChanged("a2");
    QCOMPARE(label->text(), "sip:bob@10.0.0.2");
    // The status word stays until the new account's answer arrives.
    QCOMPARE(label->property("accountStatus").toString(), "registered");
    page.onIsRegisteredResult("a2", false);
    QCOMPARE(label->property("accountStatus").toString(), "unregistered");

    page.onDefaultAccountChanged("a9"); // unknown: label stays
    QCOMPARE(label->text(), "sip:bob@10.0.0.2");
    // The id "a9" was announced before the list held it. The page has to remember it, because
    // carol is picked here without a second announcement.
    page.setAccounts(list + QList<SipAccountConfig>{account("a9", "carol", "10.0.0.9")});
    QCOMPARE(label->text(), "sip:carol@10.0.0.9");

    page.onIsRegisteredResult("a9", true);
    // An empty list brings back the neutral text but leaves the status word as it was.
    page.setAccounts({});
    QCOMPARE(label->text(), QString::fromUtf8("默认账号"));
    QCOMPARE(label->property("accountStatus").toString(), "registered");
    // The last shown account stays current: its later events still count.
    page.onRegistrationStateChanged("a9", false, "Failed");
    QCOMPARE(label->property("accountStatus").toString(), "failed");
}

// QRect::right() is left + width - 1, so a 1920 wide area at 0 ends at 1919. The x is 1919 - 340 -
// 20 = 1559 and the y is 1039 - 280 - 20 = 739.
void TestWindowWidgets::incomingPlacement_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("pos");
    QTest::newRow("full hd, task bar below") << QRect(0, 0, 1920, 1040) << QSize(340, 280)
                                             << QPoint(1559, 739);
    QTest::newRow("offset area") << QRect(100, 50, 800, 600) << QSize(340, 280)
                                 << QPoint(539, 349);
    // The same sum gives 299 - 400 - 20 = -121 for y, which is above the area. The top edge wins,
    // so y becomes 0 and the dialog runs out at the bottom instead.
    QTest::newRow("taller than the area") << QRect(0, 0, 800, 300) << QSize(340, 400)
                                          << QPoint(439, 0);
}

void TestWindowWidgets::incomingPlacement()
{
    QFETCH(QRect, area);
    QFETCH(QSize, size);
    QFETCH(QPoint, pos);
    QCOMPARE(IncomingCallDialog::placement(area, size), pos);
}

void TestWindowWidgets::incomingTallDialogStaysOnScreen()
{
    // A name long enough to wrap onto many lines makes the dialog taller than its minimum;
    // it must still be placed by its real height.
    IncomingCallDialog dialog;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QRect shown;
    // showIncoming() does not return until the dialog is closed, so the timer must be queued
    // first. It fires inside the dialog's own event loop, when the size and place are final, and
    // reject() then lets the call return.
    QTimer::singleShot(0, &dialog, [&] {
        shown = dialog.frameGeometry();
        dialog.reject();
    });
    dialog.showIncoming(QString("很长的来电名称").repeated(40), QString());
    // 280 is the minimum height. A dialog that was not taller would leave the case untested.
    QVERIFY2(shown.height() > 280, qPrintable(QString::number(shown.height())));
    QCOMPARE(shown.width(), 340);
    QVERIFY2(area.contains(shown), qPrintable(QString("%1,%2 %3x%4").arg(shown.x()).arg(shown.y())
                                                  .arg(shown.width()).arg(shown.height())));
    // The top is area.bottom() - height - 20, and a rectangle's bottom is its top + height - 1,
    // which together give area.bottom() - 21.
    QCOMPARE(shown.bottom(), area.bottom() - 21); // 21 rows stay free below
}

// A caller text without blanks, far wider than the dialog, is broken into lines that each fit
// the name label; nothing of it is lost, and the tooltip holds it whole.
void TestWindowWidgets::incomingLongCallerReadable()
{
    // 68 characters without a blank, so ordinary word wrapping has no blank to break at.
    const QString caller = "sip:" + QString("bob-the-very-long-caller").repeated(2) + "@127.0.0.1:25070";
    IncomingCallDialog dialog;
    QLabel* name = nullptr;
    for (auto* l : dialog.findChildren<QLabel*>())
        if (l->property("cssClass").toString() == "incomingName")
            name = l;
    QVERIFY(name);
    QStringList lines;
    int widest = 0;
    QRect labelRect;
    // Text, widths and position are read while the dialog is open and laid out. The widest line
    // counts, because one line that is too wide is enough to be cut off.
    QTimer::singleShot(0, &dialog, [&] {
        lines = name->text().split('\n');
        for (const QString& line : lines)
            widest = qMax(widest, name->fontMetrics().horizontalAdvance(line));
        // mapTo() turns the label's corner into dialog coordinates, so that the rectangle can be
        // compared with dialog.rect() below.
        labelRect = QRect(name->mapTo(&dialog, QPoint(0, 0)), name->size());
        dialog.reject();
    });
    dialog.showIncoming(caller, QString());
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join('|')));
    // Joining the lines with nothing between them must give the caller back: breaks are put in,
    // and no character is dropped or added.
    QCOMPARE(lines.join(QString()), caller);
    QCOMPARE(name->toolTip(), caller);
    QVERIFY2(widest <= name->contentsRect().width(),
             qPrintable(QString("%1 > %2").arg(widest).arg(name->contentsRect().width())));
    QVERIFY(dialog.rect().contains(labelRect));

    // Blanks stay the preferred break: words are not split when they fit.
    QCOMPARE(IncomingCallDialog::wrapAnywhere("Bob Smith", name->font(), 1000), QString("Bob Smith"));
    // The limit is the width of the first two words plus 2 pixels, so they fit on a line together
    // and the third word does not.
    const QString words = IncomingCallDialog::wrapAnywhere("Roberta Smithson Jones", name->font(),
                                                           name->fontMetrics().horizontalAdvance("Roberta Smithson") + 2);
    // The line break takes the place of the blank, so no blank is left at the end of the first
    // line or the start of the second.
    QCOMPARE(words, QString("Roberta Smithson\nJones"));
}

// Escape ends the dialog with the same result as the decline button but sends neither signal, so
// the result alone does not tell the two apart.
void TestWindowWidgets::incomingButtons_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("declinedCount");
    QTest::addColumn<int>("answeredCount");
    QTest::newRow("接听") << QString::fromUtf8("接听") << int(QDialog::Accepted) << 0 << 1;
    QTest::newRow("拒绝") << QString::fromUtf8("拒绝") << int(QDialog::Rejected) << 1 << 0;
    QTest::newRow("Esc") << QString("Esc") << int(QDialog::Rejected) << 0 << 0;
}

void TestWindowWidgets::incomingButtons()
{
    QFETCH(QString, action);
    QFETCH(int, result);
    QFETCH(int, declinedCount);
    QFETCH(int, answeredCount);

    IncomingCallDialog dialog;
    QSignalSpy declined(&dialog, &IncomingCallDialog::declined);
    QSignalSpy answered(&dialog, &IncomingCallDialog::answered);
    bool visibleAtDecline = false;
    // The dialog and this test live in one thread, so the lambda runs directly during the emission
    // and sees whether the dialog is still visible at that moment.
    connect(&dialog, &IncomingCallDialog::declined, this,
            [&] { visibleAtDecline = dialog.isVisible(); });
    QString shownName;
    QTimer::singleShot(0, &dialog, [&] {
        for (auto* l : dialog.findChildren<QLabel*>())
            if (l->property("cssClass").toString() == "incomingName")
                shownName = l->text();
        if (action == "Esc") {
            QTest::keyClick(&dialog, Qt::Key_Escape);
            return;
        }
        for (auto* b : dialog.findChildren<QPushButton*>())
            if (b->text() == action)
                b->click();
    });
    // The name looks like markup on purpose. It must be shown letter for letter; as rich text, the
    // tags would vanish and the name would be bold.
    dialog.showIncoming("<b>Mallory</b>", "acc");
    QCOMPARE(dialog.result(), result);
    QCOMPARE(declined.size(), declinedCount);
    QCOMPARE(answered.size(), answeredCount);
    QVERIFY(!dialog.isVisible());
    if (declinedCount)
        QVERIFY(visibleAtDecline); // declined() comes before the dialog closes
    QCOMPARE(shownName, "<b>Mallory</b>");
    auto* nameLabel = [&]() -> QLabel* {
        for (auto* l : dialog.findChildren<QLabel*>())
            if (l->property("cssClass").toString() == "incomingName") return l;
        return nullptr;
    }();
    QVERIFY(nameLabel);
    QCOMPARE(nameLabel->textFormat(), Qt::PlainText);
}

// Covers the bar's start in hidden state, its two texts, which are set independently of each
// other, and its hang-up signal.
void TestWindowWidgets::miniCallBar()
{
    QWidget parent;
    // The parent owns the bar and deletes it. The bar is created before parent.show(), which also
    // shows children that were not hidden, so the check below proves that the bar hides itself.
    auto& bar = *new MiniCallBar(&parent);
    parent.show();
    QVERIFY(!bar.isVisible());
    auto labels = bar.findChildren<QLabel*>();
    QCOMPARE(labels.size(), 2);
    // With an empty name the blank before the fixed words stays, as the expected text shows.
    bar.showCall("");
    QVERIFY(bar.isVisible());
    QCOMPARE(labels[0]->textFormat(), Qt::PlainText); // the peer's name is shown as is
    QCOMPARE(labels[0]->text(), QString::fromUtf8(" 通话中"));
    bar.setDuration("61:05");
    bar.showCall("bob");
    QCOMPARE(labels[0]->text(), QString::fromUtf8("bob 通话中"));
    QCOMPARE(labels[1]->text(), "61:05"); // showCall leaves the duration alone
    QSignalSpy spy(&bar, &MiniCallBar::hangupClicked);
    bar.findChild<QPushButton*>()->click();
    QCOMPARE(spy.size(), 1);
}

// Mutes the page and sets a duration, then checks that reset() takes both back, so that a
// following call does not begin with the state of the last one.
void TestWindowWidgets::callPageMuteLookAndReset()
{
    CallPage page(nullptr);
    QPushButton* mute = nullptr;
    QPushButton* hangup = nullptr;
    // The pointers are fetched before the first click, because the mute button's symbol changes
    // with its state and a later search for the microphone would miss it.
    for (auto* b : page.findChildren<QPushButton*>()) {
        if (b->text() == QString::fromUtf8("\U0001F3A4")) mute = b;
        if (b->text() == QString::fromUtf8("\U0001F4DE")) hangup = b;
    }
    QVERIFY(mute && hangup);
    for (auto* l : page.findChildren<QLabel*>())
        if (l->styleSheet().contains("font-size:24px"))
            QCOMPARE(l->textFormat(), Qt::PlainText); // the peer's name
    // Kept from the untouched button, so that the look after reset() is compared with the real
    // starting look and not with a copied text.
    const QString unmutedSheet = mute->styleSheet();
    mute->click();
    QCOMPARE(mute->text(), QString::fromUtf8("\U0001F507"));
    QVERIFY(mute->styleSheet().contains("#ef4444"));
    QVERIFY(page.isMuted());
    // A value other than "00:00" is needed here; otherwise the search for the zero text below
    // would pass without reset() doing anything.
    page.setDuration("123:45");
    page.reset();
    QCOMPARE(mute->text(), QString::fromUtf8("\U0001F3A4"));
    QCOMPARE(mute->styleSheet(), unmutedSheet);
    QVERIFY(!page.isMuted());
    bool zero = false;
    for (auto* l : page.findChildren<QLabel*>())
        zero = zero || l->text() == "00:00";
    QVERIFY(zero);

    QSignalSpy spy(&page, &CallPage::hangupRequested);
    hangup->click();
    // The second click must signal as well: the page does not disable its hang-up button after the
    // first.
    hangup->click();
    QCOMPARE(spy.size(), 2);
}

void TestWindowWidgets::audioPickerStartsAtEarpiece()
{
    // The first round accepts with row 2 chosen. The second builds a new picker and must find row
    // 0 current again, so a choice is not carried from one picker to the next.
    for (int round = 0; round < 2; ++round) {
        AudioDevicePicker picker;
        auto* list = picker.findChild<QListWidget*>();
        QCOMPARE(list->count(), 4);
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(list->item(0)->text(), QString::fromUtf8("\U0001F4F1 听筒"));
        QCOMPARE(list->item(3)->text(), QString::fromUtf8("\U0001F4F6 蓝牙设备"));
        list->setCurrentRow(2);
        QTimer::singleShot(0, &picker, [&] { picker.findChild<QPushButton*>()->click(); });
        QCOMPARE(picker.exec(), int(QDialog::Accepted));
    }
}

// Each row lies below the previous one without overlap, and a click on a row selects that row.
void TestWindowWidgets::audioPickerRowsTakeTheirClick()
{
    AudioDevicePicker picker;
    picker.show();
    // The row rectangles are used for real clicks below, so the window has to be on screen and
    // laid out first.
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    auto* list = picker.findChild<QListWidget*>();
    for (int row = 0; row < list->count(); ++row) {
        const QRect rect = list->visualItemRect(list->item(row));
        // A row lower than its size hint would cut its own content.
        QVERIFY2(rect.height() >= list->sizeHintForRow(row), qPrintable(QString::number(row)));
        // bottom() is the last pixel row inside a rectangle. A row from 0 to 39 may be followed by
        // one that starts at 40, so a strict "greater than" is right.
        if (row > 0)
            QVERIFY2(rect.top() > list->visualItemRect(list->item(row - 1)).bottom(),
                     qPrintable(QString::number(row)));
    }
    // Row 0 is current at first, and no row in this order equals the one before it, so every click
    // has to move the selection to pass.
    for (int row : {2, 3, 1, 0}) {
        // visualItemRect() is in viewport coordinates, so the click goes to the viewport and not
        // to the list widget around it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
        QCOMPARE(list->currentRow(), row);
    }
}

namespace {
// Goes by layout order, which is the page index that the sidebar sends. Spacers and stretches have
// no widget and are skipped.
QList<QWidget*> sidebarButtons(Sidebar& sidebar)
{
    QList<QWidget*> out;
    for (int i = 0; i < sidebar.layout()->count(); ++i)
        if (QWidget* w = sidebar.layout()->itemAt(i)->widget())
            out << w;
    return out;
}

// The "active" property as one list in page order, so that one comparison shows both which button
// is selected and that no second one is.
QList<bool> activeFlags(Sidebar& sidebar)
{
    QList<bool> flags;
    for (QWidget* b : sidebarButtons(sidebar))
        flags << b->property("active").toBool();
    return flags;
}
} // namespace

void TestWindowWidgets::sidebarSelection()
{
    Sidebar sidebar;
    QSignalSpy spy(&sidebar, &Sidebar::pageSelected);
    const auto buttons = sidebarButtons(sidebar);
    QCOMPARE(buttons.size(), 5);
    QCOMPARE(activeFlags(sidebar), QList<bool>({true, false, false, false, false}));
    QCOMPARE(spy.size(), 0);

    const QStringList captions = {"拨号", "记录", "账号", "设置", "关于"};
    for (int i = 0; i < 5; ++i) {
        QStringList texts;
        for (auto* l : buttons[i]->findChildren<QLabel*>())
            texts << l->text();
        // The icon is the first label and the caption the second. value(1) gives an empty string
        // if the second is missing, so the comparison fails instead of indexing past the end.
        QCOMPARE(texts.value(1), captions[i]);
    }
    QCOMPARE(buttons[3]->findChildren<QLabel*>()[0]->text(), QString::fromUtf8("\u2699"));

    // Right press selects on the press; pressing the selected button signals again.
    QTest::mousePress(buttons[3], Qt::RightButton);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.last().at(0).toInt(), 3);
    QCOMPARE(activeFlags(sidebar), QList<bool>({false, false, false, true, false}));
    QTest::mousePress(buttons[3], Qt::LeftButton);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.last().at(0).toInt(), 3);

    // An index without a button clears the selection. Setting the index from code sends no signal,
    // so the count stays at 2.
    sidebar.setCurrentIndex(7);
    QCOMPARE(activeFlags(sidebar), QList<bool>({false, false, false, false, false}));
    QCOMPARE(spy.size(), 2);
}

void TestWindowWidgets::sidebarHover()
{
    Sidebar sidebar;
    const auto buttons = sidebarButtons(sidebar);
    // Taken before any event, as the state that leaving a button must bring back.
    const QString selected = buttons[0]->styleSheet();
    const QString normal = buttons[1]->styleSheet();
    // The events are built by hand and sent directly, so the result does not depend on where the
    // real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QEvent leave(QEvent::Leave);

    QApplication::sendEvent(buttons[1], &enter);
    QVERIFY(buttons[1]->styleSheet().contains("rgba(255,255,255,0.05)"));
    QApplication::sendEvent(buttons[1], &leave);
    QCOMPARE(buttons[1]->styleSheet(), normal);

    // The selected button keeps its own look under the pointer; a hover look would hide which page
    // is open.
    QApplication::sendEvent(buttons[0], &enter);
    QCOMPARE(buttons[0]->styleSheet(), selected);
    QApplication::sendEvent(buttons[0], &leave);
    QCOMPARE(buttons[0]->styleSheet(), selected);
}

void TestWindowWidgets::looks()
{
    // Dial page: call button green; the account label turns green once registered.
    DialPage page(nullptr);
    page.resize(700, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QPushButton* call = nullptr;
    for (auto* b : page.findChildren<QPushButton*>())
        if (b->property("cssClass").toString() == "dialCall") call = b;
    QVERIFY(call);
    // The colour found most in the image is compared, so the symbol and the smoothed edges do not
    // matter. The last argument is the tolerance.
    QVERIFY2(colourClose(dominantColour(call->grab().toImage()), QColor("#22c55e"), 12),
             qPrintable(dominantColour(call->grab().toImage()).name()));

    QLabel* status = nullptr;
    for (auto* l : page.findChildren<QLabel*>())
        if (l->property("cssClass").toString() == "accountStatusLabel") status = l;
    QVERIFY(status);
    const QColor green("#22c55e");
    // Checked before the status is set as well, so the green found afterwards must come from the
    // status and not from something the label had anyway.
    QVERIFY(!containsColour(status->grab().toImage(), green, 40));
    page.setAccountStatus(Registered);
    QVERIFY(containsColour(status->grab().toImage(), green, 40));
    page.setAccountStatus(Failed);
    QVERIFY(!containsColour(status->grab().toImage(), green, 40));
    QVERIFY(containsColour(status->grab().toImage(), QColor("#ef4444"), 40));

    // A button with the class word "danger" is red.
    QPushButton danger("危险");
    // Set before the button is first shown. Qt picks style rules by property when it polishes a
    // widget, and a later change would need a new polish to take effect.
    danger.setProperty("cssClass", "danger");
    danger.resize(120, 40);
    danger.show();
    QVERIFY(QTest::qWaitForWindowExposed(&danger));
    QVERIFY2(colourClose(dominantColour(danger.grab().toImage()), QColor("#ef4444"), 12),
             qPrintable(dominantColour(danger.grab().toImage()).name()));

    // Sidebar: dark background, the selected button's marker only on the selected button.
    Sidebar sidebar;
    sidebar.resize(72, 500);
    sidebar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
    const QImage column = sidebar.grab().toImage();
    QVERIFY2(colourClose(column.pixelColor(30, column.height() - 10), QColor("#1a1f2e"), 3),
             qPrintable(column.pixelColor(30, column.height() - 10).name()));
    const auto buttons = sidebarButtons(sidebar);
    // Samples one pixel close to the right edge at half height, where the selected button has its
    // marker.
    auto markerAt = [](QWidget* button) {
        const QImage img = button->grab().toImage();
        return colourClose(img.pixelColor(img.width() - 2, img.height() / 2), QColor("#4f8ef7"), 10);
    };
    QVERIFY(markerAt(buttons[0]));
    for (int i = 1; i < 5; ++i)
        QVERIFY(!markerAt(buttons[i]));
    // After the press the marker must have moved: gone from the first button and present on the
    // third.
    QTest::mousePress(buttons[2], Qt::LeftButton);
    QVERIFY(!markerAt(buttons[0]));
    QVERIFY(markerAt(buttons[2]));
}

VORLANE_QTEST_MAIN(TestWindowWidgets)
// The focused control carries a light ring that it does not carry otherwise: a plain button, a
// dial key and the call button (class rules with borders of their own), and the check box.
void TestWindowWidgets::focusMark()
{
    // The window is on the stack and owns the controls once the layout has taken them, so they
    // need no delete of their own.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* plain = new QPushButton("测试麦克风");
    auto* key = new QPushButton("5");
    key->setProperty("cssClass", "dialKey");
    auto* call = new QPushButton(QString::fromUtf8("\u260F"));
    call->setProperty("cssClass", "dialCall");
    auto* check = new QCheckBox;
    // A braced list in a range-for needs a single element type, hence the casts to QWidget*.
    for (QWidget* w : {static_cast<QWidget*>(plain), static_cast<QWidget*>(key),
                       static_cast<QWidget*>(call), static_cast<QWidget*>(check)})
        layout->addWidget(w);
    window.show();
    // A widget reports focus when its window is the active one, so activation is requested and
    // awaited before focus is tested.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QColor ring("#93c5fd");
    for (QWidget* w : {static_cast<QWidget*>(plain), static_cast<QWidget*>(key),
                       static_cast<QWidget*>(call), static_cast<QWidget*>(check)}) {
        // Takes the focus off the controls first, so the picture without the ring and the picture
        // with it come from the same widget.
        window.setFocus();
        QTRY_VERIFY(!w->hasFocus());
        QVERIFY2(!containsColour(w->grab().toImage(), ring, 12), w->metaObject()->className());
        // The focus is given as the Tab key would give it. The waiting check after it allows for a
        // change that arrives through the event loop.
        w->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(w->hasFocus());
        QVERIFY2(containsColour(w->grab().toImage(), ring, 12),
                 qPrintable(w->property("cssClass").toString()));
    }
}

#include "test_window_widgets.moc"
