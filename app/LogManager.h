// The program's log file "vorlane.log" in the application-data directory, with up to ten
// rotated copies "vorlane_yyyy-MM-dd_hh-mm-ss.log". Every Qt message (through the installed
// message handler) and every stack log line (through pjsipLogSink) ends up here.
#pragma once

#include <QFile>
#include <QMutex>
#include <QString>
#include <QtGlobal>

class LogManager {
public:
    // The process-wide instance, built on first use; safe from any thread.
    static LogManager& instance();

    // Opens <dir>/vorlane.log for appending and routes every Qt message to it.
    void init(const QString& dir);

    // Appends one formatted line and rotates the file once it exceeds 1 MiB; any thread.
    void write(const QString& line);

    // Qt message handler installed by init.
    static void messageHandler(QtMsgType type, const QMessageLogContext& context,
                               const QString& message);

    // "yyyy-MM-dd hh:mm:ss.zzz [LEVEL] text\n" with the current local time.
    static QString formatLine(const QString& levelWord, const QString& text);
    static QString levelWord(QtMsgType type);
    // Level word of a stack log level (0 fatal ... 6 most detailed).
    static QString sipLevelWord(int level);

    ~LogManager();
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

private:
    LogManager();
    void rotate();
    // Keeps room allocated past the end of the open file, so that the lines telling of a full
    // disk (a failed save) still fit; and gives it back before the file is closed.
    void keepReserve();
    void releaseReserve();

    QFile file;
    QMutex mutex;
    QString logDir;
    qint64 maxFileSize = 1048576;
    int maxBackups = 10;
    qint64 reservedTo = 0; // the file's blocks are allocated up to here
    bool canReserve = true;
};

// The stack's log writer (pj_log_func); handed to the core with setSipLogWriter.
void pjsipLogSink(int level, const char* data, int len);
