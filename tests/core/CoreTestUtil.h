// Small helpers of the core's tests: a private temporary directory, file access, and a
// listener that records every report and lets a test wait for one.
#pragma once

#include "Process.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "SipService.h"
#include "WaitUntil.h"

namespace coretest {

// Temporary directories and whole-file reads come from the shared test support.
using vorlane::test::TempDir;
using vorlane::test::readFile;
using vorlane::test::waitUntil;
void writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);
// Names of the entries of a directory.
std::vector<std::string> listDir(const std::string& dir);

// Runs body in a forked child process (a later start of the program, with nothing cached);
// true when it returned true.
bool inChildProcess(const std::function<bool()>& body);

// Polls pred every 20 ms until it holds; false after timeoutMs.

// Points the per-user key at a fresh configuration directory and keeps the tests away from
// any desktop credential store.
void isolateUserConfig(const std::string& configHome);

struct Event {
    std::string kind;  // "reg", "incoming", "added", "removed", "updated", "default", "state",
                       // "media", "notify", "log", "ended"
    std::string accountId;
    int callId = -1;
    std::string a;  // reason / remote URI / state / event / log text
    std::string b;  // display name
    std::string c;  // answer mode
    bool flag = false;  // registered
    int level = 0;  // log level; a call's last status code ("ended")
};

class RecordingListener : public CallbackListener {
public:
    void onRegistrationState(const std::string& id, bool registered, const std::string& reason) override;
    void onIncomingCall(const std::string& id, int callId, const std::string& uri, const std::string& name,
                        const std::string& answerMode) override;
    void onAccountAdded(const std::string& id) override;
    void onAccountRemoved(const std::string& id) override;
    void onAccountUpdated(const std::string& id) override;
    void onDefaultAccountChanged(const std::string& id) override;
    void onCallState(const std::string& id, int callId, const std::string& state) override;
    void onCallEnded(const std::string& id, int callId, int statusCode, const std::string& reason) override;
    void onCallMediaState(const std::string& id, int callId) override;
    void onIncomingNotify(const std::string& event) override;
    void onLog(const std::string& message, int level) override;

    // Called for every incoming call while the report is being made (on the stack's thread).
    std::function<void(int callId)> onIncoming;

    std::vector<Event> events();
    std::vector<Event> events(const std::string& kind);
    std::vector<std::string> logTexts();
    bool hasLog(const std::string& text, int level);
    // Waits until pred holds over the events so far; false on timeout.
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Waits for the n-th (1-based) event of a kind that matches.
    bool waitForEvent(const std::string& kind, const std::function<bool(const Event&)>& match,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15));
    void clear();

private:
    void add(Event e);
    std::mutex m;
    std::condition_variable cv;
    std::vector<Event> list;
};

}  // namespace coretest
