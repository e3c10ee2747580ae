/*
 * Fills a table with call records and turns clicks on its rows into requests to the worker.
 * setRecords stores the list and writes the text cells of every row at once, while
 * updateRowWidgets adds and removes the costlier badge, status and button widgets as scrolling or
 * resizing moves rows in and out of view. Both rely on table row i showing records.at(i). Deleting
 * does not touch the table: a row goes when setRecords is next called with a list that lacks it.
 */
#include "HistoryPage.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include "SipWorker.h"

namespace {

// Shared by every HistoryPage, since the clock is static; null stands for the system clock.
HistoryPage::Clock currentClock = nullptr;

QDateTime now()
{
    return currentClock ? currentClock() : QDateTime::currentDateTime();
}

// Any value other than "incoming" reads as an outgoing call.
QString directionText(const QString& direction)
{
    return direction == QLatin1String("incoming") ? QStringLiteral("呼入") : QStringLiteral("呼出");
}

// Falls through to "拒接", so a status unknown here is shown as a declined call.
QString statusText(const QString& status)
{
    if (status == QLatin1String("connected"))
        return QStringLiteral("接通");
    if (status == QLatin1String("missed"))
        return QStringLiteral("未接");
    return QStringLiteral("拒接");
}

// Minutes are not split into hours: 125 s gives "02:05" and 3725 s gives "62:05". A call that
// never connected, or one with a zero or negative duration, gives "--".
QString durationText(const CallRecord& record)
{
    if (record.status != QLatin1String("connected") || record.duration <= 0)
        return QStringLiteral("--");
    return QStringLiteral("%1:%2")
        .arg(record.duration / 60, 2, 10, QLatin1Char('0'))
        .arg(record.duration % 60, 2, 10, QLatin1Char('0'));
}

// The day tests run from narrow to wide, and their order matters: on 1 January a call of 31
// December is still "昨天", because yesterday is tested before the year. The start time is in
// seconds and is shown in local time, the same terms in which `today` is given.
QString startTimeText(qint64 startTime, const QDate& today)
{
    const QDateTime when = QDateTime::fromSecsSinceEpoch(startTime);
    const QDate day = when.date();
    if (day == today)
        return when.toString(QStringLiteral("HH:mm"));
    if (day == today.addDays(-1))
        return QStringLiteral("昨天 ") + when.toString(QStringLiteral("HH:mm"));
    if (day.year() == today.year())
        return when.toString(QStringLiteral("MM-dd HH:mm"));
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Made without a parent; the caller hands the label to setCellWidget, and the table then owns it.
QLabel* centredLabel(const QString& text, const char* cssClass)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("cssClass", cssClass);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

// Takes effect at the next setRecords; time texts already in the table stay as they are.
void HistoryPage::setClock(Clock clock)
{
    currentClock = clock;
}

HistoryPage::HistoryPage(SipWorker* worker, QWidget* parent)
    : QWidget(parent), worker(worker)
{
    setProperty("cssClass", "page");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 24);

    auto* title = new QLabel(QStringLiteral("通话记录"), this);
    title->setProperty("cssClass", "pageTitle");
    layout->addWidget(title);

    auto* card = new QWidget(this);
    card->setProperty("cssClass", "card");
    auto* cardLayout = new QVBoxLayout(card);

    // Columns 0, 2 and 6 hold cell widgets that come and go with the view; columns 1, 3, 4 and 5
    // hold items that stay for the life of the row. Code here addresses columns by number, so
    // moving one means changing setRecords, updateRowWidgets, addRowWidgets and
    // onCellDoubleClicked too.
    table = new QTableWidget(0, 7, card);
    table->setHorizontalHeaderLabels({QStringLiteral("方向"), QStringLiteral("号码"),
                                      QStringLiteral("状态"), QStringLiteral("时长"),
                                      QStringLiteral("时间"), QStringLiteral("账号"),
                                      QStringLiteral("操作")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    table->setProperty("cssClass", "historyTable");
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(38);
    table->setColumnWidth(6, 100);
    // Direction, status, duration and time take what their texts need; the number and the
    // account, whose texts are the longest, share the rest of the width.
    QHeaderView* header = table->horizontalHeader();
    for (int column : {0, 2, 3, 4})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(5, QHeaderView::Stretch);

    connect(table, &QTableWidget::cellDoubleClicked, this, &HistoryPage::onCellDoubleClicked);
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { updateRowWidgets(); });
    // A taller viewport uncovers rows without moving the scroll bar, so its resize events are
    // watched as well.
    table->viewport()->installEventFilter(this);

    cardLayout->addWidget(table);
    layout->addWidget(card);
}

void HistoryPage::setRecords(const QList<CallRecord>& list)
{
    // Stored before the row count changes: a scroll bar move caused by that can already call
    // updateRowWidgets, which reads records by row.
    records = list;
    // Going through zero drops the old items and cell widgets. If old rows were kept,
    // updateRowWidgets would take their widgets as built, and the buttons would still act on the
    // previous records.
    table->setRowCount(0);
    table->setRowCount(int(records.size()));
    // Read once, so that all rows are measured against the same day even if midnight passes during
    // the loop.
    const QDate today = now().date();

    for (int i = 0; i < records.size(); ++i) {
        const CallRecord& record = records.at(i);

        QString number = record.remoteUri;
        // Only for display: "sip:1001@host" is shown as "1001@host". A "sips:" address does not
        // match and keeps its prefix.
        if (number.startsWith(QLatin1String("sip:")))
            number.remove(0, 4);
        auto* numberItem = new QTableWidgetItem;
        if (record.displayName.isEmpty()) {
            numberItem->setText(number);
            QFont bold = numberItem->font();
            bold.setWeight(QFont::Bold);
            numberItem->setFont(bold);
        } else {
            numberItem->setText(record.displayName + QStringLiteral("  ") + number);
        }
        // The cell's text may have lost the prefix or gained a name, so the untouched URI is kept
        // beside it for onCellDoubleClicked to dial.
        numberItem->setData(Qt::UserRole, record.remoteUri);
        numberItem->setToolTip(numberItem->text());
        table->setItem(i, 1, numberItem);

        auto* durationItem = new QTableWidgetItem(durationText(record));
        durationItem->setTextAlignment(Qt::AlignCenter);
        table->setItem(i, 3, durationItem);

        table->setItem(i, 4, new QTableWidgetItem(startTimeText(record.startTime, today)));
        auto* accountItem = new QTableWidgetItem(record.accountUri);
        accountItem->setToolTip(record.accountUri); // whole, where the column elides it
        table->setItem(i, 5, accountItem);
    }
    updateRowWidgets();
}

bool HistoryPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == table->viewport() && event->type() == QEvent::Resize)
        updateRowWidgets();
    // The event is only observed; passing it on lets the table lay itself out as usual.
    return QWidget::eventFilter(watched, event);
}

// Brings the cell widgets in line with the visible rows; calling it again without a change does
// nothing. With 100 rows of 38 px in a view 380 px high, rows 0 to 9 are visible and 0 to 11 get
// widgets; scrolled to rows 40 to 49, it keeps 38 to 51 and removes the others.
void HistoryPage::updateRowWidgets()
{
    const int rows = table->rowCount();
    if (rows == 0)
        return;
    constexpr int kSpare = 2; // rows kept ready beyond each edge of the view
    // A view not laid out yet may be 0 high; rowAt() is -1 below the last row and above y 0.
    const int height = table->viewport()->height();
    int first = table->rowAt(0);
    int last = table->rowAt(qMax(0, height - 1));
    if (first < 0)
        first = 0;
    // No row at the bottom edge has two causes. Three rows of 38 px take 114 px in a 300 px view,
    // so they all fit and the last row is 2. If the rows are longer than the view, it has no
    // usable height yet, and the range starts from the first row alone.
    if (last < 0)
        last = table->verticalHeader()->length() <= height ? rows - 1 : first;
    first = qMax(0, first - kSpare);
    last = qMin(rows - 1, last + kSpare);
    for (int row = 0; row < rows; ++row) {
        const bool wanted = row >= first && row <= last;
        // Column 0 answers for columns 2 and 6 as well, because the three widgets are added and
        // removed together.
        const bool built = table->cellWidget(row, 0) != nullptr;
        if (wanted && !built) {
            addRowWidgets(row);
        } else if (!wanted && built) {
            for (int column : {0, 2, 6})
                table->removeCellWidget(row, column); // the view deletes the widget
        }
    }
}

void HistoryPage::addRowWidgets(int row)
{
    const CallRecord& record = records.at(row);

    QLabel* badge = centredLabel(directionText(record.direction), "historyDirectionBadge");
    // The style properties carry the record's raw value, not the translated text, so a style sheet
    // can select on it whatever the label says.
    badge->setProperty("direction", record.direction);
    table->setCellWidget(row, 0, badge);

    QLabel* status = centredLabel(statusText(record.status), "historyStatusDot");
    status->setProperty("callStatus", record.status);
    table->setCellWidget(row, 2, status);

    auto* actions = new QWidget;
    actions->setProperty("cssClass", "historyActionBox");
    auto* actionLayout = new QHBoxLayout(actions);
    actionLayout->setContentsMargins(4, 2, 4, 2);
    actionLayout->setSpacing(8);
    auto* callBack = new QPushButton(QStringLiteral("回拨"), actions);
    callBack->setProperty("cssClass", "historyCallBtn");
    callBack->setCursor(Qt::PointingHandCursor);
    auto* remove = new QPushButton(QStringLiteral("删除"), actions);
    remove->setProperty("cssClass", "historyDeleteBtn");
    remove->setCursor(Qt::PointingHandCursor);
    actionLayout->addWidget(callBack);
    actionLayout->addWidget(remove);
    // The buttons capture copies, not the row or a reference into records, which the next
    // setRecords replaces.
    const QString uri = record.remoteUri;
    const QString recordId = record.recordId;
    connect(callBack, &QPushButton::clicked, this, [this, uri] { onCallBackClicked(uri); });
    connect(remove, &QPushButton::clicked, this, [this, recordId] { onDeleteClicked(recordId); });
    table->setCellWidget(row, 6, actions);
}

void HistoryPage::onCallBackClicked(const QString& remoteUri)
{
    worker->makeCall(remoteUri);
}

void HistoryPage::onCellDoubleClicked(int row, int /*column*/)
{
    // Works from the item rather than records, so it needs only the number cell; a row without a
    // URI is ignored.
    const QTableWidgetItem* item = table->item(row, 1);
    if (!item)
        return;
    const QString uri = item->data(Qt::UserRole).toString();
    if (!uri.isEmpty())
        worker->makeCall(uri);
}

// The id is taken by value because the caller's copy lives in the clicked button's connection and
// goes away with the button.
void HistoryPage::onDeleteClicked(QString recordId)
{
    // The question runs a nested event loop: a refresh arriving meanwhile rebuilds the table
    // and deletes the button that was clicked, so nothing of the row is used afterwards.
    const QPointer<HistoryPage> self(this);
    const auto answer = QMessageBox::question(this, QStringLiteral("确认删除"),
                                              QStringLiteral("确定要删除这条通话记录吗？"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // The page itself may be gone once the question closes, so self is tested before the member
    // worker is touched.
    if (!self || answer != QMessageBox::Yes)
        return;
    worker->deleteCallRecord(recordId);
}
