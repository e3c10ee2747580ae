/*
 * Runs the certificate script through sh and records whether it worked.
 */
#include "TestCa.h"

#include <sys/stat.h>

#include "Process.h"

namespace vorlane::test {

TestCa::TestCa(const std::string& d, const std::string& serverNames) : dir(d) {
    Process p;
    std::vector<std::string> argv = {"sh", peersFile("make-test-ca.sh"), dir};
    if (!serverNames.empty()) argv.push_back(serverNames);
    if (!p.start(argv, dir + "/make-test-ca.log")) return;
    struct stat st {};
    // Exit code 0 alone is not enough: the CA and server certificates must also exist.
    made = p.wait(60000) == 0 && stat(caFile().c_str(), &st) == 0 && stat(serverCert().c_str(), &st) == 0;
    if (p.running()) p.stop();
}

}  // namespace vorlane::test
