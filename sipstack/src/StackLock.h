// Entering the stack from any thread. libre's lock is not recursive and must not be taken on
// the loop thread itself; StackLock takes it only when this thread does not hold it yet.
// Everything that touches libre objects from outside the loop thread goes through it.
#pragma once

#include <functional>

namespace sipstack {

class StackLock {
public:
    StackLock();   // enters the stack (no-op on the loop thread or when already held)
    ~StackLock();  // leaves it, then wakes the loop so timers and cancels take effect
    StackLock(const StackLock&) = delete;
    StackLock& operator=(const StackLock&) = delete;

private:
    bool entered = false;
};

// true on the thread that runs libre's main loop.
bool onStackThread();

// Wakes the loop (an mqueue message) so that work queued from another thread runs now.
void wakeStack();

// Runs fn on the loop thread soon, without waiting (used to defer work out of callbacks).
void postToStack(std::function<void()> fn);

}  // namespace sipstack
