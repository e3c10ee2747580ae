// SipWorker's call tracking and call history: the make-call and hang-up tasks, the tasks that
// the core's call reports queue, and the history slots.
#include "SipWorker.h"

#include <QDateTime>
#include <QtDebug>

#include "CallHistory.h"
#include "DialServer.h"

namespace {

// Numbers the records made during this run; worker thread only.
int recordCounter = 0;

// Wall-clock time in whole seconds, so differences between two calls are also whole seconds.
qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

// No account is named here; the task leaves the choice to the core at the time it runs.
void SipWorker::makeCall(QString uri)
{
    qDebug() << "[SipWorker] makeCall:" << uri;
    // The lambda holds its own copy of the string, so it does not depend on the caller's argument
    // staying alive.
    post([this, uri] { makeCallDefaultTask(uri); });
}

void SipWorker::makeCall(QString uri, QString accountId)
{
    qDebug() << "[SipWorker] makeCall:" << uri << "account:" << accountId;
    post([this, uri, accountId] { makeCallTask(uri, accountId); });
}

void SipWorker::dialNumber(QString number)
{
    post([this, number] {
        // Read for each call, so that a change of the settings file applies at once.
        const QString uri = DialServer::fromSettingsFile(configPath).uriFor(number);
        qDebug() << "[SipWorker] makeCall:" << uri;
        makeCallDefaultTask(uri);
    });
}

void SipWorker::hangupCall(int callId)
{
    post([this, callId] { hangupCallTask(callId); });
}

void SipWorker::requestCallHistory()
{
    post([this] { requestCallHistoryTask(); });
}

void SipWorker::deleteCallRecord(QString recordId)
{
    post([this, recordId] { deleteCallRecordTask(recordId); });
}

void SipWorker::clearCallHistory()
{
    post([this] { clearCallHistoryTask(); });
}

void SipWorker::makeCallDefaultTask(const QString& uri)
{
    // Without a service the request is dropped and no callStarted follows.
    if (!service)
        return;
    const int id = service->makeCall(uri.toStdString());
    // The default account's id is read only for tracking; the call was already placed without it.
    trackOutgoingCall(id, uri, QString::fromStdString(service->getDefaultAccountId()));
}

void SipWorker::makeCallTask(const QString& uri, const QString& accountId)
{
    if (!service)
        return;
    const int id = service->makeCall(uri.toStdString(), accountId.toStdString());
    trackOutgoingCall(id, uri, accountId);
}

void SipWorker::trackOutgoingCall(int id, const QString& uri, const QString& accountId)
{
    qDebug() << "[SipWorker] makeCall result:" << id;
    // A negative id gets no tracking entry, so it can leave no history record; 0 counts as a valid
    // id.
    if (id < 0)
        return;
    emit callStarted(id);
    ActiveCall call;
    call.remoteUri = uri;
    call.direction = QStringLiteral("outgoing");
    call.accountId = accountId;
    call.startTime = now();
    activeCalls.insert(id, call);
}

void SipWorker::incomingCallTask(const std::string& accountId, int callId,
                                 const std::string& remoteUri, const std::string& displayName,
                                 const std::string& answerMode)
{
    ActiveCall call;
    call.remoteUri = QString::fromStdString(remoteUri);
    call.displayName = QString::fromStdString(displayName);
    call.direction = QStringLiteral("incoming");
    call.accountId = QString::fromStdString(accountId);
    call.startTime = now();
    // Tracked before the signal goes out, so the entry exists by the time a receiver reacts. The
    // answer mode is only passed on, not stored.
    activeCalls.insert(callId, call);
    emit incomingCall(call.accountId, callId, call.remoteUri, call.displayName,
                      QString::fromStdString(answerMode));
}

void SipWorker::callStateTask(const std::string& accountId, int callId, const std::string& state)
{
    const QString word = QString::fromStdString(state);
    emit callStateChanged(QString::fromStdString(accountId), callId, word);
    auto it = activeCalls.find(callId);
    if (it == activeCalls.end())
        return;
    if (word == QLatin1String("CONNECTED")) {
        it->connected = true;
        it->connectTime = now();
    } else if (word == QLatin1String("DISCONNECTED")) {
        const ActiveCall& call = *it;
        if (call.direction == QLatin1String("outgoing") && !call.connected && !call.hungUp &&
            call.endCode >= 300)
            emit callFailed(callId, (QString::number(call.endCode) + ' ' + call.endReason).trimmed());
        finishCallRecord(callId);
    }
}

void SipWorker::callEndedTask(int callId, int statusCode, const QString& reason)
{
    auto it = activeCalls.find(callId);
    if (it == activeCalls.end())
        return;
    it->endCode = statusCode;
    it->endReason = reason;
}

void SipWorker::hangupCallTask(int callId)
{
    auto it = activeCalls.find(callId);
    if (it != activeCalls.end()) {
        it->hungUp = true;
        if (it->direction == QLatin1String("incoming") && !it->connected)
            it->rejected = true;
    }
    if (service)
        service->hangupCall(callId);
}

void SipWorker::finishCallRecord(int callId)
{
    auto it = activeCalls.find(callId);
    if (it == activeCalls.end())
        return;
    // A copy, since erasing the entry invalidates the iterator while the record still needs its
    // values.
    const ActiveCall call = *it;
    // Leave the tracking first: a record is made once even if a step below throws.
    activeCalls.erase(it);

    ++recordCounter;
    CallRecord r;
    // The counter keeps apart records made in the same second: the seventh, at 1700000000, becomes
    // rec_1700000000_007. Padding is a minimum width, so 1000 is written in full.
    r.recordId = QStringLiteral("rec_%1_%2").arg(now()).arg(recordCounter, 3, 10, QLatin1Char('0'));
    r.remoteUri = call.remoteUri;
    r.displayName = call.displayName;
    r.direction = call.direction;
    r.startTime = call.startTime;
    r.accountUri = call.accountId;
    if (service) {
        // The account id stays as the fallback unless both parts are known; user 1001 on host pbx
        // gives sip:1001@pbx.
        const SipAccountConfig acc = service->getAccount(call.accountId.toStdString());
        if (!acc.username.empty() && !acc.server.empty())
            r.accountUri = QStringLiteral("sip:%1@%2")
                               .arg(QString::fromStdString(acc.username),
                                    QString::fromStdString(acc.server));
    }
    if (call.connected) {
        r.status = QStringLiteral("connected");
        // Counted from the connection, not from the start: started at 100, connected at 110 and
        // finished at 175 gives 65 seconds.
        r.duration = static_cast<int>(now() - call.connectTime);
    } else {
        r.status = call.rejected ? QStringLiteral("rejected") : QStringLiteral("missed");
        r.duration = 0;
    }
    // Newest first, so trimming to the limit takes the oldest records from the tail.
    callHistory.prepend(r);
    while (callHistory.size() > CallHistory::maxRecords)
        callHistory.removeLast();
    saveCallHistory();
    emit callHistoryChanged();
}

void SipWorker::loadCallHistory()
{
    callHistory = CallHistory::load(historyPath);
}

void SipWorker::saveCallHistory()
{
    SaveError reason = SaveError::None;
    if (!CallHistory::save(historyPath, callHistory, &reason))
        emit saveFailed(SavedFile::History, reason);
}

void SipWorker::requestCallHistoryTask()
{
    emit callHistoryReady(callHistory);
}

void SipWorker::deleteCallRecordTask(const QString& recordId)
{
    // Only the first match goes, and the loop ends there because the removal shifts later indexes.
    // An unknown id causes neither a save nor a signal.
    for (int i = 0; i < callHistory.size(); ++i) {
        if (callHistory[i].recordId == recordId) {
            callHistory.removeAt(i);
            saveCallHistory();
            emit callHistoryChanged();
            return;
        }
    }
}

void SipWorker::clearCallHistoryTask()
{
    callHistory.clear();
    saveCallHistory();
    emit callHistoryChanged();
}
