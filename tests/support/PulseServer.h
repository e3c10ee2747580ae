// A private PulseAudio server for sound-device tests: real devices with a real clock.
//
// What works here (also as root): `pulseaudio -n --daemonize=no --exit-idle-time=-1
// --system=false -F <dir>/default.pa` with HOME and XDG_RUNTIME_DIR set to fresh temporary
// directories; the script loads module-native-protocol-unix (auth-anonymous, socket in the temp
// directory), two null sinks — "speaker" (the default sink: what the program plays) and "mic"
// (its monitor is the default source: what the program captures) —, a null source and
// module-always-sink; each has a description (the name a device list shows). The constructor
// sets PULSE_SERVER=unix:<socket> for the whole process; a stack connected to an earlier
// server reaches this one after refreshDevs(). A known tone is fed into
// the capture side with `paplay -d mic`, at low latency: a player's default 2 s buffer would
// set the null sink's latency, and a capture stream opened afterwards would get its data in
// bursts that far apart. Warnings about root, the cookie and D-Bus are harmless.
// Every process is stopped by its pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorlane::test {

class PulseServer {
public:
    // The devices' descriptions: the default sink, the sink whose monitor is the default
    // source ("Monitor of " + kMicFeedName), the null source.
    static constexpr const char* kSpeakerName = "Speaker";
    static constexpr const char* kMicFeedName = "MicFeed";
    static constexpr const char* kSilenceName = "Silence";

    PulseServer();   // starts the server and waits until it answers (up to 10 s)
    ~PulseServer();  // stops the tone and the server, restores PULSE_SERVER

    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ok() const { return running; }
    const std::string& error() const { return why; }
    std::string serverAddress() const { return "unix:" + socketPath; }

    // Plays a sine tone of `hz` at `amplitude` (0..1) into the capture side, for `seconds`.
    bool startTone(double hz, double amplitude, int seconds = 30);
    void stopTone();

    // Plays a WAV file into `sink` ("mic": the capture side) until it ends or stopFile.
    bool playFile(const std::string& path, const std::string& sink = "mic");
    void stopFile();

    // Runs `pactl <args>` against this server; its standard output, empty on failure.
    // E.g. "list short sink-inputs", or "load-module module-loopback ..." (prints the index).
    std::string pactl(const std::vector<std::string>& args);

    // Points this process's PulseAudio clients at a server that does not exist, without
    // autospawn: "no PulseAudio running".
    static void disableForProcess();

    // true when the pulseaudio program is installed (found on PATH). Tests decide whether
    // to run through soundServerGate() (SoundServerGate.h), not through this.
    static bool available();

private:
    bool waitReady(int timeoutMs);

    std::string dir;
    std::string socketPath;
    std::string oldServer;
    bool hadOldServer = false;
    pid_t serverPid = -1;
    pid_t tonePid = -1;
    pid_t filePid = -1;
    unsigned pactlRuns = 0;
    bool running = false;
    std::string why;
};

}  // namespace vorlane::test
