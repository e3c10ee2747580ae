#include "WorkerBarrier.h"

#include "SipWorker.h"

#include <QTest>

bool workerBarrier(SipWorker& worker, int timeoutMs)
{
    // accountReady answers requestAccount only; no page listens to it. The context object
    // lives on this thread, so the answer arrives queued behind the earlier ones.
    QObject context;
    bool answered = false;
    QObject::connect(&worker, &SipWorker::accountReady, &context, [&answered] { answered = true; });
    worker.requestAccount(QStringLiteral("barrier"));
    return QTest::qWaitFor([&answered] { return answered; }, timeoutMs);
}
