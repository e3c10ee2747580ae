// A throwaway CA and a server certificate for 127.0.0.1 / localhost, made with openssl by
// peers/make-test-ca.sh into a directory of the test's choosing.
#pragma once

#include <string>

namespace vorlane::test {

class TestCa {
public:
    // Writes ca.pem, ca-key.pem, server.pem, server-key.pem; `serverNames` (subjectAltName
    // text such as "DNS:elsewhere.invalid") replaces the server certificate's names.
    explicit TestCa(const std::string& dir, const std::string& serverNames = "");
    bool ok() const { return made; }
    std::string caFile() const { return dir + "/ca.pem"; }
    std::string serverCert() const { return dir + "/server.pem"; }
    std::string serverKey() const { return dir + "/server-key.pem"; }

private:
    std::string dir;
    bool made = false;
};

}  // namespace vorlane::test
