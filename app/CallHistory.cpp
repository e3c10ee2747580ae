#include "CallHistory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <QtDebug>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "JsonNesting.h"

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

// The document when the data is a history file this reader understands: an object, nested no
// deeper than the bound, whose "records" (when present) is an array.
bool parseHistory(const QByteArray& data, QJsonDocument& doc)
{
    if (!jsonNestingWithin(data.constData(), static_cast<std::size_t>(data.size())))
        return false;
    doc = QJsonDocument::fromJson(data);
    if (!doc.isObject())
        return false;
    const QJsonValue records = doc.object().value(QLatin1String("records"));
    return records.isUndefined() || records.isArray();
}

// Temporary files of a writer that was killed mid-save, "<name>.XXXXXX"; any older than a
// minute is stale.
void removeStaleTemporaries(const QString& path)
{
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QLatin1Char('.');
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-60);
    QDir dir = info.absoluteDir();
    const QStringList names = dir.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        bool placeholder = true;
        for (const QChar c : QStringView(name).mid(prefix.size()))
            placeholder = placeholder && c.isLetterOrNumber() && c.unicode() < 128;
        if (placeholder && QFileInfo(dir.filePath(name)).lastModified().toUTC() < limit)
            dir.remove(name);
    }
}

// "<path>.bad-<yyyyMMdd-hhmmss>[-N]", a name that no file has yet.
QString unusedBadName(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString name = path + QStringLiteral(".bad-") + stamp;
    for (int n = 2; QFileInfo::exists(name) && n < 1000; ++n)
        name = path + QStringLiteral(".bad-") + stamp + QLatin1Char('-') + QString::number(n);
    return name;
}

// A file beyond the size bound is not read: it is renamed aside whole. false when it is too
// large and could not be moved (it is then left as it is and must not be replaced).
bool moveAsideWhenTooLarge(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() <= CallHistory::maxFileSize)
        return true;
    const QString aside = unusedBadName(path);
    if (!QFileInfo::exists(aside) && QFile::rename(path, aside)) {
        qWarning() << "[CallHistory] the call history" << path << "is larger than"
                   << CallHistory::maxFileSize << "bytes; it is not read and is kept as" << aside;
        return true;
    }
    qCritical() << "[CallHistory] the call history" << path << "is larger than"
                << CallHistory::maxFileSize << "bytes and could not be moved aside; it is left unchanged";
    return false;
}

// Before the first save over a file that could not be read, its bytes are kept beside as
// "<path>.bad-<yyyyMMdd-hhmmss>[-N]", readable by the user only. false when a file that cannot
// be read exists and no copy could be made: the caller then leaves it alone.
bool keepUnreadableFile(const QString& path)
{
    if (!moveAsideWhenTooLarge(path))
        return false;
    QFile current(path);
    if (!current.exists())
        return true;
    if (!current.open(QIODevice::ReadOnly)) {
        qCritical() << "[CallHistory] the call history" << path << "cannot be read:"
                    << current.errorString() << "; it is left unchanged";
        return false;
    }
    const QByteArray data = current.readAll();
    current.close();
    QJsonDocument doc;
    if (data.isEmpty() || parseHistory(data, doc))
        return true;
    const QString copyPath = unusedBadName(path);
    QFile copy(copyPath);
    const bool ok = copy.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && copy.write(data) == data.size() && copy.flush();
    if (ok) {
        copy.close();
        qWarning() << "[CallHistory] the call history" << path
                   << "could not be read; its content is kept in" << copyPath;
        return true;
    }
    const QString reason = copy.errorString();
    copy.close();
    copy.remove();
    qCritical() << "[CallHistory] the call history" << path
                << "could not be read and no copy could be kept:" << reason
                << "; it is left unchanged";
    return false;
}

} // namespace

QList<CallRecord> CallHistory::fromJson(const QByteArray& data)
{
    QList<CallRecord> records;
    QJsonDocument doc;
    if (!parseHistory(data, doc))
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
    if (!moveAsideWhenTooLarge(path))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    file.close();
    QJsonDocument doc;
    if (!data.isEmpty() && !parseHistory(data, doc))
        qWarning() << "[CallHistory] the call history" << path
                   << "could not be read; it is kept beside before the next save replaces it";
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

bool CallHistory::save(const QString& path, const QList<CallRecord>& records, SaveError* error)
{
    errno = 0;
    removeStaleTemporaries(path);
    if (!keepUnreadableFile(path)) {
        if (error)
            *error = saveErrorFor(QFile::encodeName(path).toStdString(), errno);
        return false;
    }
    const bool existed = QFileInfo::exists(path);
    QSaveFile file(path);
    // Unbuffered, so that write reports a short write at once.
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    // A new file holds whom the user called: readable by the user only. An existing file keeps
    // the mode it has.
    if (ok && !existed)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QString reason = file.errorString();
    if (ok) {
        const QByteArray data = toJson(records);
        // A short write is not an error to QIODevice; treat it as one, or commit would replace
        // the old file with a truncated one.
        errno = 0;
        if (file.write(data) != data.size()) {
            // An unbuffered short write leaves the device without an error; the system's is in errno.
            reason = file.error() != QFileDevice::NoError ? file.errorString()
                : errno != 0                               ? QString::fromLocal8Bit(std::strerror(errno))
                                                           : QStringLiteral("short write");
            file.cancelWriting();
            ok = false;
        }
    }
    int systemError = errno;
    if (ok && file.commit())
        return true;
    if (ok) {
        systemError = errno;
        reason = file.errorString();
    }
    if (error)
        *error = saveErrorFor(QFile::encodeName(path).toStdString(), systemError);
    // The list in memory stays, and the next save writes it whole; the old file is intact.
    qCritical() << "[CallHistory] the call history could not be saved to" << path << ":" << reason;
    return false;
}
