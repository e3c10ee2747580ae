// Helpers shared by the signalling tests: an endpoint with one UDP transport, and an account
// that records its registration reports.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "pjsua2.hpp"

namespace sigtest {

struct RegReport {
    int code;
    std::string reason;
    unsigned expiration;
};

class RecordingAccount : public pj::Account {
public:
    void onRegState(pj::OnRegStateParam& prm) override {
        std::lock_guard<std::mutex> g(m);
        reports.push_back({prm.code, prm.reason, prm.expiration});
        cv.notify_all();
    }
    // Waits until `n` reports have arrived; returns a copy of all.
    std::vector<RegReport> waitReports(size_t n, int timeoutMs) {
        std::unique_lock<std::mutex> g(m);
        cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return reports.size() >= n; });
        return reports;
    }
    std::vector<RegReport> all() {
        std::lock_guard<std::mutex> g(m);
        return reports;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::vector<RegReport> reports;
};

// The endpoint configuration of the tests: quiet logging (VORLANE_TEST_LOG_LEVEL overrides),
// media at 8000 Hz.
inline pj::EpConfig testConfig(unsigned logLevel = 3) {
    if (const char* l = getenv("VORLANE_TEST_LOG_LEVEL")) logLevel = static_cast<unsigned>(atoi(l));
    pj::EpConfig cfg;
    cfg.logConfig.level = logLevel;
    cfg.logConfig.consoleLevel = logLevel;
    cfg.medConfig.clockRate = 8000;
    cfg.medConfig.sndClockRate = 8000;
    return cfg;
}

// libCreate + libInit + one UDP transport + libStart.
inline void startEndpoint(pj::Endpoint& ep, const pj::EpConfig& cfg) {
    ep.libCreate();
    ep.libInit(cfg);
    pj::TransportConfig tc;
    tc.boundAddress = "127.0.0.1";
    ep.transportCreate(pj::PJSIP_TRANSPORT_UDP, tc);
    ep.libStart();
}

inline void startEndpoint(pj::Endpoint& ep, unsigned logLevel = 3) { startEndpoint(ep, testConfig(logLevel)); }

inline pj::AccountConfig accountConfig(const std::string& user, const std::string& registrar,
                                       const std::string& password = "secret123", unsigned expiry = 300) {
    pj::AccountConfig cfg;
    cfg.idUri = "sip:" + user + "@127.0.0.1";
    cfg.regConfig.registrarUri = registrar;
    cfg.regConfig.timeoutSec = expiry;
    cfg.sipConfig.authCreds.push_back(pj::AuthCredInfo("digest", "*", user, 0, password));
    return cfg;
}

}  // namespace sigtest
