#include "CoreTestUtil.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace coretest {

// The stream is closed on return, so code that reads the file next finds the whole text. Older,
// longer content is cut off.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// True for directories as well, since only the success of stat counts.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A directory that cannot be opened gives the same empty list as an empty one. Names come in the
// system's order, not sorted.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

bool inChildProcess(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Changes the environment of the whole process, so call it before the code under test reads these
// variables. The values stay until the next call replaces them.
void isolateUserConfig(const std::string& configHome) {
    ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", (configHome + "/no-runtime").c_str(), 1);
}

void RecordingListener::add(Event e) {
    {
        // The inner scope releases the mutex before the notify, so a woken thread can take it at
        // once.
        std::lock_guard<std::mutex> l(m);
        list.push_back(std::move(e));
    }
    cv.notify_all();
}

void RecordingListener::onRegistrationState(const std::string& id, bool registered, const std::string& reason) {
    Event e{"reg", id};
    e.flag = registered;
    e.a = reason;
    add(e);
}

void RecordingListener::onIncomingCall(const std::string& id, int callId, const std::string& uri,
                                       const std::string& name, const std::string& answerMode) {
    Event e{"incoming", id, callId, uri, name, answerMode};
    add(e);
    // The hook runs after the event is stored and with the mutex free, so it may query this
    // listener.
    if (onIncoming) onIncoming(callId);
}

void RecordingListener::onAccountAdded(const std::string& id) { add(Event{"added", id}); }
void RecordingListener::onAccountRemoved(const std::string& id) { add(Event{"removed", id}); }
void RecordingListener::onAccountUpdated(const std::string& id) { add(Event{"updated", id}); }
void RecordingListener::onDefaultAccountChanged(const std::string& id) { add(Event{"default", id}); }

void RecordingListener::onCallState(const std::string& id, int callId, const std::string& state) {
    add(Event{"state", id, callId, state});
}

void RecordingListener::onCallEnded(const std::string& id, int callId, int statusCode,
                                    const std::string& reason) {
    Event e{"ended", id, callId, reason};
    e.level = statusCode;
    add(e);
}

void RecordingListener::onCallMediaState(const std::string& id, int callId) {
    add(Event{"media", id, callId});
}

void RecordingListener::onIncomingNotify(const std::string& event) {
    Event e{"notify"};
    e.a = event;
    add(e);
}

void RecordingListener::onLog(const std::string& message, int level) {
    Event e{"log"};
    e.a = message;
    e.level = level;
    add(e);
}

// Returns a copy, which callers can walk while other threads go on adding events.
std::vector<Event> RecordingListener::events() {
    std::lock_guard<std::mutex> l(m);
    return list;
}

std::vector<Event> RecordingListener::events(const std::string& kind) {
    std::vector<Event> out;
    for (const Event& e : events())
        if (e.kind == kind) out.push_back(e);
    return out;
}

std::vector<std::string> RecordingListener::logTexts() {
    std::vector<std::string> out;
    for (const Event& e : events("log")) out.push_back(e.a);
    return out;
}

// Text and level must both match exactly, and it does not wait; use waitForEvent for lines that
// may come later.
bool RecordingListener::hasLog(const std::string& text, int level) {
    for (const Event& e : events("log"))
        if (e.a == text && e.level == level) return true;
    return false;
}

bool RecordingListener::waitFor(const std::function<bool(const std::vector<Event>&)>& pred,
                                std::chrono::milliseconds timeout) {
    // pred runs with the mutex held. It must not call events(), hasLog() or clear() on the same
    // listener, because std::mutex cannot be locked twice by one thread.
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, timeout, [&] { return pred(list); });
}

// Returns at once if a matching event is already recorded. match runs under the lock too, so it
// should look only at the event it is given.
bool RecordingListener::waitForEvent(const std::string& kind, const std::function<bool(const Event&)>& match,
                                     std::chrono::milliseconds timeout) {
    return waitFor(
        [&](const std::vector<Event>& all) {
            for (const Event& e : all)
                if (e.kind == kind && match(e)) return true;
            return false;
        },
        timeout);
}

void RecordingListener::clear() {
    std::lock_guard<std::mutex> l(m);
    list.clear();
}

}  // namespace coretest
