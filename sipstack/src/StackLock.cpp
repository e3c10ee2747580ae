// The stack thread (libre's main loop), entering it from other threads, and posted work.
#include "StackLock.h"

#include <pthread.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "Log.h"
#include "Loop.h"
#include "Re.h"

namespace sipstack {
namespace {

std::atomic<bool> loopRunning{false};
std::thread loopThread;
std::atomic<std::thread::id> loopId{};
struct mqueue* wakeQueue = nullptr;

std::mutex postedMutex;
std::deque<std::function<void()>> posted;

// Per-thread nesting count: only the outermost StackLock enters and leaves libre.
thread_local int lockDepth = 0;

void runPosted() {
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> g(postedMutex);
            if (posted.empty()) return;
            fn = std::move(posted.front());
            posted.pop_front();
        }
        // Called with the mutex released, so the work may itself post more, which this loop then
        // also runs.
        fn();
    }
}

void onWake(int id, void* data, void* arg) {
    (void)id;
    (void)data;
    (void)arg;
    runPosted();
}

void loopMain() {
    pthread_setname_np(pthread_self(), "sip-loop");
    loopId.store(std::this_thread::get_id());
    int err = re_main(nullptr);
    if (err) SLOG(1, "stack", "main loop ended with error %d", err);
    runPosted();
    loopId.store(std::thread::id{});
}

}  // namespace

StackLock::StackLock() {
    // Nothing to enter when no loop runs or the caller is already on its thread; entered stays
    // false and the destructor does nothing.
    if (!loopRunning.load() || onStackThread()) return;
    if (lockDepth++ == 0) re_thread_enter();
    entered = true;
}

StackLock::~StackLock() {
    if (!entered) return;
    if (--lockDepth == 0) {
        re_thread_leave();
        // Interrupts the loop's wait, so it takes up what was changed under the lock.
        wakeStack();
    }
}

bool onStackThread() { return loopId.load() == std::this_thread::get_id(); }

void wakeStack() {
    if (loopRunning.load() && wakeQueue) mqueue_push(wakeQueue, 0, nullptr);
}

// Work posted while no loop runs stays queued.
void postToStack(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> g(postedMutex);
        posted.push_back(std::move(fn));
    }
    wakeStack();
}

int startLoop() {
    if (loopRunning.load()) return 0;
    int err = mqueue_alloc(&wakeQueue, &onWake, nullptr);
    if (err) return err;
    // Set after the queue exists, because wakeStack uses the queue once this is true.
    loopRunning.store(true);
    loopThread = std::thread(&loopMain);
    return 0;
}

void stopLoop() {
    if (!loopRunning.load()) return;
    // A thread cannot join itself, so here the loop is only told to end.
    if (onStackThread()) {
        re_cancel();
        return;
    }
    // The queue is first in, first out, so work posted earlier runs before the cancel.
    postToStack([] { re_cancel(); });
    loopThread.join();
    loopRunning.store(false);
    // Released only after the join, when the loop can no longer read from it.
    wakeQueue = static_cast<struct mqueue*>(mem_deref(wakeQueue));
    std::lock_guard<std::mutex> g(postedMutex);
    posted.clear();
}

bool loopActive() { return loopRunning.load(); }

}  // namespace sipstack
