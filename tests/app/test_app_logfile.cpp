// The log file: line format and level words, the stack sink, rotation and the copy limit,
// warnings raised while writing, concurrent writers, failures to open, and the process end.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "LogManager.h"
#include "QtTestEnv.h"

namespace {

// Captures the time, the level word and the text. The word allows digits for TRACE2, and the dot
// matches newlines so that a message with a line break is still one match.
const QRegularExpression kLine(
    R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \[([A-Z0-9]+)\] (.*)$)",
    QRegularExpression::DotMatchesEverythingOption);

// Gives empty bytes when the file cannot be opened, so a missing log and an empty one look the
// same to callers.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Splits the log into lines. The final newline leaves one empty piece, which is removed, so an
// empty file gives no lines; blank lines elsewhere are kept.
QStringList lines(const QString& path)
{
    QStringList out = QString::fromUtf8(readAll(path)).split('\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// Messages that the log manager hands to the output that was in place before it.
QMutex g_fallbackMutex;
// Guarded by the mutex above, since messages can come from any thread.
QStringList g_fallback;
QtMessageHandler g_frameworkHandler = nullptr;

// Records each message, then passes all but warnings on to the test framework's handler. The lock
// ends with the inner block: the mutex is not recursive, so a message raised by the framework's
// handler and led back here would otherwise block.
void fallbackOutput(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    {
        QMutexLocker lock(&g_fallbackMutex);
        g_fallback << msg;
    }
    if (g_frameworkHandler && type != QtWarningMsg)
        g_frameworkHandler(type, ctx, msg);
}

// Returns the recorded messages and empties the list in one step. Tests call it once before an
// action to discard older messages and once after it to get the new ones.
QStringList takeFallback()
{
    QMutexLocker lock(&g_fallbackMutex);
    return std::exchange(g_fallback, {});
}

// Lists the rotated copies. The underscore in the pattern leaves out vorlane.log itself, and the
// fixed-width time in the names makes name order the same as time order.
QStringList copies(const QString& dir)
{
    return QDir(dir).entryList({"vorlane_*.log"}, QDir::Files, QDir::Name);
}

// Permission bits without the file type; 0 when the file cannot be examined, which fails the
// comparisons with 0600 and 0640.
unsigned modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

} // namespace

// The tests share one LogManager, the process-wide instance, and init() points it at a fresh
// directory before each test and each data row. The fallback handler has to be installed before
// that first init, which QTest ensures by running initTestCase first.
class LogFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir* dir = nullptr;
    // Set by init(); it names the log inside the directory of the current test.
    QString logPath;

    // Fills the current file to just under the limit with one big line.
    void fillNearLimit(qint64 left)
    {
        const qint64 size = QFileInfo(logPath).size();
        // The length of the time and level prefix is measured on an empty message, so the helper
        // follows the line format if it changes.
        const int overhead = LogManager::formatLine("DEBUG", QString()).toUtf8().size();
        // With left at 10 the file stops ten bytes short of 1048576, so the next line crosses the
        // limit. The filler is ASCII, which makes characters and bytes equal.
        const qint64 textLen = 1048576 - size - overhead - left;
        QVERIFY(textLen > 0);
        LogManager::instance().write(LogManager::formatLine("DEBUG", QString(textLen, 'x')));
    }

private slots:
    // Installed before the first init, so it is the output the log manager falls back to.
    void initTestCase() { g_frameworkHandler = qInstallMessageHandler(fallbackOutput); }

    // QTest calls this before every test function and every data row, so each starts with an empty
    // log of its own.
    void init()
    {
        dir = new QTemporaryDir;
        LogManager::instance().init(dir->path());
        logPath = dir->filePath("vorlane.log");
    }
    // Deleting the QTemporaryDir removes the directory with the log and its copies.
    void cleanup()
    {
        delete dir;
        dir = nullptr;
    }

    void qtMessages_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("word");
        QTest::newRow("debug") << int(QtDebugMsg) << "[SipWorker] hello" << "DEBUG";
        QTest::newRow("info") << int(QtInfoMsg) << "info text" << "INFO";
        QTest::newRow("warning") << int(QtWarningMsg) << "warn text" << "WARN";
        QTest::newRow("critical") << int(QtCriticalMsg) << "bad" << "ERROR";
        // Text such as %1 must not be taken for a placeholder when the line is put together with
        // QString::arg.
        QTest::newRow("place markers stay") << int(QtDebugMsg) << "%1 and %2 %3" << "DEBUG";
        QTest::newRow("empty") << int(QtDebugMsg) << "" << "DEBUG";
        QTest::newRow("not trimmed") << int(QtDebugMsg) << "  padded  " << "DEBUG";
        QTest::newRow("chinese") << int(QtDebugMsg) << QString::fromUtf8("来电 张三") << "DEBUG";
        // A line break inside a message is written as it is, so one message may take two lines in
        // the file.
        QTest::newRow("line break") << int(QtDebugMsg) << "one\ntwo" << "DEBUG";
    }
    void qtMessages()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(QString, word);
        const QByteArray utf8 = text.toUtf8();
        switch (type) {
        // Passing the text through "%s" keeps its percent signs from being read as printf codes. A
        // fatal message would end the test process, so processEnd covers it in a helper.
        case QtDebugMsg: qDebug("%s", utf8.constData()); break;
        case QtInfoMsg: qInfo("%s", utf8.constData()); break;
        case QtWarningMsg: qWarning("%s", utf8.constData()); break;
        case QtCriticalMsg: qCritical("%s", utf8.constData()); break;
        }
        const QString all = QString::fromUtf8(readAll(logPath));
        QVERIFY(all.endsWith('\n'));
        // The final newline is removed first because the dot matches newlines and would put it
        // into the captured text. Comparing that text also proves that nothing else was logged.
        const auto m = kLine.match(all.chopped(1));
        QVERIFY2(m.hasMatch(), qPrintable(all));
        QCOMPARE(m.captured(2), word);
        QCOMPARE(m.captured(3), text);
        // The time stamp is now, local time.
        const QDateTime stamp = QDateTime::fromString(m.captured(1), "yyyy-MM-dd hh:mm:ss.zzz");
        QVERIFY(qAbs(stamp.msecsTo(QDateTime::currentDateTime())) < 5000);
        // An empty message still leaves the space after the level word.
        if (text.isEmpty())
            QVERIFY(all.endsWith("[DEBUG] \n"));
    }

    void stackSink_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("len");
        QTest::addColumn<QString>("expected"); // "" when dropped
        const QByteArray abc("abc\n");
        // Levels 0 to 6 have words of their own and any other number falls back to DEBUG. Level 0
        // only writes FATAL and does not end the process.
        QTest::newRow("0 fatal") << 0 << abc << 4 << "[FATAL] abc";
        QTest::newRow("1 error") << 1 << abc << 4 << "[ERROR] abc";
        QTest::newRow("2 warn") << 2 << abc << 4 << "[WARN] abc";
        QTest::newRow("3 info") << 3 << abc << 4 << "[INFO] abc";
        QTest::newRow("4 debug") << 4 << abc << 4 << "[DEBUG] abc";
        QTest::newRow("5 trace") << 5 << abc << 4 << "[TRACE] abc";
        QTest::newRow("6 trace2") << 6 << abc << 4 << "[TRACE2] abc";
        QTest::newRow("7 other") << 7 << abc << 4 << "[DEBUG] abc";
        QTest::newRow("8 other") << 8 << abc << 4 << "[DEBUG] abc";
        QTest::newRow("-1 other") << -1 << abc << 4 << "[DEBUG] abc";
        // The length decides, not a terminating zero: two bytes of "abcdef" give "ab".
        QTest::newRow("only len bytes") << 3 << QByteArray("abcdef") << 2 << "[INFO] ab";
        // White space goes from both ends, but the space between x and y stays.
        QTest::newRow("trimmed both ends") << 3 << QByteArray(" \t x y \r\n") << 9 << "[INFO] x y";
        // Two characters of three bytes each plus the newline make 7, so the length counts bytes
        // and not characters.
        QTest::newRow("utf-8") << 3 << QByteArray("\xe9\x80\x9a\xe8\xaf\x9d\n") << 7
                               << QString::fromUtf8("[INFO] 通话");
        // From here on the rows have nothing to log, and the sink must write no line at all, not
        // an empty one.
        QTest::newRow("empty text") << 3 << QByteArray("") << 0 << "";
        QTest::newRow("negative length") << 3 << abc << -4 << "";
        QTest::newRow("white space only") << 3 << QByteArray(" \r\n\t ") << 5 << "";
        QTest::newRow("null data") << 3 << QByteArray() << 4 << "";
    }
    void stackSink()
    {
        QFETCH(int, level);
        QFETCH(QByteArray, data);
        QFETCH(int, len);
        QFETCH(QString, expected);
        // constData() on a null QByteArray points to an empty string, so the null pointer for the
        // last row has to be passed explicitly.
        pjsipLogSink(level, data.isNull() ? nullptr : data.constData(), len);
        const QStringList got = lines(logPath);
        // A dropped message leaves no line, so the test has to stop before it indexes the list.
        if (expected.isEmpty()) {
            QVERIFY(got.isEmpty());
            return;
        }
        QCOMPARE(got.size(), 1);
        QVERIFY2(kLine.match(got[0]).hasMatch(), qPrintable(got[0]));
        // The leading space ties the level word to the time stamp before it, while the stamp
        // itself need not be known.
        QVERIFY2(got[0].endsWith(" " + expected), qPrintable(got[0]));
    }

    void rotatesPastOneMebibyte()
    {
        fillNearLimit(10);
        // The big line alone stays under the limit, so it must not cause a rotation.
        QVERIFY(copies(dir->path()).isEmpty());
        qDebug("crossing line");  // takes the file past 1 MiB: still written into it
        const QStringList rotated = copies(dir->path());
        QCOMPARE(rotated.size(), 1);
        QVERIFY(QRegularExpression(R"(^vorlane_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log$)")
                    .match(rotated[0]).hasMatch());
        const QString copy = dir->filePath(rotated[0]);
        // The size is checked after a line is written, so the copy ends up slightly over 1 MiB and
        // the line that crossed the limit is its last.
        QVERIFY(QFileInfo(copy).size() > 1048576);
        QVERIFY(lines(copy).last().endsWith("[DEBUG] crossing line"));
        // The new log is opened at once and stays empty until the next message.
        QCOMPARE(QFileInfo(logPath).size(), 0);
        qDebug("next line");
        QCOMPARE(lines(logPath).size(), 1);
        QVERIFY(lines(logPath)[0].endsWith("next line"));
        // The log and its copies are readable by the user only.
        QCOMPARE(modeOf(logPath), 0600u);
        QCOMPARE(modeOf(copy), 0600u);
    }

    // A mode the user gave an existing log stays when it is opened again.
    void existingModeStays()
    {
        QVERIFY(::chmod(QFile::encodeName(logPath).constData(), 0640) == 0);
        // A second init on the same directory reopens the existing file, whose mode must not be
        // reset to 0600.
        LogManager::instance().init(dir->path());
        qDebug("after reopening");
        QCOMPARE(modeOf(logPath), 0640u);
    }

    void keepsTenCopies()
    {
        // Ten copies named for the year 2000, seconds 00 to 09, sort before any copy made now.
        for (int i = 0; i < 10; ++i) {
            QFile f(dir->filePath(QString("vorlane_2000-01-01_00-00-%1.log").arg(i, 2, 10, QChar('0'))));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        fillNearLimit(0);
        qDebug("rotate now");
        const QStringList left = copies(dir->path());
        // The rotation makes an eleventh copy, so the oldest name, ending in 00, goes, while 01
        // and the new copy stay.
        QCOMPARE(left.size(), 10);
        QVERIFY(!left.contains("vorlane_2000-01-01_00-00-00.log"));
        QVERIFY(left.contains("vorlane_2000-01-01_00-00-01.log"));
        QVERIFY(!left.last().startsWith("vorlane_2000"));
    }

    // The rename's warning is raised inside write: it must go to the previous output (here the
    // test framework), not back into the log, and must not block.
    void failedRotationWarnsAndWritesOn()
    {
        const QDateTime now = QDateTime::currentDateTime();
        QStringList taken;
        // Copy names have one-second resolution. Taking the names for this second and the next
        // three makes the rename hit an existing file, which QFile::rename refuses to overwrite,
        // even if the clock moves on during the test.
        for (int s = 0; s < 4; ++s) {
            const QString name = "vorlane_" + now.addSecs(s).toString("yyyy-MM-dd_hh-mm-ss") + ".log";
            QFile f(dir->filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            taken << name;
        }
        fillNearLimit(0);
        // Discards what was recorded so far, so that the count below covers the two sink lines and
        // nothing earlier.
        takeFallback();
        // Lines from the stack sink: the warning reaches the log manager's handler on the
        // writing thread, which hands it to the previous output.
        pjsipLogSink(3, "over the limit", 14);
        pjsipLogSink(3, "still here", 10);
        const QStringList warned = takeFallback();
        // One warning for each line: the file stays over the limit, so every further write tries
        // to rotate again.
        QCOMPARE(warned.size(), 2);
        for (const QString& w : warned)
            QVERIFY2(w.startsWith("LogManager: failed to rotate log to \"" + dir->path()), qPrintable(w));
        // A Qt message: Qt itself sends the nested warning to its default output.
        qDebug("and a qt line");
        QVERIFY(QFileInfo(logPath).size() > 1048576);
        const QString all = QString::fromUtf8(readAll(logPath));
        QVERIFY(all.contains("over the limit") && all.contains("still here")
                && all.contains("and a qt line"));
        QVERIFY(!all.contains("failed to rotate"));
        // The list still equals the names taken above, so the failed attempts added and removed no
        // copies. Both lists are in time order.
        QCOMPARE(copies(dir->path()), taken);
    }

    void concurrentWritersLoseNothing()
    {
        // The 8000 lines of roughly 45 bytes come to about 360 KB, well under the rotation limit,
        // so all of them are found in the one file.
        constexpr int threads = 8, perThread = 1000;
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([t] {
                for (int i = 0; i < perThread; ++i) {
                    // Odd numbers go through Qt's message handler and even ones through the stack
                    // sink, so both entry points compete for the file.
                    if (i % 2) {
                        qDebug("t%d-%d end", t, i);
                    } else {
                        const QByteArray s = QString("t%1-%2 end\n").arg(t).arg(i).toUtf8();
                        pjsipLogSink(3, s.constData(), s.size());
                    }
                }
            });
        // All writers must have finished before the file is read.
        for (auto& th : pool)
            th.join();
        QSet<QString> seen;
        for (const QString& line : lines(logPath)) {
            const auto m = kLine.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            const QString text = m.captured(3);
            // The " end" mark shows that a line was not cut, and the set shows that it was not
            // written twice. Together with the count this proves that each message arrived exactly
            // once.
            QVERIFY2(text.endsWith(" end"), qPrintable(line));
            QVERIFY2(!seen.contains(text), qPrintable(line));
            seen.insert(text);
        }
        QCOMPARE(seen.size(), threads * perThread);
    }

    void unopenableDirectoryDropsLines()
    {
        // A regular file where the directory should be.
        QFile blocker(dir->filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The parent of this path is a regular file, so the directory cannot be created and the
        // log in it cannot be opened. Each of the two failures gives its own warning.
        const QString bad = dir->filePath("blocker/logs");
        takeFallback();
        LogManager::instance().init(bad);
        const QStringList warned = takeFallback();
        QCOMPARE(warned.size(), 2);
        QVERIFY(warned[0].startsWith("LogManager: failed to create directory"));
        QVERIFY(warned[1].startsWith("LogManager: failed to open log file"));
        qDebug("dropped");
        pjsipLogSink(3, "dropped too", 11);
        QVERIFY(!QFile::exists(bad));
        // After the failed init the manager must not go on writing to the log it had open before.
        QVERIFY(!readAll(logPath).contains("dropped"));
    }

    // A qFatal line is in the file before the process ends; a stack thread still logging
    // while the process exits does not crash it.
    void processEnd_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("crashes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fatal") << "fatal" << true << "[FATAL] fatal message 7";
        QTest::newRow("exit while logging") << "exit" << false << "[INFO] stack line";
    }
    // Runs a helper program, since both cases end the process that does the logging.
    // VORLANE_LOG_HELPER is the path of that program, and the mode tells it how to end.
    void processEnd()
    {
        QFETCH(QString, mode);
        QFETCH(bool, crashes);
        QFETCH(QString, expected);
        // Each round starts without logs and reads the current file and its rotated copies: the
        // helper's thread writes flat out, so the file may rotate just before the process ends.
        QDir logs(dir->path());
        const QStringList logFiles{QStringLiteral("vorlane*.log")};
        // The fatal case is the same each time, so one round is enough. The exit case depends on
        // thread timing and is repeated 30 times to give a bad interleaving a chance to show.
        for (int round = 0; round < (crashes ? 1 : 30); ++round) {
            for (const QString& name : logs.entryList(logFiles, QDir::Files))
                QVERIFY(logs.remove(name));
            QProcess p;
            p.start(VORLANE_LOG_HELPER, {mode, dir->path()});
            QVERIFY(p.waitForFinished(20000));
            if (crashes) {
                // qFatal aborts, which QProcess reports as a crash, and the line must have reached
                // the file by then.
                QCOMPARE(p.exitStatus(), QProcess::CrashExit);
            } else {
                // Both checks are needed: a crash during exit changes the status, while an orderly
                // exit with an error changes only the code.
                QCOMPARE(p.exitStatus(), QProcess::NormalExit);
                QCOMPARE(p.exitCode(), 0);
            }
            // The order in which the files are joined does not matter, because the test only looks
            // for the line somewhere in them.
            QByteArray written;
            for (const QString& name : logs.entryList(logFiles, QDir::Files))
                written += readAll(logs.filePath(name));
            // The round number is printed on failure, which shows how often the case passed
            // before.
            QVERIFY2(QString::fromUtf8(written).contains(expected), qPrintable(QString::number(round)));
        }
    }
};

VORLANE_QTEST_MAIN(LogFileTest)
#include "test_app_logfile.moc"
