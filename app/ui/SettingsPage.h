// The settings page: microphone and speaker choice, volumes, level meters and the two audio
// tests, plus two call settings that are shown only.
#pragma once

#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QTemporaryFile;
class QTimer;
class SipWorker;

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    SettingsPage(SipWorker* worker, QWidget* parent);
    ~SettingsPage() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void onMicTestClicked();
    void onSpeakerTestClicked();
    void updateVULevels();

private:
    void fillDeviceCombos(const QStringList& micNames, const QStringList& speakerNames);
    void saveAudioConfig();
    void onAudioDevicesReady(const QStringList& micNames, const QStringList& speakerNames);
    void onAudioConfigLoaded(const QString& mic, const QString& speaker, int micVol,
                             int speakerVol);
    void onAudioLevelsReady(float txLevel, float rxLevel);
    void onMicTestStateChanged(bool running);
    void onSpeakerTestStateChanged(bool running);
    void onMicDeviceChanged(const QString& text);
    void onSpeakerDeviceChanged(const QString& text);
    void onMicVolumeChanged(int value);
    void onSpeakerVolumeChanged(int value);
    void dropSpeakerTestFile();

    SipWorker* worker = nullptr;
    QComboBox* micCombo = nullptr;
    QPushButton* micTestButton = nullptr;
    QProgressBar* inputLevelBar = nullptr;
    QSlider* inputVolumeSlider = nullptr;
    QComboBox* speakerCombo = nullptr;
    QPushButton* speakerTestButton = nullptr;
    QProgressBar* outputLevelBar = nullptr;
    QSlider* outputVolumeSlider = nullptr;
    QTimer* vuTimer = nullptr;
    QTimer* saveTimer = nullptr;
    QCheckBox* autoAnswerCheck = nullptr;
    QLineEdit* stunEdit = nullptr;
    QTemporaryFile* speakerTestFile = nullptr;
    // A start sent and not yet answered. A second start would be refused by the core while
    // the first test runs, and its "not running" answer would leave the button wrong.
    bool micStartPending = false;
    bool speakerStartPending = false;
};
