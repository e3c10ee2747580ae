// Places calls one after another through the core's SipService API and prints, per call, the
// set-up time (makeCall to "CONNECTED") and, over the run, the process CPU time per second of
// connected call and the peak resident memory. Asserts nothing.
//
//   call_bench --registrar 127.0.0.1:5070 --user alice --password secret123
//              --target sip:bob@127.0.0.1:5080 [--calls 20] [--hold 3]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "SipService.h"

namespace {

using Clock = std::chrono::steady_clock;

// Collects what the service reports and lets main wait for it. The callbacks change the fields
// under `m` and then notify `cv`, so they may come from another thread.
struct Listener : CallbackListener {
    std::mutex m;
    std::condition_variable cv;
    int registered = -1;  // -1 unknown, 0 failed, 1 registered
    // Grows through the whole run and is never trimmed, which is why an index from mark() stays
    // valid as a starting point.
    std::vector<std::pair<int, std::string>> states;

    void onRegistrationState(const std::string&, bool ok, const std::string& reason) override {
        std::lock_guard<std::mutex> l(m);
        registered = ok ? 1 : 0;
        if (!ok) std::fprintf(stderr, "registration failed: %s\n", reason.c_str());
        cv.notify_all();
    }
    void onCallState(const std::string&, int callId, const std::string& state) override {
        std::lock_guard<std::mutex> l(m);
        states.emplace_back(callId, state);
        cv.notify_all();
    }
    void onIncomingCall(const std::string&, int, const std::string&, const std::string&, const std::string&) override {}
    void onAccountAdded(const std::string&) override {}
    void onAccountRemoved(const std::string&) override {}
    void onAccountUpdated(const std::string&) override {}
    void onDefaultAccountChanged(const std::string&) override {}
    void onCallMediaState(const std::string&, int) override {}
    void onIncomingNotify(const std::string&) override {}
    void onLog(const std::string& message, int level) override {
        if (level <= 1) std::fprintf(stderr, "%s\n", message.c_str());
    }

    // Waits until call `callId` reports `state` (or ends) after index `from`; whether `state` came.
    bool waitState(int callId, const std::string& state, size_t from, int timeoutMs) {
        std::unique_lock<std::mutex> l(m);
        const auto seen = [&](const std::string& s) {
            for (size_t i = from; i < states.size(); ++i)
                if (states[i].first == callId && states[i].second == s) return true;
            return false;
        };
        // The history is searched before sleeping, so a state that arrived before the wait began
        // is still found. "DISCONNECTED" also ends the wait, which saves the full timeout when a
        // call is refused.
        cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return seen(state) || seen("DISCONNECTED"); });
        return seen(state);
    }
    size_t mark() {
        std::lock_guard<std::mutex> l(m);
        return states.size();
    }
};

// User plus system time of the whole process, all threads included; the microseconds are divided
// by 1e6 to give seconds.
double cpuSeconds() {
    rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long peakRssKb() {
    rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    // Linux reports this peak in kilobytes; it never falls during the run.
    return ru.ru_maxrss;
}

// Current resident set size from /proc, to see whether memory grows from call to call.
long currentRssKb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    // The blank in the format matches any run of white space, including the tab in this file. If
    // the line is absent, kb stays -1.
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

// Discards what is sent to the log writer; messages passed to Listener::onLog still reach stderr
// at level 1 or below.
void quietWriter(int, const char*, int) {}

// Returns the word after the first match of `name`. A name in last place has no value and gives
// the fallback: a trailing "--calls" means 20.
const char* arg(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string registrar = arg(argc, argv, "--registrar", "127.0.0.1:5070");
    const std::string user = arg(argc, argv, "--user", "alice");
    const std::string password = arg(argc, argv, "--password", "secret123");
    const std::string target = arg(argc, argv, "--target", "sip:bob@127.0.0.1:5080");
    const int calls = std::atoi(arg(argc, argv, "--calls", "20"));
    // Parsed as a fraction of seconds, so "--hold 0.5" gives 500 ms.
    const int holdMs = static_cast<int>(std::atof(arg(argc, argv, "--hold", "3")) * 1000);

    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/vorlane-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    setenv("XDG_CONFIG_HOME", dir, 1);  // the benchmark's own key file, not the user's
    setSipLogWriter(&quietWriter);

    // Declared before the service is created and alive until main returns, so the pointer handed
    // over stays valid through shutdown.
    Listener listener;
    SipService* service = createSipService();
    service->setCallbackListener(&listener);
    if (!service->initialize(std::string(dir) + "/vorlane_accounts.json")) return 1;

    SipAccountConfig account;
    account.server = registrar;
    account.username = user;
    account.password = password;
    account.transport = "UDP";
    const std::string id = service->addAccount(account);
    service->registerAccount(id);
    {
        std::unique_lock<std::mutex> l(listener.m);
        // Ends on success or failure alike; after 10 s without an answer the value is still -1 and
        // is treated as not registered.
        listener.cv.wait_for(l, std::chrono::seconds(10), [&] { return listener.registered >= 0; });
        if (listener.registered != 1) {
            std::fprintf(stderr, "not registered\n");
            return 1;
        }
    }

    const double cpuStart = cpuSeconds();
    double connectedSeconds = 0, setupSum = 0;
    int connected = 0;
    long rssFirst = -1;
    std::printf("core (SipService): %d calls to %s, %.1f s each\n", calls, target.c_str(), holdMs / 1000.0);
    for (int n = 1; n <= calls; ++n) {
        // Taken before makeCall so that states reported while it runs are included, while those of
        // earlier calls with the same id are not.
        const size_t from = listener.mark();
        const auto t0 = Clock::now();
        const int callId = service->makeCall(target);
        if (callId < 0) {
            std::printf("  call %2d: makeCall failed\n", n);
            continue;
        }
        if (!listener.waitState(callId, "CONNECTED", from, 10000)) {
            std::printf("  call %2d: not connected\n", n);
            // A call that timed out may still be in progress, so it is ended before the next one
            // starts. If it has already disconnected, the wait below returns at once.
            service->hangupCall(callId);
            listener.waitState(callId, "DISCONNECTED", from, 10000);
            continue;
        }
        const double setupMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const auto up = Clock::now();
        usleep(static_cast<useconds_t>(holdMs) * 1000);
        service->hangupCall(callId);
        listener.waitState(callId, "DISCONNECTED", from, 10000);
        // Runs until the disconnect is seen or its wait expires, so the time taken to hang up
        // counts as connected time.
        connectedSeconds += std::chrono::duration<double>(Clock::now() - up).count();
        setupSum += setupMs;
        ++connected;
        const long rss = currentRssKb();
        // Keeps the first usable reading as the baseline for the growth figure; -1 means none so
        // far.
        if (rssFirst < 0) rssFirst = rss;
        std::printf("  call %2d: setup %7.1f ms, RSS %ld kB\n", n, setupMs, rss);
    }
    std::printf("core (SipService): RSS after the first call %ld kB, after the last %ld kB\n", rssFirst,
                currentRssKb());
    // Covers the whole loop, including failed calls and set-up. With 0.6 s of CPU over 60
    // connected seconds the line below prints 0.6 * 1000 / 60 = 10 ms per call-second.
    const double cpu = cpuSeconds() - cpuStart;
    std::printf("core (SipService): %d/%d connected, mean setup %.1f ms, CPU %.2f ms per call-second, "
                "peak RSS %ld kB\n",
                connected, calls, connected ? setupSum / connected : 0.0,
                connectedSeconds > 0 ? cpu * 1000 / connectedSeconds : 0.0, peakRssKb());

    // The service is shut down and destroyed before its directory is deleted, so its files are not
    // removed while it is still running.
    service->shutdown();
    destroySipService(service);
    // Takes the error instead of an exception, so a failed clean-up does not change the exit code.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
