// SipWorker's life cycle, the task pattern, the account and call-control slots, and the
// listener that turns the core's reports into signals.
#include "SipWorker.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>
#include <QtDebug>

#include <exception>
#include <utility>

#include "AudioDeviceHelper.h"

namespace {

void registerMetaTypes()
{
    qRegisterMetaType<SipAccountConfig>("SipAccountConfig");
    qRegisterMetaType<QList<SipAccountConfig>>("QList<SipAccountConfig>");
    qRegisterMetaType<CallRecord>("CallRecord");
    qRegisterMetaType<QList<CallRecord>>("QList<CallRecord>");
    qRegisterMetaType<SaveError>("SaveError");
}

QString fromStd(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

// There is no function here for freeing the audio helper: shutdownTask frees it with delete, so a
// replacement createAudioHelper must return an object made with new.
SipWorker::CoreFactory SipWorker::defaultCoreFactory()
{
    CoreFactory f;
    f.createService = [] { return createSipService(); };
    f.destroyService = [](SipService* s) { destroySipService(s); };
    f.createAudioHelper = [] { return new AudioDeviceHelper(); };
    return f;
}

SipWorker::SipWorker(const QString& configPath, QObject* parent)
    : SipWorker(configPath, defaultCoreFactory(), parent)
{
}

// No worker thread exists until start, so the history is loaded directly and not in a task. Its
// file sits beside the configuration file: "/data/app.json" gives
// "/data/vorlane_call_history.json"; a relative path is first resolved against the current
// directory.
SipWorker::SipWorker(const QString& configPath, CoreFactory coreFactory, QObject* parent)
    : QObject(parent), configPath(configPath), factory(std::move(coreFactory))
{
    registerMetaTypes();
    workerCallback = new WorkerCallback(this);
    historyPath = QFileInfo(configPath).absolutePath() + "/vorlane_call_history.json";
    loadCallHistory();
}

// After start, this must run on a thread other than the worker's, because it blocks until that
// thread ends. Tasks already queued run before shutdownTask, so work requested earlier is still
// carried out.
SipWorker::~SipWorker()
{
    if (workerThread) {
        // The destructor deletes the thread object itself after the wait; with this link left in
        // place, deleteLater would be a second deletion of the same object.
        disconnect(workerThread, &QThread::finished, workerThread, &QObject::deleteLater);
        post([this] { shutdownTask(); });
        workerThread->wait(QDeadlineTimer(QDeadlineTimer::Forever));
        delete workerThread;
        workerThread = nullptr;
    } else {
        // Without start there is no service and no audio helper to free; after start, shutdownTask
        // deletes the listener instead.
        delete workerCallback;
        workerCallback = nullptr;
    }
}

// The worker must have no parent, since moveToThread refuses an object with one, and the call must
// come from the thread that owns the worker. The service is created on the caller's thread but
// initialised by a task on the new one.
void SipWorker::start()
{
    if (workerThread)
        return; // started once only
    service = factory.createService ? factory.createService() : nullptr;
    // Set before initTask is queued, so that reports made during initialisation already reach the
    // listener.
    if (service)
        service->setCallbackListener(workerCallback);
    workerThread = new QThread();
    moveToThread(workerThread);
    connect(workerThread, &QThread::finished, workerThread, &QObject::deleteLater);
    workerThread->start(QThread::InheritPriority);
    post([this] { initTask(); });
}

void SipWorker::post(std::function<void()> fn)
{
    // Nothing thrown by the core may leave a task: it would unwind through Qt's event loop.
    QMetaObject::invokeMethod(
        this,
        [fn = std::move(fn)] {
            try {
                fn();
            } catch (...) {
                const QString why = fromStd(describeCoreError(std::current_exception()));
                if (why.isEmpty())
                    qWarning() << "[SipWorker-Thread] task failed with an unknown error";
                else
                    qWarning() << "[SipWorker-Thread] task failed:" << why;
            }
        },
        Qt::QueuedConnection);
}

void SipWorker::initTask()
{
    if (service)
        service->initialize(configPath.toStdString());
    // The helper is made whatever the outcome, so the audio tasks find it.
    if (factory.createAudioHelper)
        audioHelper_ = factory.createAudioHelper();
}

void SipWorker::shutdownTask()
{
    // Each step is guarded separately, so that a failing step does not keep the later ones
    // (and the quit) from running: the destructor waits for the thread without a limit.
    auto guarded = [](const char* what, const std::function<void()>& step) {
        try {
            step();
        } catch (...) {
            const QString why = fromStd(describeCoreError(std::current_exception()));
            if (why.isEmpty())
                qWarning() << "[SipWorker-Thread] shutdown:" << what << "unknown error";
            else
                qWarning() << "[SipWorker-Thread] shutdown:" << what << why;
        }
    };
    // Calls still up get their records now, while the core can still name their accounts;
    // their "DISCONNECTED" would come only from the core's shutdown, too late to be handled.
    for (const int callId : activeCalls.keys())
        guarded("call record", [this, callId] { finishCallRecord(callId); });
    if (audioHelper_)
        guarded("stopAll", [this] { audioHelper_->stopAll(); });
    guarded("ringtone", [this] { freeRingtoneCopy(); });
    if (service) {
        guarded("service", [this] { service->shutdown(); });
        SipService* s = service;
        service = nullptr;
        guarded("destroy", [this, s] {
            if (factory.destroyService)
                factory.destroyService(s);
        });
    }
    if (workerCallback) {
        delete workerCallback;
        workerCallback = nullptr;
    }
    if (audioHelper_) {
        AudioDeviceHelper* helper = audioHelper_;
        audioHelper_ = nullptr;
        guarded("audio helper", [helper] { delete helper; });
    }
    QThread::currentThread()->quit();
}

// ---- account slots ----

void SipWorker::addAccount(SipAccountConfig cfg)
{
    // accountAdded answers this request with the id the core returned; if the core throws, post
    // logs the error and no signal follows.
    post([this, cfg] {
        if (!service)
            return;
        const QString id = fromStd(service->addAccount(cfg));
        emit accountAdded(id);
    });
}

void SipWorker::updateAccount(QString id, SipAccountConfig cfg)
{
    post([this, id, cfg] {
        if (service)
            service->updateAccount(id.toStdString(), cfg);
    });
}

void SipWorker::removeAccount(QString id)
{
    post([this, id] {
        if (service)
            service->removeAccount(id.toStdString());
    });
}

// Without a service no signal is sent, whereas a core with no accounts is answered with an empty
// list, so a caller must not count on a reply.
void SipWorker::requestAllAccounts()
{
    post([this] {
        if (!service)
            return;
        QList<SipAccountConfig> list;
        for (const SipAccountConfig& c : service->getAllAccounts())
            list.append(c);
        emit allAccountsReady(list);
    });
}

void SipWorker::requestAccount(QString id)
{
    post([this, id] {
        if (service)
            emit accountReady(service->getAccount(id.toStdString()));
    });
}

void SipWorker::registerAccount(QString id)
{
    qDebug() << "[SipWorker] registerAccount:" << id;
    post([this, id] {
        if (!service)
            return;
        qDebug() << "[SipWorker-Thread] registering account:" << id;
        const bool ok = service->registerAccount(id.toStdString());
        qDebug() << "[SipWorker-Thread] registerAccount result:" << ok;
        // A registration refused before anything was sent brings no report from the core;
        // say so, or the pages would keep the online look they took at the click.
        if (!ok)
            emit registrationStateChanged(id, false, QStringLiteral("Registration failed"));
    });
}

void SipWorker::deregisterAccount(QString id)
{
    post([this, id] {
        if (service)
            service->deregisterAccount(id.toStdString());
    });
}

void SipWorker::requestIsRegistered(QString id)
{
    post([this, id] {
        if (!service)
            return;
        const bool registered = service->isRegistered(id.toStdString());
        qDebug() << "[SipWorker] isRegistered:" << id << registered;
        emit isRegisteredResult(id, registered);
    });
}

void SipWorker::deregisterAll()
{
    post([this] {
        if (service)
            service->deregisterAll();
    });
}

void SipWorker::setDefaultAccount(QString id)
{
    post([this, id] {
        if (service)
            service->setDefaultAccount(id.toStdString());
    });
}

void SipWorker::requestDefaultAccountId()
{
    post([this] {
        if (service)
            emit defaultAccountIdReady(fromStd(service->getDefaultAccountId()));
    });
}

// ---- call control ----

void SipWorker::answerCall(int callId)
{
    post([this, callId] {
        if (service)
            service->answerCall(callId);
    });
}

void SipWorker::holdCall(int callId)
{
    post([this, callId] {
        if (service)
            service->holdCall(callId);
    });
}

void SipWorker::unholdCall(int callId)
{
    post([this, callId] {
        if (service)
            service->unholdCall(callId);
    });
}

void SipWorker::muteCall(int callId, bool mute)
{
    post([this, callId, mute] {
        if (service)
            service->muteCall(callId, mute);
    });
}

// ---- the core's listener ----

void SipWorker::WorkerCallback::onRegistrationState(const std::string& accountId, bool registered,
                                                    const std::string& reason)
{
    // The signal is emitted on whichever thread the core calls from; for a receiver on another
    // thread, Qt's automatic connection queues it. No worker state is touched, so no task is
    // needed.
    const QString id = fromStd(accountId);
    const QString why = fromStd(reason);
    qDebug() << "[Core] onRegistrationState:" << id << registered << why;
    emit worker->registrationStateChanged(id, registered, why);
}

void SipWorker::WorkerCallback::onIncomingCall(const std::string& accountId, int callId,
                                               const std::string& remoteUri,
                                               const std::string& displayName,
                                               const std::string& answerMode)
{
    SipWorker* w = worker;
    // The parameters are references that may end with this call, so the task captures copies of
    // the strings.
    w->post([w, accountId, callId, remoteUri, displayName, answerMode] {
        w->incomingCallTask(accountId, callId, remoteUri, displayName, answerMode);
    });
}

void SipWorker::WorkerCallback::onAccountAdded(const std::string& accountId)
{
    emit worker->accountAddedEvent(fromStd(accountId));
}

void SipWorker::WorkerCallback::onAccountRemoved(const std::string& accountId)
{
    emit worker->accountRemovedEvent(fromStd(accountId));
}

void SipWorker::WorkerCallback::onAccountUpdated(const std::string& accountId)
{
    emit worker->accountUpdatedEvent(fromStd(accountId));
}

void SipWorker::WorkerCallback::onDefaultAccountChanged(const std::string& accountId)
{
    emit worker->defaultAccountChanged(fromStd(accountId));
}

void SipWorker::WorkerCallback::onCallState(const std::string& accountId, int callId,
                                            const std::string& state)
{
    // Uses the same queue as onIncomingCall, so a state change reported after an incoming call is
    // also handled after it.
    SipWorker* w = worker;
    w->post([w, accountId, callId, state] { w->callStateTask(accountId, callId, state); });
}

void SipWorker::WorkerCallback::onCallEnded(const std::string& /*accountId*/, int callId,
                                            int statusCode, const std::string& reason)
{
    SipWorker* w = worker;
    const QString why = fromStd(reason);
    w->post([w, callId, statusCode, why] { w->callEndedTask(callId, statusCode, why); });
}

void SipWorker::WorkerCallback::onCallMediaState(const std::string& accountId, int callId)
{
    emit worker->callMediaStateChanged(fromStd(accountId), callId);
}

void SipWorker::WorkerCallback::onIncomingNotify(const std::string& event)
{
    emit worker->incomingNotify(fromStd(event));
}

// The text is logged at debug level whatever level the core gave; the level itself travels only in
// the signal.
void SipWorker::WorkerCallback::onLog(const std::string& message, int level)
{
    const QString text = fromStd(message);
    qDebug() << "[Core]" << text;
    emit worker->logMessage(text, level);
}

void SipWorker::WorkerCallback::onSettingsSaveFailed(SaveError reason)
{
    emit worker->saveFailed(SavedFile::Accounts, reason);
}
