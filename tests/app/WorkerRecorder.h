// Records every signal of a SipWorker, in the order of arrival on the test's thread, as text
// lines such as "incomingCall acc-1 7 sip:bob@127.0.0.1 Bob auto", and collects the debug lines
// the process writes. Shared by the worker tests.
#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include "CallRecord.h"
#include "SipWorker.h"

class WorkerRecorder : public QObject {
public:
    explicit WorkerRecorder(SipWorker* worker);

    QStringList events;                 // all signals, in arrival order
    QList<QList<CallRecord>> histories; // payloads of callHistoryReady
    QList<QList<SipAccountConfig>> accountLists;

    int count(const QString& prefix) const;
    // Index of the first event starting with prefix, or -1.
    int indexOf(const QString& prefix) const;
    // Waits until an event starting with prefix has arrived (count times), up to timeoutMs.
    bool waitFor(const QString& prefix, int times = 1, int timeoutMs = 10000) const;
    // Queues a request behind everything queued so far and waits for its answer: afterwards
    // every signal emitted by earlier tasks has arrived.
    bool sync(int timeoutMs = 10000);

    // Debug lines of the process (installed once, for the whole test run).
    static void captureLog();
    static QStringList takeLog();

private:
    SipWorker* worker;
    int syncs = 0;
};
