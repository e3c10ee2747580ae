// The call-history file "vorlane_call_history.json": {"records": [...], "version": 1},
// newest record first, at most 100 records.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "CallRecord.h"
#include "SaveError.h"

class CallHistory {
public:
    static constexpr int maxRecords = 100;
    // The largest file that is read (100 records take some tens of kilobytes); a larger one is
    // renamed to "<path>.bad-<stamp>" unread, by load and by save.
    static constexpr qint64 maxFileSize = 16 * 1024 * 1024;

    // Reads the file tolerantly: a missing, unreadable, too large, non-object or too deeply nested file
    // gives an empty list (an unreadable one with a warning); bad fields take their defaults;
    // only the first 100 records are kept. Never writes.
    static QList<CallRecord> load(const QString& path);
    static QList<CallRecord> fromJson(const QByteArray& data);

    // Writes the whole list, indented, through a temporary file that replaces the old one,
    // so a failed save leaves the previous file intact; a failure is logged at error level and
    // returns false. A file there that cannot be read is first kept beside as
    // "<path>.bad-<stamp>"; temporaries of a killed writer are removed. A new file is 0600.
    // On failure `error`, when given, tells the kind.
    static bool save(const QString& path, const QList<CallRecord>& records, SaveError* error = nullptr);
    static QByteArray toJson(const QList<CallRecord>& records);
};
