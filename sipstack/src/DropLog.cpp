/*
 * Limits inbound log lines to a fixed number per one-second window and counts the rest, refused
 * input and library messages separately. Both loggers ask takeLine first; it opens a new window
 * when a line comes after the old one ran out, while a timer reports the counts if no further line
 * comes. Window, counts and timer sit in one static state without a lock, so calls must stay on
 * one thread.
 */
#include "DropLog.h"

#include <cstdint>

#include "Log.h"
#include "Re.h"

namespace sipstack {
namespace {

constexpr uint64_t kWindowMs = 1000;

struct State {
    uint64_t windowStart = 0;
    int lines = 0;
    unsigned long suppressed = 0;
    unsigned long libraryLeftOut = 0;
    struct tmr summaryTimer {};
    bool timerInit = false;
};

State& state() {
    static State s;
    if (!s.timerInit) {
        tmr_init(&s.summaryTimer);
        s.timerInit = true;
    }
    return s;
}

void summarize(State& s) {
    if (s.suppressed) SLOG(4, "inbound", "%lu more dropped", s.suppressed);
    if (s.libraryLeftOut) SLOG(4, "inbound", "%lu more library messages", s.libraryLeftOut);
    s.suppressed = 0;
    s.libraryLeftOut = 0;
}

void onWindowEnd(void* arg) {
    (void)arg;
    State& s = state();
    summarize(s);
    s.windowStart = tmr_jiffies();
    s.lines = 0;
}

std::string addressText(const struct sa* a) {
    if (!a || !sa_isset(a, SA_ADDR)) return "?";
    char ip[64] = "";
    sa_ntop(a, ip, sizeof ip);
    std::string s = sa_af(a) == AF_INET6 ? "[" + std::string(ip) + "]" : std::string(ip);
    return s + ":" + std::to_string(sa_port(a));
}

}  // namespace

std::string shownFirstLine(const char* data, size_t len) {
    std::string out;
    for (size_t i = 0; data && i < len && out.size() < kDropFirstLineMax; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\r' || c == '\n') break;
        // Bytes from 0x7f up are masked too, so a two-byte UTF-8 letter shows as two dots.
        out.push_back(c < 0x20 || c >= 0x7f ? '.' : static_cast<char>(c));
    }
    return out;
}

namespace {

// Whether one more line fits into this second's share; counts the one left out otherwise.
bool takeLine(unsigned long State::*leftOut) {
    State& s = state();
    uint64_t now = tmr_jiffies();
    if (now - s.windowStart >= kWindowMs) {
        tmr_cancel(&s.summaryTimer);
        summarize(s);
        s.windowStart = now;
        s.lines = 0;
    }
    if (s.lines >= kDropLinesPerSecond) {
        // The first line left out starts the timer for the rest of the window: one begun at 5000
        // ms with the time now 5300 gives 700 ms. The count must rise after this test, or the
        // timer would never start.
        if (!s.suppressed && !s.libraryLeftOut)
            tmr_start(&s.summaryTimer, s.windowStart + kWindowMs - now, &onWindowEnd, nullptr);
        ++(s.*leftOut);
        return false;
    }
    ++s.lines;
    return true;
}

}  // namespace

void logLibraryLine(int level, const char* sender, const std::string& text) {
    // The level is tested first, so a message that would not be shown uses up no share.
    if (level > pj_log_get_level() || !takeLine(&State::libraryLeftOut)) return;
    pj_log_write(level, sender, "%s", text.c_str());
}

void logDrop(const char* transport, const struct sa* src, const char* reason, const char* data, size_t len) {
    if (!takeLine(&State::suppressed)) return;
    std::string where = addressText(src);
    if (data) {
        std::string line = shownFirstLine(data, len);
        SLOG(4, "inbound", "dropped %s message from %s: %s: \"%s\"", transport, where.c_str(), reason,
             line.c_str());
    } else {
        SLOG(4, "inbound", "dropped %s connection from %s: %s", transport, where.c_str(), reason);
    }
}

void dropLogReset() {
    State& s = state();
    tmr_cancel(&s.summaryTimer);
    s.windowStart = 0;
    s.lines = 0;
    s.suppressed = 0;
    s.libraryLeftOut = 0;
}

}  // namespace sipstack
