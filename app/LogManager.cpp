#include "LogManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Lifetime of the function-static instance, readable after it is gone: the stack's threads and
// the message handler may still run while the process exits, and must then drop their lines.
enum : int { NotBuilt = 0, Alive = 1, Destroyed = 2 };
std::atomic<int> g_state{NotBuilt};
std::atomic<int> g_users{0};

// The handler that was installed before ours; messages raised inside write or rotate go there.
std::atomic<QtMessageHandler> g_previousHandler{nullptr};
bool g_handlerInstalled = false;

// The log tells what the user did and whom they called: a new log file is readable by the user
// only (the rotated copies keep the mode by the rename). An existing file keeps its mode.
constexpr QFileDevice::Permissions privateMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Room kept allocated past the end of the log: some hundred lines.
constexpr qint64 reserveSize = 64 * 1024;

// True while this thread is inside write or rotate, holding the mutex.
thread_local bool t_inWrite = false;

// Counts a caller in for as long as it may touch the instance; false once it is destroyed.
class UseGuard {
public:
    UseGuard() { g_users.fetch_add(1); ok = g_state.load() != Destroyed; }
    ~UseGuard() { g_users.fetch_sub(1); }
    bool ok = false;
};

// Runs when the application object is destroyed: from then on lines are dropped, because Qt's
// global data that writing uses may be freed before this object (a stack thread can outlive
// main after a failed start). Waits for writers already inside.
void closeForExit()
{
    g_state.store(Destroyed);
    while (g_users.load() != 0)
        std::this_thread::yield();
}

} // namespace

LogManager::LogManager()
{
    g_state.store(Alive);
}

LogManager::~LogManager()
{
    if (g_handlerInstalled)
        qInstallMessageHandler(g_previousHandler.load());
    g_state.store(Destroyed);
    // Wait for writers that entered before the state changed.
    while (g_users.load() != 0)
        std::this_thread::yield();
    if (file.isOpen()) {
        releaseReserve();
        file.close();
    }
}

LogManager& LogManager::instance()
{
    static LogManager manager;
    return manager;
}

void LogManager::init(const QString& dir)
{
    {
        QMutexLocker lock(&mutex);
        if (file.isOpen()) {
            releaseReserve();
            file.close();
        }
        logDir = dir;
    }
    // These warnings go to the output that was in place before the log: the file is not
    // open, and the handler routes messages of a thread marked as writing to the old output.
    t_inWrite = true;
    if (!QDir().mkpath(dir))
        qWarning() << "LogManager: failed to create directory" << dir;
    bool opened;
    {
        QMutexLocker lock(&mutex);
        file.setFileName(logDir + "/vorlane.log");
        opened = file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, privateMode);
        if (opened)
            keepReserve();
    }
    if (!opened)
        qWarning() << "LogManager: failed to open log file" << file.fileName();
    t_inWrite = false;
    QtMessageHandler previous = qInstallMessageHandler(&LogManager::messageHandler);
    // A second init must not keep our own handler as the fallback.
    if (!g_handlerInstalled) {
        g_previousHandler.store(previous);
        g_handlerInstalled = true;
        if (QCoreApplication::instance())
            qAddPostRoutine(closeForExit);
    }
}

QString LogManager::levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("DEBUG");
    case QtInfoMsg: return QStringLiteral("INFO");
    case QtWarningMsg: return QStringLiteral("WARN");
    case QtCriticalMsg: return QStringLiteral("ERROR");
    case QtFatalMsg: return QStringLiteral("FATAL");
    }
    return QStringLiteral("DEBUG");
}

QString LogManager::sipLevelWord(int level)
{
    // The stack's scale: 0 fatal, 1 error, 2 warning, 3 info, 4 debug, 5 trace, 6 detailed trace.
    switch (level) {
    case 0: return QStringLiteral("FATAL");
    case 1: return QStringLiteral("ERROR");
    case 2: return QStringLiteral("WARN");
    case 3: return QStringLiteral("INFO");
    case 4: return QStringLiteral("DEBUG");
    case 5: return QStringLiteral("TRACE");
    case 6: return QStringLiteral("TRACE2");
    default: return QStringLiteral("DEBUG");
    }
}

QString LogManager::formatLine(const QString& levelWord, const QString& text)
{
    // Built from the C library's clock and plain concatenation, without QLocale or QTimeZone:
    // stack threads may still log while the process exits and Qt's global data is going away.
    // Concatenation also leaves a "%1" inside the text as it is.
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    const std::time_t secs = static_cast<std::time_t>(ms.count() / 1000);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &secs);
#else
    localtime_r(&secs, &local);
#endif
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms.count() % 1000));
    return QLatin1String(stamp) + QLatin1String(" [") + levelWord + QLatin1String("] ") + text
        + QLatin1Char('\n');
}

void LogManager::messageHandler(QtMsgType type, const QMessageLogContext& context,
                                const QString& message)
{
    UseGuard guard;
    if (!guard.ok || t_inWrite) {
        // Raised inside write or rotate (or after the instance is gone): Qt's default output.
        QtMessageHandler previous = g_previousHandler.load();
        if (previous)
            previous(type, context, message);
        return;
    }
    instance().write(formatLine(levelWord(type), message));
}

void LogManager::write(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    QMutexLocker lock(&mutex);
    t_inWrite = true;
    if (file.isOpen()) {
        file.write(bytes);
        file.flush();
        if (file.size() > maxFileSize)
            rotate();
        else
            keepReserve();
    }
    t_inWrite = false;
}

void LogManager::keepReserve()
{
    const qint64 size = file.size();
    if (!canReserve || reservedTo - size >= reserveSize / 2)
        return;
    // Allocated without growing the file; on a full disk this fails and what is left of the
    // earlier reserve still takes the lines.
    if (::fallocate(file.handle(), FALLOC_FL_KEEP_SIZE, size, reserveSize) == 0)
        reservedTo = size + reserveSize;
    else if (errno == EOPNOTSUPP)
        canReserve = false;  // a file system without it: not asked again
}

void LogManager::releaseReserve()
{
    const qint64 size = file.size();
    // The hole frees the room on tmpfs, the truncation to the same size on ext4.
    if (reservedTo > size) {
        (void)::fallocate(file.handle(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, size, reservedTo - size);
        (void)::ftruncate(file.handle(), size);
    }
    reservedTo = 0;
}

void LogManager::rotate()
{
    releaseReserve();
    file.close();
    const QString target = logDir + "/vorlane_"
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss")) + ".log";
    if (!QFile::rename(logDir + "/vorlane.log", target))
        qWarning() << "LogManager: failed to rotate log to" << target;

    QDir dir(logDir);
    QStringList copies = dir.entryList({QStringLiteral("vorlane_*.log")}, QDir::Files, QDir::Name);
    while (copies.size() > maxBackups)
        QFile::remove(logDir + "/" + copies.takeFirst());

    file.setFileName(logDir + "/vorlane.log");
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, privateMode))
        keepReserve();
}

void pjsipLogSink(int level, const char* data, int len)
{
    if (!data || len <= 0)
        return;
    const QString text = QString::fromUtf8(data, len).trimmed();
    if (text.isEmpty())
        return;
    UseGuard guard;
    if (!guard.ok)
        return;
    LogManager::instance().write(LogManager::formatLine(LogManager::sipLevelWord(level), text));
}
