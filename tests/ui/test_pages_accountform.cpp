// The stand-alone account form: which record values reach which field, the title, and the
// results of its two buttons.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "QtTestEnv.h"

#include "AccountEditDialog.h"


namespace {

// The form's fields in row order, found through the layout so that the test sees what the
// user sees next to each label.
struct Form {
    // One entry for each labelled row; a label without the expected cssClass carries a marker in
    // its text.
    QStringList labels;
    // Row order fixes the indexes the tests use: 0 server, 1 proxy, 2 realm, 3 user name, 4
    // password, 5 display name.
    QList<QLineEdit*> edits;
    QComboBox* transport = nullptr;
    QCheckBox* ice = nullptr;
    QDialogButtonBox* buttons = nullptr;
};

// Sorts the widgets of the form by their type while walking the rows. A kind of field that is
// absent leaves its pointer null, which the tests check before use.
Form readForm(AccountEditDialog& dialog)
{
    Form form;
    auto* layout = qobject_cast<QFormLayout*>(dialog.layout());
    Q_ASSERT(layout);
    for (int row = 0; row < layout->rowCount(); ++row) {
        QLayoutItem* labelItem = layout->itemAt(row, QFormLayout::LabelRole);
        QLayoutItem* fieldItem = layout->itemAt(row, QFormLayout::FieldRole);
        QLayoutItem* spanItem = layout->itemAt(row, QFormLayout::SpanningRole);
        // A spanning row has no label item, so it must be dealt with before labelItem is
        // dereferenced below.
        if (spanItem) {
            form.buttons = qobject_cast<QDialogButtonBox*>(spanItem->widget());
            continue;
        }
        auto* label = qobject_cast<QLabel*>(labelItem->widget());
        form.labels << label->text();
        // The marker makes the later comparison of the label list fail and names the label at
        // fault in its output.
        if (label->property("cssClass").toString() != QLatin1String("formLabel"))
            form.labels.last() += QStringLiteral(" (no formLabel)");
        QWidget* field = fieldItem->widget();
        if (auto* edit = qobject_cast<QLineEdit*>(field))
            form.edits << edit;
        else if (auto* combo = qobject_cast<QComboBox*>(field))
            form.transport = combo;
        else if (auto* check = qobject_cast<QCheckBox*>(field))
            form.ice = check;
    }
    return form;
}

// The text values all differ, even server and proxy (ports 5070 and 5080), so a value that lands
// in the wrong field cannot pass unnoticed.
SipAccountConfig record(const std::string& transport, bool ice)
{
    SipAccountConfig cfg;
    cfg.accountId = "3f0c1a52-5b7e-4d6a-9a43-0c1f2e3d4b5a";
    cfg.server = "127.0.0.1:5070";
    cfg.proxyServer = "127.0.0.1:5080";
    cfg.realm = "vorlane.test";
    cfg.username = "alice";
    cfg.password = "secret123";
    cfg.displayName = "爱丽丝 Front Desk";
    cfg.transport = transport;
    cfg.ice = ice;
    return cfg;
}

} // namespace

class AccountFormTest : public QObject {
    Q_OBJECT
private slots:
    void recordToFields_data();
    void recordToFields();
    void buttonsEndTheDialog();
    void saveButtonTakesThePrimaryRule();
};

void AccountFormTest::recordToFields_data()
{
    QTest::addColumn<bool>("hasRecord");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<bool>("ice");
    QTest::addColumn<QString>("shownTransport");

    // Without a record the dialog gets a null pointer, so the transport and ice columns of this
    // row never reach it.
    QTest::newRow("no record") << false << QString() << false << "UDP";
    QTest::newRow("UDP") << true << "UDP" << false << "UDP";
    QTest::newRow("TCP") << true << "TCP" << true << "TCP";
    QTest::newRow("TLS") << true << "TLS" << false << "TLS";
    // The transport is matched with its case: "tls" does not select TLS but falls back to UDP, as
    // an empty or unknown word does.
    QTest::newRow("tls lower case") << true << "tls" << false << "UDP";
    QTest::newRow("udp lower case") << true << "udp" << true << "UDP";
    QTest::newRow("Tcp mixed case") << true << "Tcp" << false << "UDP";
    QTest::newRow("empty") << true << "" << false << "UDP";
    QTest::newRow("unknown word") << true << "SCTP" << false << "UDP";
}

void AccountFormTest::recordToFields()
{
    QFETCH(bool, hasRecord);
    QFETCH(QString, transport);
    QFETCH(bool, ice);
    QFETCH(QString, shownTransport);

    const SipAccountConfig cfg = record(transport.toStdString(), ice);
    // The dialog gets a pointer to cfg. Since cfg is declared first, it is destroyed after the
    // dialog.
    AccountEditDialog dialog(hasRecord ? &cfg : nullptr);
    const Form form = readForm(dialog);

    QCOMPARE(dialog.windowTitle(), hasRecord ? QStringLiteral("编辑账号") : QStringLiteral("添加账号"));
    QVERIFY(dialog.minimumWidth() >= 420);
    QCOMPARE(form.labels, (QStringList{"SIP 服务器", "代理服务器", "域 / Realm", "用户名", "密码",
                                       "显示名称", "传输协议", "启用 ICE"}));
    // QCOMPARE leaves the test on failure, so this check also guards the fixed indexes into edits
    // below.
    QCOMPARE(form.edits.size(), 6);

    const QStringList expected = hasRecord
        ? QStringList{"127.0.0.1:5070", "127.0.0.1:5080", "vorlane.test", "alice", "secret123",
                      QStringLiteral("爱丽丝 Front Desk")}
        : QStringList{"", "", "", "", "", ""};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(form.edits[i]->text(), expected[i]);
    QCOMPARE(form.edits[4]->echoMode(), QLineEdit::Password);
    // The password field is the one field that hides its text; the other five must stay readable.
    for (int i = 0; i < 6; ++i) {
        if (i != 4)
            QCOMPARE(form.edits[i]->echoMode(), QLineEdit::Normal);
    }

    QVERIFY(form.transport);
    QVERIFY(!form.transport->isEditable());
    // The count together with the three texts pins both the choices and their order.
    QCOMPARE(form.transport->count(), 3);
    QCOMPARE(form.transport->itemText(0), QStringLiteral("UDP"));
    QCOMPARE(form.transport->itemText(1), QStringLiteral("TCP"));
    QCOMPARE(form.transport->itemText(2), QStringLiteral("TLS"));
    QCOMPARE(form.transport->currentText(), shownTransport);

    QVERIFY(form.ice);
    // The row's label names the option, so the box itself carries no text.
    QVERIFY(form.ice->text().isEmpty());
    QCOMPARE(form.ice->isChecked(), hasRecord && ice);
}

void AccountFormTest::buttonsEndTheDialog()
{
    // A dialog ends with its first button, so both roles get a fresh one.
    for (const auto role : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel}) {
        const SipAccountConfig cfg = record("TCP", true);
        AccountEditDialog dialog(&cfg);
        const Form form = readForm(dialog);
        QVERIFY(form.buttons);
        QPushButton* ok = form.buttons->button(QDialogButtonBox::Ok);
        QPushButton* cancel = form.buttons->button(QDialogButtonBox::Cancel);
        QCOMPARE(ok->text(), QStringLiteral("保存"));
        QCOMPARE(ok->property("cssClass").toString(), QStringLiteral("primary"));
        QCOMPARE(cancel->text(), QStringLiteral("取消"));
        QVERIFY(!cancel->property("cssClass").isValid());

        // exec() blocks until the dialog ends, so the click is queued beforehand and runs once the
        // dialog's event loop does.
        QTimer::singleShot(0, &dialog, [&] { form.buttons->button(role)->click(); });
        const int result = dialog.exec();
        QCOMPARE(result, role == QDialogButtonBox::Ok ? int(QDialog::Accepted)
                                                      : int(QDialog::Rejected));
    }
}

// Checks the sheet by its effect: the cssClass "primary" has to select a rule that really paints
// the button.
void AccountFormTest::saveButtonTakesThePrimaryRule()
{
    QFile sheet(":/style-dark.qss");
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    AccountEditDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QPushButton* ok = readForm(dialog).buttons->button(QDialogButtonBox::Ok);
    // A pixel inside the button, clear of its rounded corners and its text.
    const QImage image = ok->grab().toImage();
    // For an image of 80 by 32 pixels this reads the point (10, 16): an eighth of the way in, at
    // half height.
    QCOMPARE(image.pixelColor(image.width() / 8, image.height() / 2), QColor("#60a5fa"));
    // The sheet belongs to the whole application and would otherwise stay on for later tests in
    // this process.
    qApp->setStyleSheet(QString());
}

VORLANE_QTEST_MAIN(AccountFormTest)
#include "test_pages_accountform.moc"
