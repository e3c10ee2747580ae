/*
 * Runs a throwaway PulseAudio server and its command-line clients as child processes. The
 * constructor writes a startup script into a new directory, spawns the server and points
 * PULSE_SERVER of the whole process at its socket; since spawn copies the current environment,
 * paplay and pactl find the server the same way. Tone and file players each have a pid of their
 * own, and a new start replaces the previous player of its kind. The destructor ends the players
 * before the server and then deletes the directory, logs included.
 */
#include "PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

extern char** environ;

namespace vorlane::test {

namespace {

pid_t spawn(const std::vector<std::string>& args, const std::string& logFile,
            const std::vector<std::string>& extraEnv) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    for (auto& e : extraEnv) envStore.push_back(e);
    // Pointers are taken only once envStore is complete, because its growth moves the strings.
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Actions run in the order added: stdout must be the log before stderr is made a copy of it.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return err == 0 ? pid : -1;
}

// Grants about one second (50 checks, 20 ms apart), then kills and waits without a limit. The pid
// is taken by reference and becomes -1, so a repeated call does nothing and cannot hit a reused
// number.
void stopPid(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

void writeLe16(std::ofstream& f, uint16_t v) { f.put(char(v & 0xff)).put(char(v >> 8)); }
// 48000 is 0xBB80 and goes out as 80 BB 00 00.
void writeLe32(std::ofstream& f, uint32_t v) {
    for (int i = 0; i < 4; ++i) f.put(char((v >> (8 * i)) & 0xff));
}

}  // namespace

bool PulseServer::available() {
    // The same search as the start below (posix_spawnp): the directories of PATH.
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t from = 0;
    // The <= admits an empty last entry: an empty entry means the current directory, so
    // "/usr/bin:" also checks "./pulseaudio".
    while (from <= dirs.size()) {
        size_t to = dirs.find(':', from);
        if (to == std::string::npos) to = dirs.size();
        const std::string d = to > from ? dirs.substr(from, to - from) : ".";
        if (access((d + "/pulseaudio").c_str(), X_OK) == 0) return true;
        from = to + 1;
    }
    return false;
}

void PulseServer::disableForProcess() {
    char tmpl[] = "/tmp/vorlane-nopulse-XXXXXX";
    const char* d = mkdtemp(tmpl);
    const std::string base = d ? d : "/tmp";
    // Without autospawn = no, the client library could start a server of its own when the socket
    // is missing.
    std::ofstream(base + "/client.conf") << "autospawn = no\n";
    setenv("PULSE_CLIENTCONFIG", (base + "/client.conf").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + base + "/no-such-socket").c_str(), 1);
}

PulseServer::PulseServer() {
    char tmpl[] = "/tmp/vorlane-pulse-XXXXXX";
    if (!mkdtemp(tmpl)) {
        why = "mkdtemp failed";
        return;
    }
    dir = tmpl;
    socketPath = dir + "/native";
    mkdir((dir + "/home").c_str(), 0700);
    mkdir((dir + "/runtime").c_str(), 0700);
    {
        // The inner scope closes and flushes the script before the server reads it. mic.monitor
        // exists only once the mic sink is loaded, so the defaults come after the sinks.
        std::ofstream pa(dir + "/default.pa");
        pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socketPath
           << "\n"
           << "load-module module-null-sink sink_name=speaker rate=48000"
              " sink_properties=device.description=" << kSpeakerName << "\n"
           << "load-module module-null-sink sink_name=mic rate=48000"
              " sink_properties=device.description=" << kMicFeedName << "\n"
           << "load-module module-null-source source_name=silence"
              " description=" << kSilenceName << "\n"
           << "set-default-sink speaker\n"
           << "set-default-source mic.monitor\n"
           << "load-module module-always-sink\n";
    }
    std::ofstream(dir + "/client.conf") << "autospawn = no\n";
    const std::vector<std::string> env = {"HOME=" + dir + "/home",
                                          "XDG_RUNTIME_DIR=" + dir + "/runtime"};
    serverPid = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                       "--system=false", "--disallow-exit", "--use-pid-file=no",
                       "-F", dir + "/default.pa", "--log-target=stderr", "--log-level=error"},
                      dir + "/pulseaudio.log", env);
    if (serverPid <= 0) {
        why = "cannot start pulseaudio";
        return;
    }
    if (const char* old = getenv("PULSE_SERVER")) {
        hadOldServer = true;
        oldServer = old;
    }
    // Set before waitReady, whose pactl needs it to reach this server and not another.
    setenv("PULSE_SERVER", serverAddress().c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (dir + "/client.conf").c_str(), 1);
    if (!waitReady(10000)) {
        why = "pulseaudio did not answer (see " + dir + "/pulseaudio.log)";
        stopPid(serverPid);
        return;
    }
    running = true;
}

PulseServer::~PulseServer() {
    stopTone();
    stopFile();
    stopPid(serverPid);
    if (hadOldServer) setenv("PULSE_SERVER", oldServer.c_str(), 1);
    else unsetenv("PULSE_SERVER");
    if (!dir.empty()) {
        const std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
}

bool PulseServer::waitReady(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        // A server that died early ends the wait at once; it is reaped here, so its pid is cleared
        // for stopPid.
        if (waitpid(serverPid, nullptr, WNOHANG) == serverPid) {
            serverPid = -1;
            return false;
        }
        // The socket file alone does not show that the server answers; a pactl info that exits
        // with 0 does.
        if (access(socketPath.c_str(), F_OK) == 0) {
            pid_t p = spawn({"pactl", "info"}, dir + "/pactl.log", {});
            int status = 0;
            if (p > 0 && waitpid(p, &status, 0) == p && WIFEXITED(status) &&
                WEXITSTATUS(status) == 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool PulseServer::startTone(double hz, double amplitude, int seconds) {
    stopTone();
    const uint32_t rate = 48000;
    const uint32_t frames = rate * uint32_t(seconds);
    const std::string path = dir + "/tone.wav";
    {
        std::ofstream f(path, std::ios::binary);
        f.write("RIFF", 4);
        // The 36 covers WAVE (4), the format chunk (24) and the data chunk's header (8). One
        // second is 48000 frames, 96000 data bytes, so 96036 is written.
        writeLe32(f, 36 + frames * 2);
        f.write("WAVEfmt ", 8);
        writeLe32(f, 16);
        // Format 1 is PCM, followed by one channel.
        writeLe16(f, 1);
        writeLe16(f, 1);
        writeLe32(f, rate);
        writeLe32(f, rate * 2);
        writeLe16(f, 2);
        writeLe16(f, 16);
        f.write("data", 4);
        writeLe32(f, frames * 2);
        // Amplitude 0.5 peaks at 16383; above 1 the product would leave the int16_t range.
        for (uint32_t i = 0; i < frames; ++i)
            writeLe16(f, uint16_t(int16_t(amplitude * 32767.0 *
                                          std::sin(2.0 * M_PI * hz * double(i) / rate))));
    }
    tonePid = spawn({"paplay", "--latency-msec=20", "-d", "mic", path}, dir + "/paplay.log", {});
    // True says that the player was launched, not that sound has arrived.
    return tonePid > 0;
}

void PulseServer::stopTone() { stopPid(tonePid); }

bool PulseServer::playFile(const std::string& path, const std::string& sink) {
    stopFile();
    filePid = spawn({"paplay", "--latency-msec=20", "-d", sink, path}, dir + "/paplay.log", {});
    return filePid > 0;
}

void PulseServer::stopFile() { stopPid(filePid); }

std::string PulseServer::pactl(const std::vector<std::string>& args) {
    // spawn appends to its log, so each run needs a file of its own or it would return earlier
    // output as well.
    const std::string out = dir + "/pactl-" + std::to_string(++pactlRuns) + ".out";
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t p = spawn(argv, out, {});
    int status = 0;
    if (p <= 0 || waitpid(p, &status, 0) != p || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    std::ifstream f(out);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace vorlane::test
