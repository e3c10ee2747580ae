// The history page over a running worker whose SIP core is the fake service: the table drawn
// from the records, call back and double-click, and deletion through the worker's history.
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

#include "CallHistory.h"
#include "FakeSipService.h"
#include "HistoryPage.h"
#include "QtTestEnv.h"
#include "QuestionAnswerer.h"
#include "SipWorker.h"
#include "WorkerBarrier.h"

namespace {

// The URIs the SIP core was asked to call, in order.
std::vector<std::string> calledUris(const FakeSipService& service)
{
    std::vector<std::string> uris;
    // Operations are recorded as text, such as "makeCall sip:1001@h". The prefix is matched at
    // position 0, and its 9 characters, trailing space included, are cut off to leave the URI.
    for (const std::string& op : service.operations()) {
        if (op.rfind("makeCall ", 0) == 0)
            uris.push_back(op.substr(9));
    }
    return uris;
}

// The page's clock: 2026-03-15 10:30 local time.
QDateTime fixedNow()
{
    return QDateTime(QDate(2026, 3, 15), QTime(10, 30));
}

// Converts wall-clock time in the process time zone, so the result depends on the TZ that main()
// sets before any test runs. The time column tests need this and fixedNow() to agree on the zone.
qint64 localSecs(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min)).toSecsSinceEpoch();
}

// The defaults describe an answered outgoing call of ten seconds at 09:00 on the pinned day, so a
// test spells out only the fields it is about. The default start is evaluated at each call, after
// the time zone has been set.
CallRecord makeRecord(const QString& id, const QString& uri, const QString& name = {},
                      const QString& direction = "outgoing", const QString& status = "connected",
                      int duration = 10, qint64 start = localSecs(2026, 3, 15, 9, 0))
{
    CallRecord r;
    r.recordId = id;
    r.remoteUri = uri;
    r.displayName = name;
    r.direction = direction;
    r.accountUri = "sip:alice@127.0.0.1:5070";
    r.status = status;
    r.startTime = start;
    r.duration = duration;
    return r;
}

// Finds a button by its visible label in the action column (6). A null result also covers a row
// whose widgets have not been built, which the full history test relies on.
QPushButton* actionButton(QTableWidget* table, int row, const QString& text)
{
    QWidget* box = table->cellWidget(row, 6);
    if (!box)
        return nullptr;
    for (QPushButton* button : box->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

QString cellLabel(QTableWidget* table, int row, int column)
{
    auto* label = qobject_cast<QLabel*>(table->cellWidget(row, column));
    // The marker text keeps a missing widget apart from a label that is empty, and shows up
    // readably in a failed comparison.
    return label ? label->text() : QStringLiteral("<no label>");
}

} // namespace

class HistoryPageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void emptyTable();
    void rowFromRecord_data();
    void rowFromRecord();
    void rowsFollowListAndRebuild();
    void fullHistoryKeepsWidgetsForRowsInView();
    void callBackAndDoubleClickSendStoredUri();
    void deleteAskedAndDoneByWorker();
    void refreshWhileQuestionOpen();

private:
    void writeHistory(const QList<CallRecord>& records);
    QList<CallRecord> storedHistory();

    QTemporaryDir dir;
    QString configPath;
    FakeSipService* service = nullptr;
    SipWorker* worker = nullptr;
    HistoryPage* page = nullptr;
    // Looked up again in each init(), because the table belongs to the page and goes away with it.
    QTableWidget* table = nullptr;
    // The records written to disk before each test, kept so the deletion tests can tell which of
    // the two survived.
    QList<CallRecord> initial;
};

void HistoryPageTest::writeHistory(const QList<CallRecord>& records)
{
    // A failing QVERIFY returns from this helper alone, not from its caller. It still marks init()
    // as failed, and Qt Test then skips the test function.
    QVERIFY(CallHistory::save(dir.filePath("vorlane_call_history.json"), records));
}

QList<CallRecord> HistoryPageTest::storedHistory()
{
    // Reads the file itself rather than asking the worker, so a test can see what was really
    // persisted.
    return CallHistory::load(dir.filePath("vorlane_call_history.json"));
}

void HistoryPageTest::initTestCase()
{
    QVERIFY(dir.isValid());
    // Pins the page's idea of now, without which the expected "today" and "yesterday" texts would
    // change with the day the test runs.
    HistoryPage::setClock(&fixedNow);
    configPath = dir.filePath("vorlane_accounts.json");
}

void HistoryPageTest::cleanupTestCase()
{
    // The page was constructed with a pointer to the worker, so it goes first. The same order is
    // kept in init(), where both pointers are null on the first run and delete does nothing.
    delete page;
    delete worker;
    HistoryPage::setClock(nullptr);
}

void HistoryPageTest::init()
{
    // A fresh worker per test, over a history file of two calls.
    delete page;
    delete worker;
    initial = {makeRecord("rec_1_1", "sip:1001@127.0.0.1", "前台", "incoming"),
               makeRecord("rec_1_2", "sip:1002@127.0.0.1", {}, "outgoing", "missed", 0)};
    // The file is in place before the worker exists, so the worker finds these two calls whenever
    // it reads its history. It also undoes deletions made by the previous test.
    writeHistory(initial);

    service = new FakeSipService;
    service->failCalls = true;  // calls back leave the history as it is
    worker = new SipWorker(configPath, service->factory());
    worker->start();

    page = new HistoryPage(worker, nullptr);
    table = page->findChild<QTableWidget*>();
    // Wired as the main window wires them.
    connect(worker, &SipWorker::callHistoryChanged, worker, &SipWorker::requestCallHistory);
    // Together with the connection above, a change leads to a new request, whose answer ends in
    // setRecords(). Passing the page as context drops this connection when the page is deleted.
    connect(worker, &SipWorker::callHistoryReady, page,
            [this](const QList<CallRecord>& records) { page->setRecords(records); });
    // The height decides how many rows fit in view, which the full history test compares with the
    // number of rows built.
    page->resize(900, 500);
    page->show();
}

void HistoryPageTest::emptyTable()
{
    // init() stores whatever findChild() returns, so a page without a table is caught here before
    // the pointer is used.
    QVERIFY(table);
    QCOMPARE(page->property("cssClass").toString(), QStringLiteral("page"));
    QCOMPARE(table->property("cssClass").toString(), QStringLiteral("historyTable"));
    QCOMPARE(table->columnCount(), 7);
    QStringList headers;
    for (int c = 0; c < 7; ++c)
        headers << table->horizontalHeaderItem(c)->text();
    QCOMPARE(headers, (QStringList{"方向", "号码", "状态", "时长", "时间", "账号", "操作"}));
    // The history file already holds two calls, but no list has reached setRecords() yet, so the
    // table starts empty.
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->verticalHeader()->defaultSectionSize(), 38);

    page->setRecords({});
    QCOMPARE(table->rowCount(), 0);
}

void HistoryPageTest::rowFromRecord_data()
{
    // The first six columns feed makeRecord() and the last six are the texts expected in the row.
    // Each row below must stream its values in exactly this order and with these types.
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("duration");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<QString>("dirText");
    QTest::addColumn<QString>("numberText");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("durationText");
    QTest::addColumn<QString>("timeText");

    const qint64 today = localSecs(2026, 3, 15, 8, 5);
    // Number column: "sip:" stripping and the two name forms.
    QTest::newRow("sip uri, no name") << "sip:1001@host" << "" << "outgoing" << "connected" << 59
        << today << "呼出" << "1001@host" << true << "接通" << "00:59" << "08:05";
    // With a name present, the name and the stripped URI are joined by two spaces and the cell is
    // not bold. 60 seconds roll over to "01:00".
    QTest::newRow("sip uri, name") << "sip:1001@host" << "Front Desk" << "incoming" << "connected" << 60
        << today << "呼入" << "Front Desk  1001@host" << false << "接通" << "01:00" << "08:05";
    // Only a lower-case "sip:" is stripped, so this prefix stays visible. 754 seconds are 12 * 60
    // + 34, hence "12:34".
    QTest::newRow("SIP in capitals") << "SIP:1001@host" << "" << "outgoing" << "connected" << 754
        << today << "呼出" << "SIP:1001@host" << true << "接通" << "12:34" << "08:05";
    // The scheme is stripped only at the very start of the URI, and here a bracket precedes it.
    // Minutes do not roll over into hours: 6000 / 60 gives "100:00".
    QTest::newRow("angle brackets") << "<sip:1001@host>" << "" << "outgoing" << "connected" << 6000
        << today << "呼出" << "<sip:1001@host>" << true << "接通" << "100:00" << "08:05";
    QTest::newRow("markup in name stays text") << "sip:9@h" << "<b>老王</b>" << "incoming" << "missed" << 0
        << today << "呼入" << "<b>老王</b>  9@h" << false << "未接" << "--" << "08:05";
    // Directions, statuses and durations.
    QTest::newRow("INCOMING in capitals") << "sip:1@h" << "" << "INCOMING" << "connected" << 0
        << today << "呼出" << "1@h" << true << "接通" << "--" << "08:05";
    // A duration is shown for connected calls; here the 30 seconds are ignored and the cell shows
    // "--".
    QTest::newRow("missed with duration") << "sip:1@h" << "" << "incoming" << "missed" << 30
        << today << "呼入" << "1@h" << true << "未接" << "--" << "08:05";
    QTest::newRow("rejected with duration") << "sip:1@h" << "" << "incoming" << "rejected" << 30
        << today << "呼入" << "1@h" << true << "拒接" << "--" << "08:05";
    // A status the page does not know gets the same text as "rejected", and no duration.
    QTest::newRow("unknown status") << "sip:1@h" << "" << "outgoing" << "busy" << 30
        << today << "呼出" << "1@h" << true << "拒接" << "--" << "08:05";
    // Negative durations are treated like zero and give "--". The smallest duration drawn as a
    // time in these rows is 1, as "00:01".
    QTest::newRow("negative duration") << "sip:1@h" << "" << "outgoing" << "connected" << -5
        << today << "呼出" << "1@h" << true << "接通" << "--" << "08:05";
    // Time column against the pinned clock (2026-03-15 10:30).
    QTest::newRow("later today") << "sip:1@h" << "" << "outgoing" << "connected" << 1
        << localSecs(2026, 3, 15, 23, 59) << "呼出" << "1@h" << true << "接通" << "00:01" << "23:59";
    // The previous calendar day gets a word in front of the time instead of a date.
    QTest::newRow("yesterday") << "sip:1@h" << "" << "outgoing" << "connected" << 1
        << localSecs(2026, 3, 14, 21, 7) << "呼出" << "1@h" << true << "接通" << "00:01" << "昨天 21:07";
    // This is 34.5 hours before the pinned clock, so "yesterday" must be decided by calendar date
    // and not by elapsed hours.
    QTest::newRow("yesterday midnight") << "sip:1@h" << "" << "outgoing" << "connected" << 1
        << localSecs(2026, 3, 14, 0, 0) << "呼出" << "1@h" << true << "接通" << "00:01" << "昨天 00:00";
    QTest::newRow("this year") << "sip:1@h" << "" << "outgoing" << "connected" << 1
        << localSecs(2026, 1, 2, 9, 0) << "呼出" << "1@h" << true << "接通" << "00:01" << "01-02 09:00";
    // A date after the pinned day but in the same year also leaves the year out.
    QTest::newRow("later this year") << "sip:1@h" << "" << "outgoing" << "connected" << 1
        << localSecs(2026, 11, 30, 18, 45) << "呼出" << "1@h" << true << "接通" << "00:01" << "11-30 18:45";
    // Less than three months back, but the year differs, so the full date is shown.
    QTest::newRow("last year") << "sip:1@h" << "" << "outgoing" << "connected" << 1
        << localSecs(2025, 12, 31, 23, 0) << "呼出" << "1@h" << true << "接通" << "00:01" << "2025-12-31 23:00";
    // A start of zero is drawn as an ordinary time, not as blank. The zone is eight hours ahead of
    // UTC, hence 08:00. The cast matches the qint64 type of the "start" column.
    QTest::newRow("epoch") << "sip:1@h" << "" << "outgoing" << "connected" << 1
        << qint64(0) << "呼出" << "1@h" << true << "接通" << "00:01" << "1970-01-01 08:00";
}

void HistoryPageTest::rowFromRecord()
{
    QFETCH(QString, uri);
    QFETCH(QString, name);
    QFETCH(QString, direction);
    QFETCH(QString, status);
    QFETCH(int, duration);
    QFETCH(qint64, start);
    QFETCH(QString, dirText);
    QFETCH(QString, numberText);
    QFETCH(bool, bold);
    QFETCH(QString, statusText);
    QFETCH(QString, durationText);
    QFETCH(QString, timeText);

    page->setRecords({makeRecord("rec_9_9", uri, name, direction, status, duration, start)});
    QCOMPARE(table->rowCount(), 1);

    auto* badge = qobject_cast<QLabel*>(table->cellWidget(0, 0));
    QVERIFY(badge);
    QCOMPARE(badge->text(), dirText);
    QCOMPARE(badge->property("cssClass").toString(), QStringLiteral("historyDirectionBadge"));
    // The property carries the raw direction even where the text falls back: "INCOMING" is drawn
    // as 呼出 but stays "INCOMING" here.
    QCOMPARE(badge->property("direction").toString(), direction);

    QTableWidgetItem* number = table->item(0, 1);
    QCOMPARE(number->text(), numberText);
    QCOMPARE(number->font().bold(), bold);
    // The cell keeps the untouched URI beside its shortened text; "1001@host" on screen still has
    // "sip:1001@host" as its data.
    QCOMPARE(number->data(Qt::UserRole).toString(), uri);

    auto* dot = qobject_cast<QLabel*>(table->cellWidget(0, 2));
    QVERIFY(dot);
    QCOMPARE(dot->text(), statusText);
    QCOMPARE(dot->property("cssClass").toString(), QStringLiteral("historyStatusDot"));
    // As with the direction, the raw status is kept: "busy" stays "busy" although the text is the
    // one for a rejected call.
    QCOMPARE(dot->property("callStatus").toString(), status);

    QCOMPARE(table->item(0, 3)->text(), durationText);
    QCOMPARE(table->item(0, 4)->text(), timeText);
    QCOMPARE(table->item(0, 5)->text(), QStringLiteral("sip:alice@127.0.0.1:5070"));

    QWidget* box = table->cellWidget(0, 6);
    QVERIFY(box);
    QCOMPARE(box->property("cssClass").toString(), QStringLiteral("historyActionBox"));
    QPushButton* callBack = actionButton(table, 0, "回拨");
    QPushButton* remove = actionButton(table, 0, "删除");
    QVERIFY(callBack && remove);
    QCOMPARE(callBack->property("cssClass").toString(), QStringLiteral("historyCallBtn"));
    QCOMPARE(remove->property("cssClass").toString(), QStringLiteral("historyDeleteBtn"));
}

void HistoryPageTest::rowsFollowListAndRebuild()
{
    const QList<CallRecord> records = {makeRecord("rec_3", "sip:3@h"), makeRecord("rec_2", "sip:2@h"),
                                       makeRecord("rec_1", "sip:1@h")};
    page->setRecords(records);
    QCOMPARE(table->rowCount(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(table->item(i, 1)->data(Qt::UserRole).toString(), records[i].remoteUri);

    // A selection is made so that the second setRecords() has something to clear, even though the
    // list is the same.
    table->selectRow(1);
    QVERIFY(table->selectionModel()->hasSelection());
    page->setRecords(records);
    QCOMPARE(table->rowCount(), 3);
    // mid(4) drops "sip:", so "sip:3@h" is expected as "3@h".
    for (int i = 0; i < 3; ++i)
        QCOMPARE(table->item(i, 1)->text(), records[i].remoteUri.mid(4));
    QVERIFY(!table->selectionModel()->hasSelection());

    // A shorter list must remove the surplus row and move the others up: without rec_3, row 0
    // becomes "2@h".
    page->setRecords(records.mid(1));
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("2@h"));
}

// A full history builds the styled widgets of the rows in view only, and rebuilding it again
// and again (once per call) adds none; scrolling gives the rows that come into view theirs.
void HistoryPageTest::fullHistoryKeepsWidgetsForRowsInView()
{
    QList<CallRecord> records;
    for (int i = 0; i < 100; ++i)
        records << makeRecord(QString("rec_%1").arg(i), QString("sip:%1@h").arg(i));
    // The viewport has its real height once the window is exposed, and the row estimate below is
    // computed from it.
    QVERIFY(QTest::qWaitForWindowExposed(page));
    // The extra one stands for a partly visible row. A viewport of 456 pixels with 38 pixel rows
    // would give 12 + 1 = 13.
    const int rowsInView = table->viewport()->height() / table->verticalHeader()->defaultSectionSize() + 1;
    // A row counts as built when it has an action box, since column 6 holds a widget rather than
    // an item.
    auto builtRows = [&] {
        int n = 0;
        for (int row = 0; row < table->rowCount(); ++row)
            n += table->cellWidget(row, 6) != nullptr;
        return n;
    };
    int widgetsAfterFirst = 0;
    for (int round = 0; round < 5; ++round) {
        page->setRecords(records);
        // Widgets released with deleteLater() remain children of the page until this event is
        // handled, so without the flush they would be counted as growth.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (round == 0)
            widgetsAfterFirst = int(page->findChildren<QWidget*>().size());
        QCOMPARE(int(page->findChildren<QWidget*>().size()), widgetsAfterFirst);
    }
    QCOMPARE(table->rowCount(), 100);
    // The margin allows for the rounding in the estimate and a few rows beyond the edge. With 13
    // rows in view, 12 to 17 built rows pass, far from the full 100.
    QVERIFY2(builtRows() >= rowsInView - 1 && builtRows() <= rowsInView + 4,
             qPrintable(QString("%1 rows built, %2 in view").arg(builtRows()).arg(rowsInView)));
    QVERIFY(actionButton(table, 0, "回拨"));
    QVERIFY(!actionButton(table, 99, "回拨"));

    table->scrollToBottom();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(actionButton(table, 99, "回拨"));
    QCOMPARE(cellLabel(table, 99, 2), QStringLiteral("接通"));
    // Widgets are also taken away from rows that leave the view; otherwise scrolling through the
    // list would end up building them all.
    QVERIFY(!table->cellWidget(0, 6));
    QVERIFY(builtRows() <= rowsInView + 4);
    table->scrollToTop();
}

void HistoryPageTest::callBackAndDoubleClickSendStoredUri()
{
    page->setRecords({makeRecord("rec_a", "sip:1001@127.0.0.1:5070", "Front Desk"),
                      makeRecord("rec_b", "sip:2002@127.0.0.1")});
    QVERIFY(QTest::qWaitForWindowExposed(page));

    actionButton(table, 1, "回拨")->click();
    // The request passes through the worker, so the call is waited for rather than expected right
    // after the click.
    QTRY_COMPARE(calledUris(*service).size(), size_t(1));
    QCOMPARE(calledUris(*service).back(), std::string("sip:2002@127.0.0.1"));

    // A double-click on any column calls the row's stored URI, "sip:" included.
    for (int column : {0, 3, 4}) {
        // visualRect() is in viewport coordinates, which is why the clicks below are sent to the
        // viewport and not to the table.
        const QRect cell = table->visualRect(table->model()->index(0, column));
        // A plain click first, so that the test's synthetic clock sees a fresh press sequence.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // One call from the button plus one for each of the three columns. The exact count also shows
    // that the plain clicks placed no call.
    QTRY_COMPARE(calledUris(*service).size(), size_t(4));
    for (size_t i = 1; i < 4; ++i)
        QCOMPARE(calledUris(*service)[i], std::string("sip:1001@127.0.0.1:5070"));
}

void HistoryPageTest::deleteAskedAndDoneByWorker()
{
    QSignalSpy changed(worker, &SipWorker::callHistoryChanged);
    worker->requestCallHistory();
    QTRY_COMPARE(table->rowCount(), 2);

    QuestionAnswerer no;
    // The answer is armed before the click, because the question is asked and answered inside
    // click(), as the check of "seen" right after it shows.
    no.answerNext(QMessageBox::No);
    actionButton(table, 0, "删除")->click();
    QVERIFY(no.seen);
    QCOMPARE(no.title, QStringLiteral("确认删除"));
    QCOMPARE(no.text, QStringLiteral("确定要删除这条通话记录吗？"));
    QCOMPARE(no.defaultButton, QMessageBox::No);
    // Checking that nothing happened means something only after the worker has caught up; a
    // deletion still on its way would otherwise go unnoticed.
    QVERIFY(workerBarrier(*worker));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(storedHistory().size(), 2);

    QuestionAnswerer yes;
    yes.answerNext(QMessageBox::Yes);
    actionButton(table, 0, "删除")->click();
    QVERIFY(yes.seen);
    // The row stays until the worker's refreshed list arrives.
    QCOMPARE(table->rowCount(), 2);
    QTRY_COMPARE(table->rowCount(), 1);
    // Still a single change in total: the refused question added none and the accepted one added
    // exactly one.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(table->item(0, 1)->data(Qt::UserRole).toString(), initial[1].remoteUri);
    // The file is read as well, since a row missing from the table does not prove that the record
    // was removed from disk.
    const QList<CallRecord> stored = storedHistory();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].recordId, initial[1].recordId);
}

void HistoryPageTest::refreshWhileQuestionOpen()
{
    worker->requestCallHistory();
    QTRY_COMPARE(table->rowCount(), 2);

    // While the question is open a refresh replaces every row, the clicked button included.
    QPointer<QPushButton> clicked = actionButton(table, 1, "删除");
    QuestionAnswerer yes;
    // The second argument runs while the question is open and asks for a refresh, which rebuilds
    // the table in the middle of the button's own click handling.
    yes.answerNext(QMessageBox::Yes, [this] { worker->requestCallHistory(); });
    clicked->click();
    QVERIFY(yes.seen);
    // The QPointer turns null when the button is destroyed, proving that the refresh did arrive
    // before click() returned.
    QVERIFY(clicked.isNull());
    QTRY_COMPARE(table->rowCount(), 1);
    // The deletion still hits the record that was clicked, the one in row 1, although that button
    // no longer exists. The record of row 0 is left.
    QCOMPARE(table->item(0, 1)->data(Qt::UserRole).toString(), initial[0].remoteUri);
}

int main(int argc, char** argv)
{
    vorlane_test::setupEnvironment();
    // A zone east of UTC, so that local and UTC dates differ for the time column.
    setenv("TZ", "Asia/Shanghai", 1);
    // Makes the C library take over the new TZ value. Both calls come before any date is
    // converted, so fixedNow(), localSecs() and the page share one zone.
    tzset();
    // Widgets need an existing QApplication. The test object is declared after it and is therefore
    // destroyed before it.
    QApplication app(argc, argv);
    HistoryPageTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_pages_history.moc"
