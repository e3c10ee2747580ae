// The bridge between the Qt interface and the SIP core. The core runs on the worker's own
// thread; every public slot only copies its arguments into a task queued to that thread and
// returns at once; results and the core's reports come back as signals.
#pragma once

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

#include "CallRecord.h"
#include "SipService.h"

class AudioDeviceHelper;
class QThread;

Q_DECLARE_METATYPE(SipAccountConfig)
Q_DECLARE_METATYPE(SaveError)

class SipWorker : public QObject {
    Q_OBJECT

public:
    class WorkerCallback;

    // The files whose failed saves the window is told of.
    enum class SavedFile { Accounts, AudioSettings, History };
    Q_ENUM(SavedFile)

    // How the worker makes and frees its core objects. The default uses createSipService,
    // destroySipService and a new AudioDeviceHelper; tests put doubles in their place.
    struct CoreFactory {
        std::function<SipService*()> createService;
        std::function<void(SipService*)> destroyService;
        std::function<AudioDeviceHelper*()> createAudioHelper;
    };
    static CoreFactory defaultCoreFactory();

    explicit SipWorker(const QString& configPath, QObject* parent = nullptr);
    SipWorker(const QString& configPath, CoreFactory factory, QObject* parent = nullptr);
    ~SipWorker() override;

    // Creates the core, sets its listener, starts the worker thread and queues the
    // initialisation task. Called once, on the GUI thread, before any slot is used.
    void start();

signals:
    void accountAdded(QString accountId);
    void allAccountsReady(QList<SipAccountConfig> configs);
    void accountReady(SipAccountConfig cfg);
    void isRegisteredResult(QString accountId, bool registered);
    void defaultAccountIdReady(QString id);
    void callStarted(int callId);
    void registrationStateChanged(QString accountId, bool reg, QString reason);
    void incomingCall(QString accountId, int callId, QString remoteUri, QString displayName,
                      QString answerMode);
    void accountAddedEvent(QString accountId);
    void accountRemovedEvent(QString accountId);
    void accountUpdatedEvent(QString accountId);
    void defaultAccountChanged(QString accountId);
    void callStateChanged(QString accountId, int callId, QString state);
    void callMediaStateChanged(QString accountId, int callId);
    void incomingNotify(QString event);
    void logMessage(QString msg, int level);
    void audioDevicesReady(QStringList micNames, QStringList speakerNames, QString currentMic,
                           QString currentSpeaker);
    void audioLevelsReady(float txLevel, float rxLevel);
    void micTestStateChanged(bool running);
    void speakerTestStateChanged(bool running);
    void audioConfigLoaded(QString mic, QString speaker, int micVol, int speakerVol);
    void callHistoryReady(QList<CallRecord> records);
    void callHistoryChanged();
    // A change could not be written (it holds for this run only).
    void saveFailed(SipWorker::SavedFile file, SaveError reason);
    // An outgoing call ended before it connected, without a local hang-up, with a final
    // status of 300 or more; reason is that status and its text, e.g. "404 Not Found".
    void callFailed(int callId, QString reason);

public slots:
    void addAccount(SipAccountConfig cfg);
    void updateAccount(QString id, SipAccountConfig cfg);
    void removeAccount(QString id);
    void requestAllAccounts();
    void requestAccount(QString id);
    void registerAccount(QString id);
    void deregisterAccount(QString id);
    void requestIsRegistered(QString id);
    void deregisterAll();
    void setDefaultAccount(QString id);
    void requestDefaultAccountId();
    void makeCall(QString uri);
    void makeCall(QString uri, QString accountId);
    // Calls number at the dial server named in the settings file, which is read on the
    // worker thread for each call (the file read where the core reads its settings).
    void dialNumber(QString number);
    void answerCall(int callId);
    void hangupCall(int callId);
    void holdCall(int callId);
    void unholdCall(int callId);
    void muteCall(int callId, bool mute);
    void enumerateAudioDevices();
    void setCaptureDevice(QString name);
    void setPlaybackDevice(QString name);
    void setCaptureLevel(float level);
    void setPlaybackLevel(float level);
    void requestAudioLevels();
    void startMicTest();
    void stopMicTest();
    void startSpeakerTest(QString wavPath);
    void stopSpeakerTest();
    void loadAudioConfig();
    void saveAudioConfig(QString mic, QString speaker, int micVol, int speakerVol);
    void startRingtone();
    void stopRingtone();
    void requestCallHistory();
    void deleteCallRecord(QString recordId);
    void clearCallHistory();

private:
    // Queues fn to the worker thread; an exception thrown inside is caught and logged there.
    void post(std::function<void()> fn);

    void initTask();
    void shutdownTask();

    void makeCallDefaultTask(const QString& uri);
    void makeCallTask(const QString& uri, const QString& accountId);
    // Enters a call that makeCall started (id >= 0) in the tracking and reports it.
    void trackOutgoingCall(int id, const QString& uri, const QString& accountId);
    void hangupCallTask(int callId);
    void requestCallHistoryTask();
    void deleteCallRecordTask(const QString& recordId);
    void clearCallHistoryTask();
    void incomingCallTask(const std::string& accountId, int callId, const std::string& remoteUri,
                          const std::string& displayName, const std::string& answerMode);
    void callStateTask(const std::string& accountId, int callId, const std::string& state);
    void callEndedTask(int callId, int statusCode, const QString& reason);
    void finishCallRecord(int callId);
    void loadCallHistory();
    void saveCallHistory();

    void startRingtoneTask();
    void freeRingtoneCopy();

    SipService* service = nullptr;
    QThread* workerThread = nullptr;
    QString configPath;
    WorkerCallback* workerCallback = nullptr;
    AudioDeviceHelper* audioHelper_ = nullptr;
    QMap<int, ActiveCall> activeCalls;
    QList<CallRecord> callHistory;
    QString historyPath;
    CoreFactory factory;
};

// The worker's CallbackListener: emits a signal at once, or queues a task for an incoming
// call and for a call-state change (those touch the per-call tracking on the worker thread).
class SipWorker::WorkerCallback : public CallbackListener {
public:
    explicit WorkerCallback(SipWorker* worker) : worker(worker) {}
    ~WorkerCallback() override = default;

    void onRegistrationState(const std::string& accountId, bool registered,
                             const std::string& reason) override;
    void onIncomingCall(const std::string& accountId, int callId, const std::string& remoteUri,
                        const std::string& displayName, const std::string& answerMode) override;
    void onAccountAdded(const std::string& accountId) override;
    void onAccountRemoved(const std::string& accountId) override;
    void onAccountUpdated(const std::string& accountId) override;
    void onDefaultAccountChanged(const std::string& accountId) override;
    void onCallState(const std::string& accountId, int callId, const std::string& state) override;
    void onCallEnded(const std::string& accountId, int callId, int statusCode,
                     const std::string& reason) override;
    void onCallMediaState(const std::string& accountId, int callId) override;
    void onIncomingNotify(const std::string& event) override;
    void onLog(const std::string& message, int level) override;
    void onSettingsSaveFailed(SaveError reason) override;

private:
    SipWorker* const worker;
};
