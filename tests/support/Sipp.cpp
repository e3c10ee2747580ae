/*
 * Runs a SIPp scenario as a child process and returns its exit code with the log text.
 */
#include "Sipp.h"

#include "FreePort.h"
#include "Process.h"

namespace vorlane::test {

SippResult runSipp(const std::string& scenario, uint16_t target, const std::vector<std::string>& extraArgs, int calls,
                   int timeoutMs) {
    SippResult r;
    TempDir tmp("vorlane-sipp");
    uint16_t local = freePort();
    std::vector<std::string> argv = {"sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(local),
                                     "127.0.0.1:" + std::to_string(target), "-m", std::to_string(calls),
                                     "-timeout", std::to_string(timeoutMs / 1000) + "s", "-timeout_error", "-nostdin"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    Process p;
    std::string log = tmp.file("sipp.log");
    // A failed start leaves exitCode at -1 and output empty.
    if (!p.start(argv, log, {}, tmp.path())) return r;
    // The wait outlasts SIPp's own limit, 22000 ms against "20s" by default, so that SIPp can end
    // by itself and report.
    r.exitCode = p.wait(timeoutMs + 2000);
    if (r.exitCode == -1) r.exitCode = p.stop(1000);
    r.output = readFile(log);
    return r;
}

}  // namespace vorlane::test
