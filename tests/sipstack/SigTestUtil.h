// Helpers shared by the signalling tests: an endpoint with one UDP transport, an account that
// records its registration reports, a capture of the log, and a module that answers NOTIFY.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "pjsua-lib/pjsua.h"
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

// The stack's log lines, once pj_log_set_log_func(&captureLog) is set.
inline std::mutex logMutex;
inline std::vector<std::string> logLines;

inline void captureLog(int level, const char* data, int len) {
    (void)level;
    std::lock_guard<std::mutex> g(logMutex);
    logLines.emplace_back(data, static_cast<size_t>(len));
}

inline std::vector<std::string> linesWith(const std::string& needle) {
    std::lock_guard<std::mutex> g(logMutex);
    std::vector<std::string> out;
    for (auto& l : logLines)
        if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
}

inline void clearLog() {
    std::lock_guard<std::mutex> g(logMutex);
    logLines.clear();
}

// A module (priority 17) that answers every NOTIFY 200 and counts them in answeredNotifies.
inline std::atomic<int> answeredNotifies{0};

inline pj_bool_t answerNotify(pjsip_rx_data* rdata) {
    if (pjsip_method_cmp(&rdata->msg_info.msg->line.req.method, pjsip_get_notify_method()) != 0) return PJ_FALSE;
    ++answeredNotifies;  // before the answer: whoever sees the 200 sees the count
    pjsip_endpt_respond_stateless(pjsua_get_pjsip_endpt(), rdata, 200, nullptr, nullptr, nullptr);
    return PJ_TRUE;
}

inline pjsip_module notifyModule(const char* name) {
    pjsip_module m{};
    m.name = pj_str(const_cast<char*>(name));
    m.id = -1;
    m.priority = 17;
    m.on_rx_request = &answerNotify;
    return m;
}

}  // namespace sigtest
