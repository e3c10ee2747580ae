// The call-history page: one table row per finished call, with call-back and delete actions.
#pragma once

#include <QDateTime>
#include <QList>
#include <QWidget>

#include "CallRecord.h"

class QTableWidget;
class SipWorker;

class HistoryPage : public QWidget {
    Q_OBJECT
public:
    HistoryPage(SipWorker* worker, QWidget* parent);

    // Rebuilds the whole table from the list given, in its order.
    void setRecords(const QList<CallRecord>& records);

    // The clock the time column is worked out against; tests pin it, null restores the real one.
    using Clock = QDateTime (*)();
    static void setClock(Clock clock);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Rows carry their badge, status and action widgets only while they are in view (and a
    // few rows around it): each styled widget costs several kB, a full history is 100 rows.
    void updateRowWidgets();
    void addRowWidgets(int row);

    void onCallBackClicked(const QString& remoteUri);
    void onCellDoubleClicked(int row, int column);
    void onDeleteClicked(QString recordId);

    QTableWidget* table = nullptr;
    SipWorker* worker = nullptr;
    QList<CallRecord> records; // the rows' records, in table order
};
