// SipWorker's audio slots: device list and choice, levels, the two tests, the audio settings
// and the ringtone. Device names cross to the core in the local 8-bit code page; names stored
// in the settings file and all paths cross as UTF-8.
#include "SipWorker.h"

#include <QTemporaryFile>
#include <QtDebug>

#include <cerrno>
#include <cstring>

#include "AudioDeviceHelper.h"
#include "DataDirectory.h"

namespace {

// The temporary copy of ":/ring.wav", made by the first ringtone task; worker thread only.
QTemporaryFile* ringtoneFile = nullptr;

// Handles names padded with zeros: eight bytes holding "Mic" and five zeros give strlen 3 and the
// name "Mic", where fromStdString would keep all eight.
QString deviceName(const std::string& name)
{
    // The name ends at its first zero byte.
    return QString::fromLocal8Bit(name.c_str(), static_cast<qsizetype>(std::strlen(name.c_str())));
}

// Reverses deviceName, so a name picked from the listed devices goes back to the core in the
// encoding it was read in.
std::string localName(const QString& name)
{
    return name.toLocal8Bit().toStdString();
}

} // namespace

void SipWorker::enumerateAudioDevices()
{
    post([this] {
        if (!audioHelper_)
            return;
        QStringList mics;
        QStringList speakers;
        // A device with 2 inputs and 2 outputs enters both lists, one with 0 inputs and 2 outputs
        // only the speakers, and one with neither is left out.
        for (const AudioDeviceEntry& e : audioHelper_->listDevices()) {
            const QString name = deviceName(e.name);
            if (e.inputCount > 0)
                mics.append(name);
            if (e.outputCount > 0)
                speakers.append(name);
        }
        emit audioDevicesReady(mics, speakers, QString(), QString());
    });
}

void SipWorker::setCaptureDevice(QString name)
{
    post([this, name] {
        if (audioHelper_)
            audioHelper_->setCaptureDevice(localName(name));
    });
}

void SipWorker::setPlaybackDevice(QString name)
{
    post([this, name] {
        if (audioHelper_)
            audioHelper_->setPlaybackDevice(localName(name));
    });
}

void SipWorker::setCaptureLevel(float level)
{
    post([this, level] {
        if (audioHelper_)
            audioHelper_->setCaptureLevel(level);
    });
}

void SipWorker::setPlaybackLevel(float level)
{
    post([this, level] {
        if (audioHelper_)
            audioHelper_->setPlaybackLevel(level);
    });
}

void SipWorker::requestAudioLevels()
{
    post([this] {
        if (!audioHelper_)
            return;
        // Both levels are read in one task, so the pair belongs to nearly the same moment.
        const float tx = audioHelper_->getMicLevel();
        const float rx = audioHelper_->getSpeakerLevel();
        emit audioLevelsReady(tx, rx);
    });
}

// A failed start is answered with false, so a receiver can reset its state. Without a helper there
// is a log line but no signal.
void SipWorker::startMicTest()
{
    post([this] {
        if (!audioHelper_) {
            qDebug() << "[Audio] startMicTest: audioHelper_ is null";
            return;
        }
        const bool ok = audioHelper_->startMicTest();
        qDebug() << "[Audio] startMicTest:" << (ok ? "OK" : "FAILED");
        emit micTestStateChanged(ok);
    });
}

void SipWorker::stopMicTest()
{
    post([this] {
        if (!audioHelper_)
            return;
        audioHelper_->stopMicTest();
        // Sent even when no test was running, so receivers must accept a repeated false.
        emit micTestStateChanged(false);
    });
}

void SipWorker::startSpeakerTest(QString wavPath)
{
    post([this, wavPath] {
        if (!audioHelper_) {
            qDebug() << "[Audio] startSpeakerTest: audioHelper_ is null";
            return;
        }
        const bool ok = audioHelper_->startSpeakerTest(wavPath.toStdString());
        qDebug() << "[Audio] startSpeakerTest:" << (ok ? "OK" : "FAILED") << wavPath;
        emit speakerTestStateChanged(ok);
    });
}

void SipWorker::stopSpeakerTest()
{
    post([this] {
        if (!audioHelper_)
            return;
        audioHelper_->stopSpeakerTest();
        emit speakerTestStateChanged(false);
    });
}

void SipWorker::loadAudioConfig()
{
    post([this] {
        if (!audioHelper_)
            return;
        // Names in the settings are UTF-8, so they are decoded with fromStdString and not with
        // deviceName. The path is the one the service is initialised with.
        const AudioConfig c = audioHelper_->loadAudioConfig(configPath.toStdString());
        emit audioConfigLoaded(QString::fromStdString(c.microphone),
                               QString::fromStdString(c.speaker), c.micVolume, c.speakerVolume);
    });
}

void SipWorker::saveAudioConfig(QString mic, QString speaker, int micVol, int speakerVol)
{
    post([this, mic, speaker, micVol, speakerVol] {
        if (!audioHelper_)
            return;
        AudioConfig c;
        c.microphone = mic.toStdString();
        c.speaker = speaker.toStdString();
        c.micVolume = micVol;
        c.speakerVolume = speakerVol;
        const std::string path = configPath.toStdString();
        if (!audioHelper_->saveAudioConfig(path, c))
            emit saveFailed(SavedFile::AudioSettings, saveErrorFor(path, errno));
    });
}

void SipWorker::startRingtone()
{
    post([this] { startRingtoneTask(); });
}

// Keeps the temporary file for the next ring; with nothing playing it does nothing.
void SipWorker::stopRingtone()
{
    post([this] {
        if (audioHelper_ && audioHelper_->isSpeakerTestRunning())
            audioHelper_->stopSpeakerTest();
    });
}

void SipWorker::startRingtoneTask()
{
    // Copied once per run, to the program's private directory: the player reads a file, not
    // a resource.
    if (!ringtoneFile)
        ringtoneFile = newSoundCopy(QStringLiteral(":/ring.wav"), QStringLiteral("ringtone_"));
    if (audioHelper_ && !audioHelper_->isSpeakerTestRunning())
        audioHelper_->startSpeakerTest(ringtoneFile->fileName().toStdString());
}

void SipWorker::freeRingtoneCopy()
{
    // Removes the temporary file; the player has already been stopped.
    delete ringtoneFile;
    // The pointer is shared by the whole process and not held per worker, so a later worker must
    // find null here to make a new copy.
    ringtoneFile = nullptr;
}
