// coturn as a STUN-only server on 127.0.0.1:port() (UDP and TCP), stopped by its pid.
#pragma once

#include <cstdint>
#include <string>

#include "Process.h"

namespace vorlane::test {

class Coturn {
public:
    Coturn();  // starts it and waits until a binding request is answered (up to 10 s)
    ~Coturn();
    bool ok() const { return running; }
    const std::string& error() const { return why; }
    uint16_t port() const { return stunPort; }
    std::string address() const { return "127.0.0.1:" + std::to_string(stunPort); }

private:
    TempDir tmp{"vorlane-coturn"};
    Process proc;
    uint16_t stunPort = 0;
    bool running = false;
    std::string why;
};

// true when a STUN binding request to 127.0.0.1:port gets a success response within timeoutMs.
bool stunAnswers(uint16_t port, int timeoutMs = 500);

}  // namespace vorlane::test
