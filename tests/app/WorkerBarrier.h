// A barrier through the worker: posts a request and waits, with the event loop running, for
// its answer. The worker runs its tasks in order and its answers reach the GUI thread in
// order, so when the barrier's answer is in, every task queued before it has run and every
// answer those tasks sent has been delivered.
#pragma once

class SipWorker;

// false when no answer came within timeoutMs.
bool workerBarrier(SipWorker& worker, int timeoutMs = 10000);
