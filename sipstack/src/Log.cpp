// pjlib-style logging: level filter, "sender message\n" lines, one installed function; and
// libre's own messages routed into it.
#include "Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "DropLog.h"
#include "Loop.h"
#include "Re.h"
#include "StackLock.h"

namespace {

// Writes exactly len bytes, so the data needs no terminator here.
void consoleWriter(int level, const char* data, int len) {
    (void)level;
    fwrite(data, 1, static_cast<size_t>(len), stderr);
}

// Atomic, so one thread can swap the function or the level while another is logging.
std::atomic<pj_log_func*> logFunc{&consoleWriter};
std::atomic<int> logLevel{5};

// The level is an upper bound: at the initial 5, a level 5 line passes and a level 6 line is
// dropped before any formatting.
void writeV(int level, const char* sender, const char* format, va_list ap) {
    if (level > logLevel.load()) return;
    char buf[4096];
    int n = snprintf(buf, sizeof buf, "%s ", sender ? sender : "");
    if (n < 0) return;
    size_t used = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    int m = vsnprintf(buf + used, sizeof buf - used, format, ap);
    // vsnprintf returns the length it wanted, so a message cut short is counted by the bytes that
    // fitted. A failed format leaves just the sender.
    if (m > 0) used += static_cast<size_t>(m) < sizeof buf - used ? static_cast<size_t>(m)
                                                                   : sizeof buf - used - 1;
    // one line per call: strip trailing line ends, then end with exactly one
    while (used > 0 && (buf[used - 1] == '\n' || buf[used - 1] == '\r')) --used;
    // Keeps room for two more bytes: a full buffer has used at 4095, lowered to 4094, so the
    // newline goes to 4094 and the terminator to 4095.
    if (used >= sizeof buf - 1) used = sizeof buf - 2;
    buf[used++] = '\n';
    buf[used] = '\0';
    pj_log_func* f = logFunc.load();
    // The length counts the newline but not the terminator. A null function discards the line.
    if (f) f(level, buf, static_cast<int>(used));
}

// libre's own messages (a failed TLS handshake for each hostile connection, and the like) go
// into the log under the drop log's rate, on the loop thread that keeps that rate. Lines
// written while no loop runs (start, shutdown) are few and go out as they are.
void libreDebug(int level, const char* p, size_t len, void* arg) {
    (void)arg;
    std::string text(p, len);
    int pjLevel = level <= DBG_ERR ? 2 : (level <= DBG_WARNING ? 3 : 5);
    if (pjLevel > pj_log_get_level()) return;
    if (sipstack::onStackThread()) {
        sipstack::logLibraryLine(pjLevel, "libre", text);
    } else if (sipstack::loopActive()) {
        sipstack::postToStack([pjLevel, text] { sipstack::logLibraryLine(pjLevel, "libre", text); });
    } else {
        pj_log_write(pjLevel, "libre", "%s", text.c_str());
    }
}

}  // namespace

extern "C" {

void pj_log_set_log_func(pj_log_func* func) { logFunc.store(func); }
pj_log_func* pj_log_get_log_func(void) { return logFunc.load(); }
void pj_log_set_level(int level) { logLevel.store(level); }
int pj_log_get_level(void) { return logLevel.load(); }

void pj_log_write(int level, const char* sender, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    writeV(level, sender, format, ap);
    va_end(ap);
}

// Variadic arguments cannot be handed on to another variadic function, so the generated functions
// start their own va_list and call writeV.
#define PJ_LOG_N(n)                                              \
    void pj_log_##n(const char* sender, const char* format, ...) { \
        va_list ap;                                              \
        va_start(ap, format);                                    \
        writeV(n, sender, format, ap);                           \
        va_end(ap);                                              \
    }
PJ_LOG_N(0)
PJ_LOG_N(1)
PJ_LOG_N(2)
PJ_LOG_N(3)
PJ_LOG_N(4)
PJ_LOG_N(5)
PJ_LOG_N(6)
}

namespace sipstack {

void routeLibreDebug(bool on) {
    if (on) {
        dbg_init(DBG_INFO, DBG_NONE);
        dbg_handler_set(&libreDebug, nullptr);
    } else {
        dbg_handler_set(nullptr, nullptr);
    }
}

}  // namespace sipstack
