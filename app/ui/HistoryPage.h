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

private:
    void onCallBackClicked(const QString& remoteUri);
    void onCellDoubleClicked(int row, int column);
    void onDeleteClicked(QString recordId);

    QTableWidget* table = nullptr;
    SipWorker* worker = nullptr;
};
