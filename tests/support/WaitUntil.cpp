/*
 * Waits in the calling thread, sleeping between checks, against a clock that system time changes
 * do not move.
 */
#include "WaitUntil.h"

#include <chrono>
#include <thread>

namespace vorlane::test {

bool waitUntil(const std::function<bool()>& pred, int timeoutMs, int stepMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Asked before the clock: a timeout of 0 still succeeds.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

}  // namespace vorlane::test
