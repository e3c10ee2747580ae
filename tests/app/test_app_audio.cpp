// The worker's audio tasks and the ringtone with the real SIP core and sound-device helper:
// on the null sound device, or (argument "pulse") on a private PulseAudio server with real
// devices. The player table, the ringtone's temporary copy, device lists, settings round trip.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

#include "DataDirectory.h"
#include "PulseServer.h"
#include "SoundServerGate.h"
#include "QtTestEnv.h"
#include "SipWorker.h"
#include "WorkerRecorder.h"

namespace {

bool g_pulse = false;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The copies in the program's private temporary directory.
QStringList ringtoneCopies()
{
    return QDir(privateTempDir()).entryList({"ringtone_*.wav"}, QDir::Files);
}

} // namespace

class AudioTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SipWorker> worker;
    std::unique_ptr<WorkerRecorder> rec;
    QString testWav;

    // Stops whatever plays and forgets the events so far.
    void reset()
    {
        worker->stopRingtone();
        worker->stopSpeakerTest();
        worker->stopMicTest();
        QVERIFY(rec->sync());
        rec->events.clear();
        WorkerRecorder::takeLog();
    }
    // Whether the player is busy, seen from outside: a speaker test start is refused while
    // anything plays. Leaves the player as it found it.
    bool playerBusy()
    {
        const int before = rec->count("speakerTestStateChanged");
        worker->startSpeakerTest(testWav);
        if (!rec->waitFor("speakerTestStateChanged", before + 1))
            return false;
        const bool busy = rec->events.last() == "speakerTestStateChanged false";
        if (!busy) {
            worker->stopSpeakerTest();
            rec->waitFor("speakerTestStateChanged", before + 2);
        }
        return busy;
    }

private slots:
    void initTestCase()
    {
        WorkerRecorder::captureLog();
        dir = std::make_unique<QTemporaryDir>();
        // The speaker test plays a file, as the settings page's copy of ":/test.wav" does.
        testWav = dir->filePath("test.wav");
        QFile::copy(":/test.wav", testWav);
        worker = std::make_unique<SipWorker>(dir->filePath("vorlane_accounts.json"));
        rec = std::make_unique<WorkerRecorder>(worker.get());
        worker->start();
        QVERIFY(rec->sync(30000));
    }

    void init() { reset(); }

    void listsDevices()
    {
        worker->enumerateAudioDevices();
        QVERIFY(rec->waitFor("audioDevicesReady"));
        const QString e = rec->events.last();
        QVERIFY2(e.endsWith("[] []"), qPrintable(e)); // current names are always empty
        if (g_pulse) {
            // The server's sources are the microphones, its sinks the speakers, each list
            // with the default first.
            QVERIFY2(e.startsWith("audioDevicesReady ["), qPrintable(e));
            const QRegularExpression both(R"(^audioDevicesReady \[([^\]]*)\] \[([^\]]*)\])");
            const auto m = both.match(e);
            QVERIFY(m.hasMatch());
            const QStringList mics = m.captured(1).split('|'), speakers = m.captured(2).split('|');
            const QString mic = QString("Monitor of ") + vorlane::test::PulseServer::kMicFeedName;
            const QString speaker = vorlane::test::PulseServer::kSpeakerName;
            QVERIFY2(!mics.isEmpty() && mics.first() == mic, qPrintable(e));
            QVERIFY2(!speakers.isEmpty() && speakers.first() == speaker, qPrintable(e));
            QVERIFY2(!mics.contains(speaker) && !speakers.contains(mic), qPrintable(e));
            worker->setCaptureDevice(mic);
            worker->setPlaybackDevice(speaker);
        } else {
            QCOMPARE(e, QString("audioDevicesReady [] [] [] []"));
        }
        // A name that no device has changes nothing and reports nothing.
        worker->setCaptureDevice(QString::fromUtf8("不存在的麦克风"));
        worker->setPlaybackDevice(QString::fromUtf8("不存在的扬声器"));
        worker->setCaptureLevel(0.5f);
        worker->setPlaybackLevel(0.7f);
        QVERIFY(rec->sync());
        QCOMPARE(rec->events.size(), 2); // audioDevicesReady and the sync answer
    }

    void levels()
    {
        worker->requestAudioLevels();
        QVERIFY(rec->waitFor("audioLevelsReady"));
        const QStringList p = rec->events.last().split(' ');
        QCOMPARE(p.size(), 3);
        for (int i : {1, 2})
            QVERIFY(p[i].toFloat() >= 0.0f && p[i].toFloat() <= 1.0f);
    }

    void settingsRoundTrip()
    {
        worker->loadAudioConfig();
        QVERIFY(rec->waitFor("audioConfigLoaded"));
        QCOMPARE(rec->events.last(), QString("audioConfigLoaded [] [] 50 70"));
        const QString mic = QString::fromUtf8("麦克风 (USB 音频设备)");
        const QString speaker = QString::fromUtf8("扬声器 — Realtek® 高清晰音频");
        worker->saveAudioConfig(mic, speaker, 33, 88);
        worker->loadAudioConfig();
        QVERIFY(rec->waitFor("audioConfigLoaded", 2));
        QCOMPARE(rec->events.last(), QString("audioConfigLoaded [%1] [%2] 33 88").arg(mic, speaker));
        // Stored as UTF-8 text in the settings file.
        QVERIFY(readAll(dir->filePath("vorlane_accounts.json")).contains(mic.toUtf8()));
    }

    void micTest()
    {
        worker->startMicTest();
        worker->startMicTest(); // already running: refused, the loopback stays on
        worker->stopMicTest();
        worker->stopMicTest(); // nothing running: still reports false
        QVERIFY(rec->waitFor("micTestStateChanged", 4));
        QCOMPARE(rec->events.mid(0, 4), (QStringList{"micTestStateChanged true", "micTestStateChanged false",
                                                     "micTestStateChanged false", "micTestStateChanged false"}));
        const QStringList log = WorkerRecorder::takeLog();
        QVERIFY(log.contains("[Audio] startMicTest: OK"));
        QVERIFY(log.contains("[Audio] startMicTest: FAILED"));
    }

    // Each row: what plays first, then the action; what is heard after and the signals.
    void player_data()
    {
        QTest::addColumn<QString>("first");   // "", "ring" or "test"
        QTest::addColumn<QString>("action");  // startRingtone, stopRingtone, startSpeakerTest, stopSpeakerTest
        QTest::addColumn<bool>("busyAfter");
        QTest::addColumn<QStringList>("emitted");
        QTest::newRow("idle, ring") << "" << "startRingtone" << true << QStringList{};
        QTest::newRow("idle, stop ring") << "" << "stopRingtone" << false << QStringList{};
        QTest::newRow("idle, test") << "" << "startSpeakerTest" << true
                                    << QStringList{"speakerTestStateChanged true"};
        QTest::newRow("idle, stop test") << "" << "stopSpeakerTest" << false
                                         << QStringList{"speakerTestStateChanged false"};
        QTest::newRow("ringing, ring again") << "ring" << "startRingtone" << true << QStringList{};
        QTest::newRow("ringing, stop ring") << "ring" << "stopRingtone" << false << QStringList{};
        QTest::newRow("ringing, test refused") << "ring" << "startSpeakerTest" << true
                                               << QStringList{"speakerTestStateChanged false"};
        QTest::newRow("ringing, stop test ends ring") << "ring" << "stopSpeakerTest" << false
                                                      << QStringList{"speakerTestStateChanged false"};
        QTest::newRow("testing, no ring") << "test" << "startRingtone" << true << QStringList{};
        QTest::newRow("testing, stop ring ends test silently") << "test" << "stopRingtone" << false
                                                               << QStringList{};
        QTest::newRow("testing, test refused") << "test" << "startSpeakerTest" << true
                                               << QStringList{"speakerTestStateChanged false"};
        QTest::newRow("testing, stop test") << "test" << "stopSpeakerTest" << false
                                            << QStringList{"speakerTestStateChanged false"};
    }
    void player()
    {
        QFETCH(QString, first);
        QFETCH(QString, action);
        QFETCH(bool, busyAfter);
        QFETCH(QStringList, emitted);
        if (first == "ring")
            worker->startRingtone();
        else if (first == "test")
            worker->startSpeakerTest(testWav);
        QVERIFY(rec->sync());
        rec->events.clear();
        WorkerRecorder::takeLog();

        if (action == "startRingtone")
            worker->startRingtone();
        else if (action == "stopRingtone")
            worker->stopRingtone();
        else if (action == "startSpeakerTest")
            worker->startSpeakerTest(testWav);
        else
            worker->stopSpeakerTest();
        QVERIFY(rec->sync());
        QStringList got = rec->events;
        got.removeAll("callHistoryReady 0");
        QCOMPARE(got, emitted);
        if (action == "startSpeakerTest") {
            const QString word = emitted.first().endsWith("true") ? "OK" : "FAILED";
            QVERIFY(WorkerRecorder::takeLog().contains(
                QString("[Audio] startSpeakerTest: %1 \"%2\"").arg(word, testWav)));
        }
        QCOMPARE(playerBusy(), busyAfter);
    }

    void twoRingtonesOneStop()
    {
        worker->startRingtone();
        worker->startRingtone();
        worker->stopRingtone();
        QVERIFY(rec->sync());
        QVERIFY(!playerBusy());
    }

    void speakerTestOfMissingFile()
    {
        worker->startSpeakerTest(dir->filePath("missing.wav"));
        QVERIFY(rec->waitFor("speakerTestStateChanged"));
        QCOMPARE(rec->events.last(), QString("speakerTestStateChanged false"));
        QVERIFY(WorkerRecorder::takeLog().contains(
            QString("[Audio] startSpeakerTest: FAILED \"%1\"").arg(dir->filePath("missing.wav"))));
    }

    // One temporary copy of the ringtone per run, identical to the resource, in the program's
    // private temporary directory (0700); it goes when the worker shuts down (with a ringtone
    // playing).
    void ringtoneCopyLifecycle()
    {
        worker->startRingtone();
        worker->stopRingtone();
        worker->startRingtone();
        QVERIFY(rec->sync());
        const QStringList copies = ringtoneCopies();
        QCOMPARE(copies.size(), 1);
        QVERIFY(QRegularExpression(R"(^ringtone_\w{6}\.wav$)").match(copies[0]).hasMatch());
        QCOMPARE(readAll(QDir(privateTempDir()).filePath(copies[0])), readAll(":/ring.wav"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(privateTempDir()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0700u);

        // Closing while the ringtone and a microphone test run: the destructor returns.
        worker->startMicTest();
        QVERIFY(rec->sync());
        rec.reset();
        worker.reset();
        QVERIFY(ringtoneCopies().isEmpty());
    }
};

int main(int argc, char** argv)
{
    vorlane_test::setupEnvironment();
    // "pulse" as the first argument: run on a private PulseAudio server.
    std::unique_ptr<vorlane::test::PulseServer> pulse;
    if (argc > 1 && QByteArray(argv[1]) == "pulse") {
        for (int i = 1; i + 1 < argc; ++i)
            argv[i] = argv[i + 1];
        --argc;
        if (const int rc = vorlane::test::soundServerGateExitCode(); rc >= 0)
            return rc;
        pulse = std::make_unique<vorlane::test::PulseServer>();
        if (!pulse->ok()) {
            std::fprintf(stderr, "PulseAudio did not start: %s\n", pulse->error().c_str());
            return 1;
        }
        g_pulse = true;
    } else {
        vorlane::test::PulseServer::disableForProcess();
    }
    QApplication app(argc, argv);
    AudioTest tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "test_app_audio.moc"
