// The call-history file "vorlane_call_history.json": {"records": [...], "version": 1},
// newest record first, at most 100 records.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "CallRecord.h"

class CallHistory {
public:
    static constexpr int maxRecords = 100;

    // Reads the file tolerantly: a missing, unreadable or non-object file gives an empty list;
    // bad fields take their defaults; only the first 100 records are kept. Never writes.
    static QList<CallRecord> load(const QString& path);
    static QList<CallRecord> fromJson(const QByteArray& data);

    // Writes the whole list, indented, through a temporary file that replaces the old one,
    // so a failed save leaves the previous file intact. Returns false on failure.
    static bool save(const QString& path, const QList<CallRecord>& records);
    static QByteArray toJson(const QList<CallRecord>& records);
};
