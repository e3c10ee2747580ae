#include "SettingsPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>

#include "DataDirectory.h"
#include "SipWorker.h"

namespace {

// These texts are also state: the click and hide handlers compare a button's text with them to
// tell an idle test from a running one. Buttons must therefore take their text from these
// constants.
const QString micTestText = QStringLiteral("测试麦克风");
const QString speakerTestText = QStringLiteral("测试扬声器");
const QString stopTestText = QStringLiteral("停止测试");

const char* const sectionStyle =
    "font-size:15px; font-weight:600; color:#e2e8f0; background:transparent;";
const char* const rowLabelStyle = "font-size:14px; color:#94a3b8; background:transparent;";
const char* const separatorStyle = "background:#334155;";

QLabel* styledLabel(const QString& text, const char* style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QLatin1String(style));
    return label;
}

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QLatin1String(separatorStyle));
    return line;
}

// The range is in percent, matching onAudioLevelsReady, which multiplies levels by 100.
// QProgressBar ignores a value outside its range and keeps the previous one.
QProgressBar* levelBar(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFixedHeight(8);
    return bar;
}

QSlider* volumeSlider(int value, QWidget* parent)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, 100);
    slider->setValue(value);
    return slider;
}

} // namespace

SettingsPage::SettingsPage(SipWorker* worker, QWidget* parent)
    : QWidget(parent), worker(worker)
{
    setProperty("cssClass", "page");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 24);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("系统设置"), this);
    title->setProperty("cssClass", "pageTitle");
    header->addWidget(title);
    header->addStretch();
    layout->addLayout(header);

    auto* card = new QFrame(this);
    card->setProperty("cssClass", "card");
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(20, 16, 20, 16);
    // Tight enough that every row keeps its full height at the window's minimum size.
    cardLayout->setSpacing(10);

    auto labelled = [card](const QString& text) {
        auto* row = new QHBoxLayout;
        row->addWidget(styledLabel(text, rowLabelStyle, card));
        return row;
    };
    auto buttonRow = [](QPushButton* button) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(button);
        row->addStretch();
        return row;
    };

    cardLayout->addWidget(styledLabel(QStringLiteral("音频设备"), sectionStyle, card));

    micCombo = new QComboBox(card);
    micCombo->setMinimumWidth(260);
    QHBoxLayout* row = labelled(QStringLiteral("麦克风"));
    row->addWidget(micCombo);
    row->addStretch();
    cardLayout->addLayout(row);

    micTestButton = new QPushButton(micTestText, card);
    cardLayout->addLayout(buttonRow(micTestButton));

    inputLevelBar = levelBar(card);
    row = labelled(QStringLiteral("输入电平"));
    row->addWidget(inputLevelBar, 1);
    cardLayout->addLayout(row);

    inputVolumeSlider = volumeSlider(50, card);
    row = labelled(QStringLiteral("输入音量"));
    row->addWidget(inputVolumeSlider, 1);
    cardLayout->addLayout(row);

    cardLayout->addWidget(separator(card));

    speakerCombo = new QComboBox(card);
    speakerCombo->setMinimumWidth(260);
    row = labelled(QStringLiteral("扬声器"));
    row->addWidget(speakerCombo);
    row->addStretch();
    cardLayout->addLayout(row);

    speakerTestButton = new QPushButton(speakerTestText, card);
    cardLayout->addLayout(buttonRow(speakerTestButton));

    outputLevelBar = levelBar(card);
    row = labelled(QStringLiteral("输出电平"));
    row->addWidget(outputLevelBar, 1);
    cardLayout->addLayout(row);

    outputVolumeSlider = volumeSlider(70, card);
    row = labelled(QStringLiteral("输出音量"));
    row->addWidget(outputVolumeSlider, 1);
    cardLayout->addLayout(row);

    cardLayout->addWidget(separator(card));
    cardLayout->addWidget(styledLabel(QStringLiteral("通话设置"), sectionStyle, card));

    autoAnswerCheck = new QCheckBox(card);
    row = labelled(QStringLiteral("自动接听"));
    row->addWidget(autoAnswerCheck);
    row->addStretch();
    cardLayout->addLayout(row);

    stunEdit = new QLineEdit(
        QStringLiteral("stun.l.google.com:19302,stun.miwifi.com,stun.qq.com"), card);
    stunEdit->setMinimumWidth(280);
    row = labelled(QStringLiteral("STUN 服务器"));
    row->addWidget(stunEdit, 1); // the row's width, so that the preset list shows whole

    cardLayout->addLayout(row);

    layout->addWidget(card);
    layout->addStretch();

    connect(worker, &SipWorker::audioDevicesReady, this,
            [this](const QStringList& micNames, const QStringList& speakerNames,
                   const QString& /*currentMic*/, const QString& /*currentSpeaker*/) {
                onAudioDevicesReady(micNames, speakerNames);
            });
    connect(worker, &SipWorker::audioConfigLoaded, this, &SettingsPage::onAudioConfigLoaded);
    connect(worker, &SipWorker::audioLevelsReady, this, &SettingsPage::onAudioLevelsReady);
    connect(worker, &SipWorker::micTestStateChanged, this, &SettingsPage::onMicTestStateChanged);
    connect(worker, &SipWorker::speakerTestStateChanged, this,
            &SettingsPage::onSpeakerTestStateChanged);
    connect(micCombo, &QComboBox::currentTextChanged, this, &SettingsPage::onMicDeviceChanged);
    connect(speakerCombo, &QComboBox::currentTextChanged, this,
            &SettingsPage::onSpeakerDeviceChanged);
    connect(inputVolumeSlider, &QSlider::valueChanged, this, &SettingsPage::onMicVolumeChanged);
    connect(outputVolumeSlider, &QSlider::valueChanged, this,
            &SettingsPage::onSpeakerVolumeChanged);
    connect(micTestButton, &QPushButton::clicked, this, &SettingsPage::onMicTestClicked);
    connect(speakerTestButton, &QPushButton::clicked, this, &SettingsPage::onSpeakerTestClicked);

    vuTimer = new QTimer(this);
    vuTimer->setInterval(100);
    connect(vuTimer, &QTimer::timeout, this, &SettingsPage::updateVULevels);
    saveTimer = new QTimer(this);
    saveTimer->setSingleShot(true);
    saveTimer->setInterval(300);
    connect(saveTimer, &QTimer::timeout, this, &SettingsPage::saveAudioConfig);
}

SettingsPage::~SettingsPage()
{
    // The temporary file object has no parent, so it must be deleted here for its file to go away.
    dropSpeakerTestFile();
}

void SettingsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The lists are requested first because onAudioConfigLoaded looks the stored names up in the
    // filled combo boxes.
    worker->enumerateAudioDevices();
    worker->loadAudioConfig();
}

void SettingsPage::hideEvent(QHideEvent* event)
{
    vuTimer->stop();
    // A start still on its way counts as running: it would begin after the page is gone.
    if (micTestButton->text() == stopTestText || micStartPending)
        worker->stopMicTest();
    if (speakerTestButton->text() == stopTestText || speakerStartPending) {
        worker->stopSpeakerTest();
        dropSpeakerTestFile();
    }
    // Cleared so that a click after the page is shown again is not taken for a repeat of a start
    // that was cancelled here.
    micStartPending = false;
    speakerStartPending = false;
    // Picking a device does not start saveTimer, so this call is what stores a device choice when
    // no volume change follows it. It also saves a volume whose delay has not yet run out.
    saveAudioConfig();
    inputLevelBar->setValue(0);
    outputLevelBar->setValue(0);
    QWidget::hideEvent(event);
}

void SettingsPage::fillDeviceCombos(const QStringList& micNames, const QStringList& speakerNames)
{
    // Without blocking, clear() and addItems() would emit currentTextChanged, and the worker would
    // be switched to an empty name and then to the first device in the list. The earlier blocking
    // state is restored rather than simply turned off.
    const bool micBlocked = micCombo->blockSignals(true);
    const bool speakerBlocked = speakerCombo->blockSignals(true);
    micCombo->clear();
    micCombo->addItems(micNames);
    speakerCombo->clear();
    speakerCombo->addItems(speakerNames);
    micCombo->blockSignals(micBlocked);
    speakerCombo->blockSignals(speakerBlocked);
}

void SettingsPage::onAudioDevicesReady(const QStringList& micNames,
                                       const QStringList& speakerNames)
{
    fillDeviceCombos(micNames, speakerNames);
}

// Applies the stored choice to both the controls and the worker. The worker is called explicitly
// because the controls emit nothing when the value is already current or the device is not in the
// list. An empty name leaves the selection and the worker's device alone.
void SettingsPage::onAudioConfigLoaded(const QString& mic, const QString& speaker, int micVol,
                                       int speakerVol)
{
    if (!mic.isEmpty()) {
        const int index = micCombo->findText(mic, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            micCombo->setCurrentIndex(index);
        worker->setCaptureDevice(mic);
    }
    if (!speaker.isEmpty()) {
        const int index = speakerCombo->findText(speaker, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            speakerCombo->setCurrentIndex(index);
        worker->setPlaybackDevice(speaker);
    }
    inputVolumeSlider->setValue(micVol);
    outputVolumeSlider->setValue(speakerVol);
    // Sliders hold percent and the worker takes a fraction: 50 becomes 0.5.
    worker->setCaptureLevel(micVol / 100.0f);
    worker->setPlaybackLevel(speakerVol / 100.0f);
}

void SettingsPage::onAudioLevelsReady(float txLevel, float rxLevel)
{
    // A meter moves only while its test runs or is starting; otherwise it rests at zero, also
    // for an answer to a poll sent before its test stopped.
    const bool micRunning = micStartPending || micTestButton->text() == stopTestText;
    const bool speakerRunning = speakerStartPending || speakerTestButton->text() == stopTestText;
    inputLevelBar->setValue(micRunning ? int(txLevel * 100) : 0);
    outputLevelBar->setValue(speakerRunning ? int(rxLevel * 100) : 0);
}

void SettingsPage::onMicTestStateChanged(bool running)
{
    micStartPending = false;
    micTestButton->setText(running ? stopTestText : micTestText);
    if (!running)
        inputLevelBar->setValue(0);
}

void SettingsPage::onSpeakerTestStateChanged(bool running)
{
    speakerStartPending = false;
    speakerTestButton->setText(running ? stopTestText : speakerTestText);
    if (!running)
        outputLevelBar->setValue(0);
}

void SettingsPage::onMicDeviceChanged(const QString& text)
{
    worker->setCaptureDevice(text);
}

void SettingsPage::onSpeakerDeviceChanged(const QString& text)
{
    worker->setPlaybackDevice(text);
}

void SettingsPage::onMicVolumeChanged(int value)
{
    // The level is applied at each step so the change is heard at once; only the saving waits for
    // saveTimer.
    worker->setCaptureLevel(value / 100.0f);
    saveTimer->start();
}

void SettingsPage::onSpeakerVolumeChanged(int value)
{
    worker->setPlaybackLevel(value / 100.0f);
    saveTimer->start();
}

void SettingsPage::onMicTestClicked()
{
    // The button's text changes only when the worker reports the test's state.
    if (micTestButton->text() == micTestText) {
        // Until the worker answers, the button still shows the idle text, so a second click would
        // otherwise send another start.
        if (micStartPending)
            return;
        micStartPending = true;
        worker->startMicTest();
        vuTimer->start();
    } else {
        worker->stopMicTest();
        vuTimer->stop();
        inputLevelBar->setValue(0);
    }
}

void SettingsPage::onSpeakerTestClicked()
{
    if (speakerTestButton->text() == speakerTestText) {
        // The copy of a start still on its way is the one about to play.
        if (speakerStartPending)
            return;
        speakerStartPending = true;
        dropSpeakerTestFile();
        // The player needs a file on disk, so the embedded sound is copied out first.
        auto* copy = newSoundCopy(QStringLiteral(":/test.wav"), QStringLiteral("speaker_test_"));
        speakerTestFile = copy;
        worker->startSpeakerTest(speakerTestFile->fileName());
        vuTimer->start();
    } else {
        worker->stopSpeakerTest();
        vuTimer->stop();
        outputLevelBar->setValue(0);
        dropSpeakerTestFile();
    }
}

// Only asks; the values come back through audioLevelsReady to onAudioLevelsReady.
void SettingsPage::updateVULevels()
{
    worker->requestAudioLevels();
}

void SettingsPage::saveAudioConfig()
{
    // Reads all four values from the controls at the moment of saving, so one call covers several
    // earlier changes.
    worker->saveAudioConfig(micCombo->currentText(), speakerCombo->currentText(),
                            inputVolumeSlider->value(), outputVolumeSlider->value());
}

void SettingsPage::dropSpeakerTestFile()
{
    // Deleting a null pointer does nothing, and resetting it makes repeated calls harmless.
    delete speakerTestFile;  // removes its file
    speakerTestFile = nullptr;
}
