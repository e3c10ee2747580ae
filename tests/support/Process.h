// Child processes for real-peer tests: spawned with an argv (no shell), in their own process
// group, stopped by their pid (SIGTERM to the group, then SIGKILL), always waited for.
// Also a temporary directory that removes itself, and small file helpers.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "WaitUntil.h"  // processes are mostly waited for with it

namespace vorlane::test {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vorlane");
    ~TempDir();  // removes the directory and everything in it
    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

private:
    std::string dir;
};

class Process {
public:
    Process() = default;
    ~Process();  // stop()

    // Starts argv[0] (looked up in PATH) with stdout and stderr appended to logPath (or
    // /dev/null), extra environment entries "NAME=value", in cwd when given.
    bool start(const std::vector<std::string>& argv, const std::string& logPath = "",
               const std::vector<std::string>& env = {}, const std::string& cwd = "");
    bool running();
    pid_t pid() const { return child; }
    // Waits up to timeoutMs for the process to end; its exit code (128+signal when killed), or
    // -1 when it is still running.
    int wait(int timeoutMs);
    // SIGTERM to its group, SIGKILL after graceMs; returns the exit code (-1 if none started).
    int stop(int graceMs = 3000);
    void signal(int sig);

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

private:
    pid_t child = -1;
    int exitCode = -1;
};

std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& text);
// Replaces every occurrence of `from` in `text`.
std::string replaceAll(std::string text, const std::string& from, const std::string& to);
// A file of tests/support/peers.
std::string peersFile(const std::string& name);

}  // namespace vorlane::test
