#include "CallHistory.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>

#include <cmath>

namespace {

QString textField(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// A number cut toward zero; not a number, or outside the 64-bit range: 0.
qint64 secondsField(const QJsonObject& o)
{
    const QJsonValue v = o.value(QLatin1String("startTime"));
    if (!v.isDouble())
        return 0;
    const qint64 exact = v.toInteger(0);
    if (exact != 0)
        return exact;
    const double d = v.toDouble();
    // 2^63 is the first value outside the range; the cast of anything beyond is undefined.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        return 0;
    return static_cast<qint64>(std::trunc(d));
}

} // namespace

QList<CallRecord> CallHistory::fromJson(const QByteArray& data)
{
    QList<CallRecord> records;
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject())
        return records;
    const QJsonArray array = doc.object().value(QLatin1String("records")).toArray();
    for (const QJsonValue& element : array) {
        if (records.size() >= maxRecords)
            break;
        const QJsonObject o = element.toObject();
        CallRecord r;
        r.recordId = textField(o, "recordId");
        r.remoteUri = textField(o, "remoteUri");
        r.displayName = textField(o, "displayName");
        r.direction = textField(o, "direction");
        r.accountUri = textField(o, "accountUri");
        r.status = textField(o, "status");
        r.startTime = secondsField(o);
        r.duration = o.value(QLatin1String("duration")).toInt(0);
        records.append(r);
    }
    return records;
}

QList<CallRecord> CallHistory::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    file.close();
    return fromJson(data);
}

QByteArray CallHistory::toJson(const QList<CallRecord>& records)
{
    QJsonArray array;
    for (const CallRecord& r : records) {
        QJsonObject o;
        o.insert(QLatin1String("recordId"), r.recordId);
        o.insert(QLatin1String("remoteUri"), r.remoteUri);
        o.insert(QLatin1String("displayName"), r.displayName);
        o.insert(QLatin1String("direction"), r.direction);
        o.insert(QLatin1String("accountUri"), r.accountUri);
        o.insert(QLatin1String("status"), r.status);
        o.insert(QLatin1String("startTime"), QJsonValue(r.startTime));
        o.insert(QLatin1String("duration"), r.duration);
        array.append(o);
    }
    QJsonObject top;
    top.insert(QLatin1String("version"), 1);
    top.insert(QLatin1String("records"), array);
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

bool CallHistory::save(const QString& path, const QList<CallRecord>& records)
{
    QSaveFile file(path);
    // Unbuffered, so that write reports a short write at once.
    // A failed save is not reported: the list in memory stays, and the next save writes it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray data = toJson(records);
    // A short write is not an error to QIODevice; treat it as one, or commit would replace
    // the old file with a truncated one.
    if (file.write(data) != data.size())
        file.cancelWriting();
    return file.commit();
}
