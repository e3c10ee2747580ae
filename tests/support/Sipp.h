// SIPp runs of a scenario file (peers/sipp-*.xml or a test's own) against 127.0.0.1:target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane::test {

struct SippResult {
    int exitCode = -1;  // SIPp: 0 all calls passed, 1 some failed, 255/other: error; -1 not run
    std::string output;  // its stdout and stderr
};

// sipp -sf scenario -i 127.0.0.1 -p <free port> 127.0.0.1:target -m calls -timeout ... plus
// extraArgs (e.g. {"-s", "alice"}, {"-t", "t1"} for TCP); killed after timeoutMs.
SippResult runSipp(const std::string& scenario, uint16_t target, const std::vector<std::string>& extraArgs = {},
                   int calls = 1, int timeoutMs = 20000);

}  // namespace vorlane::test
