#include "MemoryTrim.h"

#include <malloc.h>

#include "Log.h"
#include "Re.h"

namespace sipstack {
namespace {

// A burst worth trimming after: this much work since the last trim...
constexpr unsigned kBurst = 256;
// ...and a trim this long after it, when the transactions it made are over (a non-INVITE
// transaction over UDP lingers 32 s to absorb retransmissions).
constexpr uint64_t kSettleMs = 35000;

struct State {
    unsigned work = 0;  // since the last trim or since the timer was armed
    struct tmr timer {};
    bool timerInit = false;
};

State& state() {
    static State s;
    if (!s.timerInit) {
        tmr_init(&s.timer);
        s.timerInit = true;
    }
    return s;
}

void onSettled(void* arg) {
    (void)arg;
    State& s = state();
    malloc_trim(0);
    if (5 <= pj_log_get_level()) {
        struct mallinfo2 mi = mallinfo2();
        SLOG(5, "stack", "free heap returned to the system after a burst (%zu kB in use, %zu kB free)",
             mi.uordblks / 1024, mi.fordblks / 1024);
    }
    // still busy: once more after it is over
    if (s.work) tmr_start(&s.timer, kSettleMs, &onSettled, nullptr);
    s.work = 0;
}

}  // namespace

void noteInboundWork() {
    State& s = state();
    ++s.work;
    if (s.work >= kBurst && !tmr_isrunning(&s.timer)) {
        s.work = 0;
        tmr_start(&s.timer, kSettleMs, &onSettled, nullptr);
    }
}

void memoryTrimReset() {
    State& s = state();
    tmr_cancel(&s.timer);
    s.work = 0;
}

}  // namespace sipstack
