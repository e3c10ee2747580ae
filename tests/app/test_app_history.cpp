// The call-history file: tolerant loading, the exact bytes written, the 100-record cap, and a
// save that fails without harming the previous file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "CallHistory.h"
#include "QtTestEnv.h"

// This stands at file scope, outside the unnamed namespace, because the macro specialises a Qt
// template. QTest::addColumn and QFETCH can then carry a whole record list through the data table.
Q_DECLARE_METATYPE(QList<CallRecord>)

namespace {

CallRecord makeRecord(int i)
{
    CallRecord r;
    r.recordId = QString("rec_1700000000_%1").arg(i, 3, 10, QChar('0'));
    r.remoteUri = QString("sip:%1@127.0.0.1").arg(1000 + i);
    r.displayName = i % 2 ? QString::fromUtf8("张三") : QString();
    r.direction = i % 2 ? "incoming" : "outgoing";
    r.accountUri = "sip:alice@127.0.0.1";
    r.status = "connected";
    r.startTime = 1700000000 + i;
    r.duration = i;
    return r;
}

// Writes the bytes raw, without CallHistory, so a test can plant files that the saver would not
// produce. The function must return void because QVERIFY expands to a plain return, and the file
// is closed on leaving, before the caller loads it.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Builds a compact file whose records carry an id and nothing else. recordsJson(2) ends in
// [{"recordId":"r0"},{"recordId":"r1"}]}, with the comma placed before each element but the first.
QByteArray recordsJson(int n)
{
    QByteArray out = "{\"version\":1,\"records\":[";
    for (int i = 0; i < n; ++i)
        out += (i ? "," : "") + QByteArray("{\"recordId\":\"r") + QByteArray::number(i) + "\"}";
    return out + "]}";
}

} // namespace

// Slots that touch the disk each work in their own temporary directory, so they share no files and
// can run in any order. A slot whose name ends in _data fills the table for the slot of the same
// name, which then runs once per row.
class HistoryTest : public QObject {
    Q_OBJECT

private slots:
    void load_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<CallRecord>>("expected");

        // These five rows cover a file with no usable record list, from no bytes at all to valid
        // JSON of the wrong shape. Each must load as an empty list.
        QTest::newRow("empty file") << QByteArray() << QList<CallRecord>{};
        QTest::newRow("not JSON") << QByteArray("{\"records\": [") << QList<CallRecord>{};
        QTest::newRow("top-level array") << QByteArray("[{\"recordId\":\"a\"}]") << QList<CallRecord>{};
        QTest::newRow("records not an array") << QByteArray("{\"records\":{}}") << QList<CallRecord>{};
        QTest::newRow("no records key") << QByteArray("{\"version\":1}") << QList<CallRecord>{};

        // A default-constructed record is what a damaged element turns into. Elements that are not
        // objects are not skipped, so four of them give four blank records and the positions in
        // the list are kept.
        CallRecord blank;
        QTest::newRow("non-object elements")
            << QByteArray("{\"records\":[1,\"x\",null,[]]}")
            << QList<CallRecord>{blank, blank, blank, blank};

        CallRecord full;
        full.recordId = "rec_1_001";
        full.remoteUri = "sip:1001@127.0.0.1";
        full.displayName = QString::fromUtf8("李四");
        // Unknown words for direction and status pass through unchanged.
        full.direction = "sideways"; // not validated
        full.accountUri = "acc";
        full.status = "odd";
        full.startTime = 1700000000;
        full.duration = 42;
        QTest::newRow("all fields")
            << QByteArray("{\"records\":[{\"recordId\":\"rec_1_001\",\"remoteUri\":\"sip:1001@127.0.0.1\","
                          "\"displayName\":\"\xe6\x9d\x8e\xe5\x9b\x9b\",\"direction\":\"sideways\","
                          "\"accountUri\":\"acc\",\"status\":\"odd\",\"startTime\":1700000000,"
                          "\"duration\":42}]}")
            << QList<CallRecord>{full};

        // Expected list of one record with just the two numbers set; the texts keep their
        // defaults.
        auto times = [](qint64 start, int duration) {
            CallRecord r;
            r.startTime = start;
            r.duration = duration;
            return QList<CallRecord>{r};
        };
        // The start time is truncated, not rounded: 1700000000.9 becomes 1700000000. The next row
        // tells truncation from rounding down, as -5.7 must become -5 and not -6.
        QTest::newRow("fractional start cut toward zero")
            << QByteArray("{\"records\":[{\"startTime\":1700000000.9,\"duration\":3}]}") << times(1700000000, 3);
        QTest::newRow("negative fractional start")
            << QByteArray("{\"records\":[{\"startTime\":-5.7}]}") << times(-5, 0);
        // Unlike the start time, a duration with a fraction is not cut: 12.5 gives 0, not 12.
        QTest::newRow("fractional duration") << QByteArray("{\"records\":[{\"duration\":12.5}]}") << times(0, 0);
        // 3000000000 is above the int maximum of 2147483647 and must fall back to 0 instead of
        // wrapping to a negative duration.
        QTest::newRow("duration over int range")
            << QByteArray("{\"records\":[{\"duration\":3000000000}]}") << times(0, 0);
        QTest::newRow("huge start") << QByteArray("{\"records\":[{\"startTime\":1e300}]}") << times(0, 0);
        // 9223372036854775808 is 2^63, one more than the largest qint64. Converting such a double
        // to an integer is undefined in C++, so the range has to be tested before the cast.
        QTest::newRow("start just past 64 bits")
            << QByteArray("{\"records\":[{\"startTime\":9223372036854775808}]}") << times(0, 0);
        // The counterpart to the two rows above: a value beyond 32 bits but well inside 64 must
        // survive unchanged.
        QTest::newRow("large 64-bit start")
            << QByteArray("{\"records\":[{\"startTime\":4102444800000}]}") << times(4102444800000LL, 0);
        // Values are not converted between types: the number 5 is no id, and the string "17" is no
        // start time.
        QTest::newRow("texts of the wrong type")
            << QByteArray("{\"records\":[{\"recordId\":5,\"status\":true,\"startTime\":\"17\"}]}")
            << QList<CallRecord>{blank};
    }
    void load()
    {
        QFETCH(QByteArray, file);
        QFETCH(QList<CallRecord>, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("vorlane_call_history.json");
        writeBytes(path, file);
        const QList<CallRecord> got = CallHistory::load(path);
        // The sizes are compared first because QCOMPARE returns on a mismatch, which keeps the
        // indexing of expected below in range.
        QCOMPARE(got.size(), expected.size());
        for (int i = 0; i < got.size(); ++i) {
            // Comparing field by field makes a failure name the field that differs.
            QCOMPARE(got[i].recordId, expected[i].recordId);
            QCOMPARE(got[i].remoteUri, expected[i].remoteUri);
            QCOMPARE(got[i].displayName, expected[i].displayName);
            QCOMPARE(got[i].direction, expected[i].direction);
            QCOMPARE(got[i].accountUri, expected[i].accountUri);
            QCOMPARE(got[i].status, expected[i].status);
            QCOMPARE(got[i].startTime, expected[i].startTime);
            QCOMPARE(got[i].duration, expected[i].duration);
        }
        // Loading never writes.
        QFile again(path);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), file);
    }

    // A missing file is an ordinary empty history. No message is expected here.
    void loadMissingFile()
    {
        QTemporaryDir dir;
        QVERIFY(CallHistory::load(dir.filePath("none.json")).isEmpty());
    }

    void loadKeepsFirstHundred()
    {
        // Of 150 records r0 to r99 stay and r100 to r149 are dropped, so the cap cuts the tail and
        // keeps the file's order.
        const QList<CallRecord> got = CallHistory::fromJson(recordsJson(150));
        QCOMPARE(got.size(), 100);
        QCOMPARE(got.first().recordId, QString("r0"));
        QCOMPARE(got.last().recordId, QString("r99"));
    }

    // Pins the layout: keys in alphabetical order, four spaces per level, names as raw UTF-8
    // instead of escapes, and a newline at the end. Any change in the writer's formatting shows up
    // here.
    void saveIsByteExact()
    {
        CallRecord r = makeRecord(1);
        r.startTime = 4102444800123LL; // needs more than 32 bits
        const QByteArray expected =
            "{\n"
            "    \"records\": [\n"
            "        {\n"
            "            \"accountUri\": \"sip:alice@127.0.0.1\",\n"
            "            \"direction\": \"incoming\",\n"
            "            \"displayName\": \"\xe5\xbc\xa0\xe4\xb8\x89\",\n"
            "            \"duration\": 1,\n"
            "            \"recordId\": \"rec_1700000000_001\",\n"
            "            \"remoteUri\": \"sip:1001@127.0.0.1\",\n"
            "            \"startTime\": 4102444800123,\n"
            "            \"status\": \"connected\"\n"
            "        }\n"
            "    ],\n"
            "    \"version\": 1\n"
            "}\n";
        QCOMPARE(CallHistory::toJson({r}), expected);
        // An empty list still spreads its brackets over two lines.
        QCOMPARE(CallHistory::toJson({}), QByteArray("{\n    \"records\": [\n    ],\n    \"version\": 1\n}\n"));

        QTemporaryDir dir;
        const QString path = dir.filePath("h.json");
        // The same bytes must reach the disk, so save may add nothing to what toJson returns.
        QVERIFY(CallHistory::save(path, {r}));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), expected);
    }

    void saveThenLoadRoundTrips()
    {
        QList<CallRecord> list;
        // One hundred records is exactly the cap, so none may be lost on the way, and the loop
        // gives both kinds of record from makeRecord.
        for (int i = 0; i < 100; ++i)
            list << makeRecord(i);
        QTemporaryDir dir;
        const QString path = dir.filePath("h.json");
        QVERIFY(CallHistory::save(path, list));
        QCOMPARE(CallHistory::load(path), list);
    }

    // A write that fails half way (here: the process may not grow files past 64 bytes) leaves
    // the previous file exactly as it was.
    void failedSaveKeepsOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("h.json");
        // The old file is written before the size limit is set, so this save has to succeed.
        QVERIFY(CallHistory::save(path, {}));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray before = f.readAll();
        f.close();

        // Twenty records take far more than 64 bytes, so the write is certain to hit the limit.
        QList<CallRecord> many;
        for (int i = 0; i < 20; ++i)
            many << makeRecord(i);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with EFBIG instead, which is the "File too large" expected below.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // Only the soft limit goes down. The hard limit stays, so the process may raise the soft
        // one again without privileges.
        small.rlim_cur = 64;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        // One error line with the reason.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(R"(^\[CallHistory\] the call history could not be saved to )"
                                                R"(".*/h\.json" : "File too large"$)"));
        // The result is kept and checked after the limit is restored. A failing QVERIFY returns at
        // once and would leave the 64-byte limit in force for all later tests.
        const bool ok = CallHistory::save(path, many);
        setrlimit(RLIMIT_FSIZE, &old);
        QVERIFY(!ok);

        // Opening by path again reads whatever file stands there now, even if the save had swapped
        // in another one.
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        // No stray temporary file is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"h.json"});
    }

    void saveIntoMissingDirectoryFails()
    {
        // Saving does not create parent directories. ignoreMessage is set up before the call and
        // also fails the test if the message never comes.
        QTemporaryDir dir;
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(R"(^\[CallHistory\] the call history could not be saved to .*/no/such/dir/h\.json)"));
        QVERIFY(!CallHistory::save(dir.filePath("no/such/dir/h.json"), {makeRecord(1)}));
    }

    // A file that could not be read is kept beside, byte for byte and private, before the first
    // save replaces it; later saves make no further copy.
    void unreadableFileIsKeptBeforeTheFirstSave_data()
    {
        QTest::addColumn<QByteArray>("file");
        QList<CallRecord> thirty;
        for (int i = 0; i < 30; ++i)
            thirty << makeRecord(i);
        // Half of a valid 30-record file ends in the middle of the list, as after an interrupted
        // write.
        const QByteArray full = CallHistory::toJson(thirty);
        QTest::newRow("truncated") << full.left(full.size() / 2);
        // In both nested rows the records key is a valid empty array, so the depth alone makes the
        // file unreadable. The outer object counts as one level: 128 brackets plus that object
        // make 129.
        QTest::newRow("nested 100000 levels deep")
            << QByteArray("{\"records\":[],\"x\":") + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
        QTest::newRow("nested 129 levels deep")
            << QByteArray("{\"records\":[],\"x\":") + QByteArray(128, '[') + QByteArray(128, ']') + "}";
        // The last two rows parse as JSON but have the wrong shape. They count as unreadable too,
        // so their content is kept as well.
        QTest::newRow("top-level array") << QByteArray("[{\"recordId\":\"a\"}]");
        QTest::newRow("records not an array") << QByteArray("{\"records\":{\"recordId\":\"a\"}}");
    }
    void unreadableFileIsKeptBeforeTheFirstSave()
    {
        QFETCH(QByteArray, file);
        QTemporaryDir dir;
        const QString path = dir.filePath("vorlane_call_history.json");
        writeBytes(path, file);
        // Loading warns but leaves the file in place; the copy is made by the first save.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not be read; it is kept beside"));
        QVERIFY(CallHistory::load(path).isEmpty());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not be read; its content is kept in"));
        QVERIFY(CallHistory::save(path, {makeRecord(7)}));
        // The first save left a readable file, so this one must find nothing to keep and give no
        // warning.
        QVERIFY(CallHistory::save(path, {makeRecord(8), makeRecord(7)}));
        const QStringList copies = QDir(dir.path()).entryList({"vorlane_call_history.json.bad-*"}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        // The suffix is a date and a time, eight digits and six, as in bad-20260101-000000.
        QVERIFY2(QRegularExpression(R"(^vorlane_call_history\.json\.bad-\d{8}-\d{6}$)").match(copies[0]).hasMatch(),
                 qPrintable(copies[0]));
        QFile copy(dir.filePath(copies[0]));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), file);
        // In Qt's permission flags the two low hex digits are group and others, so the mask proves
        // that the copy is readable by neither.
        QCOMPARE(copy.permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(CallHistory::load(path), (QList<CallRecord>{makeRecord(8), makeRecord(7)}));
    }

    // A file beyond the size bound is not read by a save either: it is renamed aside whole and
    // the new list written. A directory in place of the file fails the save and says so.
    void oversizedFileIsMovedAsideAndDirectoryFails()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("vorlane_call_history.json");
        {
            QFile f(path);  // sparse
            // One byte over the bound. Resizing leaves a hole, so the test needs no 16 MiB of real
            // disk space.
            QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(CallHistory::maxFileSize + 1));
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is larger than 16777216 bytes; it is not read"));
        QVERIFY(CallHistory::save(path, {makeRecord(3)}));
        const QStringList copies = QDir(dir.path()).entryList({"vorlane_call_history.json.bad-*"}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        // The full size of the kept file shows that it was moved whole, not cut at the bound.
        QCOMPARE(QFileInfo(dir.filePath(copies[0])).size(), CallHistory::maxFileSize + 1);
        QCOMPARE(CallHistory::load(path), QList<CallRecord>{makeRecord(3)});

        const QString blocked = dir.filePath("blocked.json");
        QVERIFY(QDir().mkdir(blocked));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("blocked.json"));
        // Starting from None proves that the save itself set the reason.
        SaveError error = SaveError::None;
        QVERIFY(!CallHistory::save(blocked, {makeRecord(4)}, &error));
        QCOMPARE(error, SaveError::NotAFile);
    }

    // Temporaries that a killed writer left are removed at the next save once they are stale;
    // a fresh one (a writer at work) and the kept copies stay.
    void staleTemporariesAreRemoved()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("vorlane_call_history.json");
        const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
        // Three leftovers: a stale temporary, a fresh one and a kept copy. The kept copy is made
        // as old as the stale temporary, so it must survive by its name and not by its age.
        for (const QString name : {"vorlane_call_history.json.AbC123", "vorlane_call_history.json.XyZ789",
                                   "vorlane_call_history.json.bad-20260101-000000"}) {
            QFile t(dir.filePath(name));
            QVERIFY(t.open(QIODevice::WriteOnly));
            t.write("{");
            // The buffered byte has to reach the file before its time is set; written at close, it
            // would move the modification time back to now.
            t.flush();
            if (!name.endsWith("XyZ789"))
                QVERIFY(t.setFileTime(old, QFileDevice::FileModificationTime));
            t.close();
        }
        QVERIFY(CallHistory::save(path, {makeRecord(1)}));
        // QDir sorts by name and ignores case by default, which puts "bad" ahead of "XyZ789".
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
                 (QStringList{"vorlane_call_history.json", "vorlane_call_history.json.bad-20260101-000000",
                              "vorlane_call_history.json.XyZ789"}));
    }

    // A new file is readable by the user only; a mode the user gave an existing file stays.
    void newFileIsPrivateAndExistingModesStay()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("vorlane_call_history.json");
        QVERIFY(CallHistory::save(path, {makeRecord(1)}));
        // Returns the permission bits without the file type, or 0 if stat fails, which matches
        // neither expected mode.
        auto mode = [&] {
            struct stat st {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
        };
        QCOMPARE(mode(), 0600u);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        QVERIFY(CallHistory::save(path, {makeRecord(2)}));
        // The save replaces the content but must carry the existing mode over, not reset it to
        // 0600.
        QCOMPARE(mode(), 0640u);
    }
};

// The moc output is included below because a Q_OBJECT class defined in a .cpp file needs its
// generated code in the same translation unit.
VORLANE_QTEST_MAIN(HistoryTest)
#include "test_app_history.moc"
