/*
 * Runs a child by fork and exec in its own process group, so one signal reaches it and its
 * descendants that stay in the group. wait is the place where the child is reaped and its exit
 * code kept; running and stop both go through it, and later calls return the stored code. Text
 * helpers and a self-removing directory supply the files such children need.
 */
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vorlane::test {

TempDir::TempDir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp rewrites the X characters in place, so it needs a writable, null-terminated copy.
    buf.push_back('\0');
    if (mkdtemp(buf.data())) dir = buf.data();
}

TempDir::~TempDir() {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

Process::~Process() { stop(); }

bool Process::start(const std::vector<std::string>& argv, const std::string& logPath,
                    const std::vector<std::string>& env, const std::string& cwd) {
    if (argv.empty() || child > 0) return false;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Parent and child both set the group, so it exists whichever runs first and an early
        // kill(-child) finds it.
        setpgid(0, 0);
        int fd = open(logPath.empty() ? "/dev/null" : logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) {
            dup2(in, 0);
            close(in);
        }
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        // The log is already open, so a relative logPath refers to the caller's directory, not
        // cwd.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    setpgid(pid, pid);
    child = pid;
    exitCode = -1;
    return true;
}

bool Process::running() { return child > 0 && wait(0) == -1; }

int Process::wait(int timeoutMs) {
    if (child <= 0) return exitCode;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) {
            // A child killed by SIGKILL (9) reports 137.
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            child = -1;
            return exitCode;
        }
        if (r < 0) {
            child = -1;
            return exitCode;
        }
        if (std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Process::signal(int sig) {
    if (child > 0) kill(-child, sig);
}

int Process::stop(int graceMs) {
    if (child <= 0) return exitCode;
    // wait sets child to -1 once it reaps, so the group id is kept for the later kills.
    pid_t group = child;
    kill(-group, SIGTERM);
    int code = wait(graceMs);
    if (code == -1) {
        kill(-group, SIGKILL);
        code = wait(5000);
    }
    kill(-group, SIGKILL);  // children left behind in the group (kamailio's workers)
    return code;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Skipping the inserted text keeps a replacement that contains the search text from
        // matching again: "a" to "aa" turns "aba" into "aabaa".
        pos += to.size();
    }
    return text;
}

std::string peersFile(const std::string& name) { return std::string(VORLANE_PEERS_DIR) + "/" + name; }

}  // namespace vorlane::test
