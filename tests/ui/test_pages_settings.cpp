// The settings page over the real worker and SIP core, on a private PulseAudio server: device
// lists, device choice and volumes saved through the core, the two tests and their meters.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "DataDirectory.h"
#include "QtTestEnv.h"
#include "PulseServer.h"
#include "SoundServerGate.h"
#include "SettingsPage.h"
#include "SipWorker.h"
#include "WorkerBarrier.h"

namespace {

const QString micStart = QStringLiteral("测试麦克风");
const QString speakerStart = QStringLiteral("测试扬声器");
const QString stopText = QStringLiteral("停止测试");

QStringList comboItems(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

QStringList speakerCopies()
{
    return QDir(privateTempDir()).entryList({QStringLiteral("speaker_test_*.wav")}, QDir::Files);
}

} // namespace

class SettingsPageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void showListsDevicesWithoutSaving();
    void chosenDevicesReachTheCoreAndComeBack();
    void sliderSendsLevelAndSavesOnce();
    void micTestFollowsStateSignals();
    void speakerTestMovesMetersAndCleansUp();
    void hidingStopsTestsAndSaves();
    void destroyingThePageRemovesTheCopy();

private:
    QJsonObject audioInFile() const;
    void makePage();
    void showAndWaitForLoad();

    std::unique_ptr<vorlane::test::PulseServer> pulse;
    QString configPath;
    SipWorker* worker = nullptr;
    SettingsPage* page = nullptr;
    QComboBox* micCombo = nullptr;
    QComboBox* speakerCombo = nullptr;
    QPushButton* micTest = nullptr;
    QPushButton* speakerTest = nullptr;
    QProgressBar* inputBar = nullptr;
    QProgressBar* outputBar = nullptr;
    QSlider* inputSlider = nullptr;
    QSlider* outputSlider = nullptr;
    QTimer* saveTimer = nullptr;
    QTimer* vuTimer = nullptr;
};

QJsonObject SettingsPageTest::audioInFile() const
{
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("audio").toObject();
}

void SettingsPageTest::initTestCase()
{
    VORLANE_QTEST_NEED_SOUND_SERVER();
    // The sound server must be up before the core starts the sound system.
    pulse = std::make_unique<vorlane::test::PulseServer>();
    QVERIFY2(pulse->ok(), pulse->error().c_str());

    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(QDir().mkpath(dataDir));
    configPath = dataDir + "/vorlane_accounts.json";
    worker = new SipWorker(configPath);
    worker->start();
}

void SettingsPageTest::cleanupTestCase()
{
    delete page;
    page = nullptr;
    delete worker;
    worker = nullptr;
    pulse.reset();
}

void SettingsPageTest::makePage()
{
    page = new SettingsPage(worker, nullptr);
    const QList<QComboBox*> combos = page->findChildren<QComboBox*>();
    QCOMPARE(combos.size(), 2);
    micCombo = combos[0];
    speakerCombo = combos[1];
    micTest = speakerTest = nullptr;
    for (QPushButton* b : page->findChildren<QPushButton*>()) {
        if (b->text() == micStart)
            micTest = b;
        else if (b->text() == speakerStart)
            speakerTest = b;
    }
    QVERIFY(micTest && speakerTest);
    const QList<QProgressBar*> bars = page->findChildren<QProgressBar*>();
    const QList<QSlider*> sliders = page->findChildren<QSlider*>();
    QCOMPARE(bars.size(), 2);
    QCOMPARE(sliders.size(), 2);
    inputBar = bars[0];
    outputBar = bars[1];
    inputSlider = sliders[0];
    outputSlider = sliders[1];
    saveTimer = vuTimer = nullptr;
    for (QTimer* t : page->findChildren<QTimer*>()) {
        if (t->interval() == 300 && t->isSingleShot())
            saveTimer = t;
        else if (t->interval() == 100 && !t->isSingleShot())
            vuTimer = t;
    }
    QVERIFY(saveTimer && vuTimer);
}

// Shows the page and returns once it has applied the saved settings: this receiver is
// connected after the page's own, so it hears of the load after the page.
void SettingsPageTest::showAndWaitForLoad()
{
    bool applied = false;
    QMetaObject::Connection c = connect(worker, &SipWorker::audioConfigLoaded, this,
                                        [&applied] { applied = true; });
    page->show();
    QTRY_VERIFY(applied);
    disconnect(c);
}

void SettingsPageTest::init()
{
    makePage();
}

void SettingsPageTest::cleanup()
{
    delete page;
    page = nullptr;
    // Let the worker finish the stops and saves the page sent on its way out: it runs its tasks
    // in order, so the answer to a request queued after them means they are done.
    QSignalSpy drained(worker, &SipWorker::callHistoryReady);
    worker->requestCallHistory();
    QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, 10000);
}

void SettingsPageTest::showListsDevicesWithoutSaving()
{
    QVERIFY(!QFile::exists(configPath));
    QCOMPARE(inputSlider->value(), 50);
    QCOMPARE(outputSlider->value(), 70);
    QCOMPARE(micTest->text(), micStart);
    QCOMPARE(speakerTest->text(), speakerStart);

    QSignalSpy devices(worker, &SipWorker::audioDevicesReady);
    QSignalSpy loaded(worker, &SipWorker::audioConfigLoaded);
    QSignalSpy saved(saveTimer, &QTimer::timeout);
    page->show();
    QTRY_COMPARE(loaded.count(), 1);
    QCOMPARE(devices.count(), 1);

    // The combos hold the core's lists, in its order.
    const QStringList mics = devices.at(0).at(0).toStringList();
    const QStringList speakers = devices.at(0).at(1).toStringList();
    QVERIFY2(!mics.isEmpty() && !speakers.isEmpty(), "the PulseAudio server shows no devices");
    QTRY_COMPARE(comboItems(micCombo), mics);
    QTRY_COMPARE(comboItems(speakerCombo), speakers);
    QCOMPARE(micCombo->currentIndex(), 0);
    QCOMPARE(speakerCombo->currentIndex(), 0);

    // No saved settings: defaults 50 and 70, so nothing moves and nothing is saved.
    QCOMPARE(loaded.at(0).at(2).toInt(), 50);
    QCOMPARE(loaded.at(0).at(3).toInt(), 70);
    QVERIFY(workerBarrier(*worker));
    QVERIFY(!saveTimer->isActive());
    QCOMPARE(saved.count(), 0);
    QVERIFY(!QFile::exists(configPath));
}

void SettingsPageTest::chosenDevicesReachTheCoreAndComeBack()
{
    showAndWaitForLoad();
    QVERIFY(micCombo->count() > 0 && speakerCombo->count() > 0);
    const int mic = micCombo->count() - 1;
    const int speaker = speakerCombo->count() - 1;
    micCombo->setCurrentIndex(mic);
    speakerCombo->setCurrentIndex(speaker);
    const QString micName = micCombo->currentText();
    const QString speakerName = speakerCombo->currentText();

    // A choice alone is not saved; hiding saves at once.
    page->hide();
    QTRY_COMPARE(audioInFile().value("microphone").toString(), micName);
    QCOMPARE(audioInFile().value("speaker").toString(), speakerName);

    // A fresh page picks the saved devices again from what the core reads back.
    delete page;
    makePage();
    showAndWaitForLoad();
    QCOMPARE(micCombo->currentText(), micName);
    QCOMPARE(speakerCombo->currentText(), speakerName);
    QCOMPARE(micCombo->currentIndex(), mic);
    QCOMPARE(speakerCombo->currentIndex(), speaker);
}

void SettingsPageTest::sliderSendsLevelAndSavesOnce()
{
    showAndWaitForLoad();
    QTRY_VERIFY(!saveTimer->isActive());

    QSignalSpy saves(saveTimer, &QTimer::timeout);
    for (int v : {40, 35, 30, 25, 20})
        inputSlider->setValue(v);
    outputSlider->setValue(90);
    // Each move restarted the delay: not saved yet.
    QVERIFY(saveTimer->isActive());
    QCOMPARE(saves.count(), 0);
    QTRY_COMPARE(saves.count(), 1);
    QTRY_COMPARE(audioInFile().value("micVolume").toInt(), 20);
    QCOMPARE(audioInFile().value("speakerVolume").toInt(), 90);
    QVERIFY(!saveTimer->isActive()); // nothing more to come
    QCOMPARE(saves.count(), 1);

    // The saved volumes come back on the next show.
    page->hide();
    inputSlider->setValue(50);
    outputSlider->setValue(70);
    showAndWaitForLoad();
    QCOMPARE(inputSlider->value(), 20);
    QCOMPARE(outputSlider->value(), 90);
}

void SettingsPageTest::micTestFollowsStateSignals()
{
    QVERIFY(pulse->startTone(440, 0.8, 20));
    showAndWaitForLoad();
    micCombo->setCurrentIndex(0);  // the default source, which the tone is fed into

    QSignalSpy state(worker, &SipWorker::micTestStateChanged);
    micTest->click();
    // The click alone changes nothing on the button; the worker's answer does. A second
    // click meanwhile sends no second start.
    QCOMPARE(micTest->text(), micStart);
    micTest->click();
    QVERIFY(vuTimer->isActive());
    QTRY_COMPARE(state.count(), 1);
    QVERIFY2(state.at(0).at(0).toBool(), "the microphone test did not start");
    // The spy counts on the worker's thread; the page hears of it through its queue.
    QTRY_COMPARE(micTest->text(), stopText);
    // The tone fed into the capture side shows on the input meter.
    QTRY_VERIFY_WITH_TIMEOUT(inputBar->value() > 0, 8000);
    QCOMPARE(state.count(), 1);

    // A poll just before the stop is answered after it: the meter still falls to zero and
    // stays there.
    worker->requestAudioLevels();
    micTest->click();
    QVERIFY(!vuTimer->isActive());
    QCOMPARE(inputBar->value(), 0);
    QTRY_COMPARE(state.count(), 2);
    QVERIFY(!state.at(1).at(0).toBool());
    QTRY_COMPARE(micTest->text(), micStart);
    QVERIFY(workerBarrier(*worker));
    QCOMPARE(inputBar->value(), 0);
    pulse->stopTone();
}

void SettingsPageTest::speakerTestMovesMetersAndCleansUp()
{
    showAndWaitForLoad();
    QVERIFY(speakerCopies().isEmpty());

    QSignalSpy state(worker, &SipWorker::speakerTestStateChanged);
    speakerTest->click();
    QCOMPARE(speakerTest->text(), speakerStart);
    const QStringList first = speakerCopies();
    QCOMPARE(first.size(), 1);
    QTRY_COMPARE(state.count(), 1);
    QVERIFY2(state.at(0).at(0).toBool(), "the speaker test did not start");
    QTRY_COMPARE(speakerTest->text(), stopText);
    // The copy is the embedded sound, whole.
    QFile resource(":/test.wav");
    QVERIFY(resource.open(QIODevice::ReadOnly));
    QFile copy(QDir(privateTempDir()).filePath(first[0]));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), resource.readAll());
    QTRY_VERIFY_WITH_TIMEOUT(outputBar->value() > 0, 8000);

    speakerTest->click();
    QCOMPARE(outputBar->value(), 0);
    QVERIFY(speakerCopies().isEmpty());
    QTRY_COMPARE(state.count(), 2);
    QVERIFY(!state.at(1).at(0).toBool());
    QTRY_COMPARE(speakerTest->text(), speakerStart);

    // A second click before the first start is answered sends nothing: the core would refuse
    // a second start while the first plays, and the button would then read "not running".
    QSignalSpy logged(worker, &SipWorker::speakerTestStateChanged);
    speakerTest->click();
    const QStringList a = speakerCopies();
    speakerTest->click();
    QCOMPARE(speakerCopies(), a);
    QTRY_COMPARE(speakerTest->text(), stopText);
    QVERIFY(workerBarrier(*worker));
    QCOMPARE(logged.count(), 1);
    QVERIFY(logged.at(0).at(0).toBool());
    QCOMPARE(speakerTest->text(), stopText);
    speakerTest->click();
    QTRY_COMPARE(speakerTest->text(), speakerStart);
    QVERIFY(speakerCopies().isEmpty());
}

void SettingsPageTest::hidingStopsTestsAndSaves()
{
    showAndWaitForLoad();
    QTRY_VERIFY(!saveTimer->isActive());
    micCombo->setCurrentIndex(0);
    speakerCombo->setCurrentIndex(0);

    micTest->click();
    speakerTest->click();
    QTRY_COMPARE(micTest->text(), stopText);
    QTRY_COMPARE(speakerTest->text(), stopText);
    QTRY_VERIFY_WITH_TIMEOUT(outputBar->value() > 0, 8000);

    page->hide();
    QVERIFY(!vuTimer->isActive());
    QCOMPARE(inputBar->value(), 0);
    QCOMPARE(outputBar->value(), 0);
    QVERIFY(speakerCopies().isEmpty());
    QTRY_COMPARE(micTest->text(), micStart);
    QTRY_COMPARE(speakerTest->text(), speakerStart);
    QTRY_COMPARE(audioInFile().value("microphone").toString(), micCombo->itemText(0));
    QTRY_COMPARE(audioInFile().value("speaker").toString(), speakerCombo->itemText(0));

    // Hidden while a start is still on its way: that test is stopped too.
    showAndWaitForLoad();
    QSignalSpy state(worker, &SipWorker::speakerTestStateChanged);
    speakerTest->click();
    page->hide();
    // The start may already find its copy gone; either way the last word is "stopped".
    QTRY_COMPARE(state.count(), 2);
    QVERIFY(!state.at(1).at(0).toBool());
    QTRY_COMPARE(speakerTest->text(), speakerStart);
    QVERIFY(speakerCopies().isEmpty());
}

void SettingsPageTest::destroyingThePageRemovesTheCopy()
{
    showAndWaitForLoad();
    speakerTest->click();
    QCOMPARE(speakerCopies().size(), 1);
    QTRY_COMPARE(speakerTest->text(), stopText);
    worker->stopSpeakerTest();
    delete page;
    page = nullptr;
    QVERIFY(speakerCopies().isEmpty());
}

VORLANE_QTEST_MAIN(SettingsPageTest)
#include "test_pages_settings.moc"
