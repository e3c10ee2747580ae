/*
 * Decides from PulseServer::available() and the environment whether a sound test runs, and turns
 * that into an exit code for tests with their own main().
 */
#include "SoundServerGate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PulseServer.h"

namespace vorlane::test {

SoundServerGate soundServerGate(std::string* why) {
    if (PulseServer::available()) return SoundServerGate::Run;
    const char* noSkip = std::getenv("VORLANE_NO_SKIP");
    // Unset, empty or "0" allows the skip; any other value, "1" or "no" alike, forbids it.
    const bool mustRun = noSkip && *noSkip && std::strcmp(noSkip, "0") != 0;
    if (why)
        *why = mustRun ? "pulseaudio is not installed, and VORLANE_NO_SKIP forbids skipping "
                         "this test: install it (scripts/install-deps.sh)"
                       : "pulseaudio is not installed: skipped";
    return mustRun ? SoundServerGate::Fail : SoundServerGate::Skip;
}

int soundServerGateExitCode() {
    std::string why;
    switch (soundServerGate(&why)) {
    case SoundServerGate::Run: return -1;
    case SoundServerGate::Skip: std::printf("%s\n", why.c_str()); return 0;
    case SoundServerGate::Fail: std::printf("FAIL: %s\n", why.c_str()); return 1;
    }
    // Not reached for the three values above.
    return 1;
}

}  // namespace vorlane::test
