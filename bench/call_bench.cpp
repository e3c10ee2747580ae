// The core as a benchmark subject: drives the SipService API from commands on standard input
// and prints what it reports on standard output, one line each, so that bench/call_bench.py
// can measure it from outside (CPU and memory from /proc) exactly as it measures baresip.
// Asserts nothing.
//
// Commands (one a line):            Output:
//   init PATH                        "init ok" | "init failed"  (accounts saved with
//                                    autoRegister register during the load)
//   ec on | ec off                   "ec on" | "ec off"  (on: the window program's canceller
//                                    setting, software canceller with noise suppression)
//   add SERVER USER PASSWORD         "added ID"
//   register ID                      "register ok" | "register failed"
//   call URI                         "call CALLID" (-1: refused)
//   hangup CALLID                    "hangup ok" | "hangup failed"
//   quit                             "bye"
// Reports: "reg ID 1|0", "state CALLID STATE".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <pjsua2.hpp>

#include "AudioDeviceHelper.h"
#include "SipService.h"

namespace {

std::mutex outMutex;

void say(const std::string& line) {
    std::lock_guard<std::mutex> l(outMutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

struct Listener : CallbackListener {
    void onRegistrationState(const std::string& id, bool ok, const std::string&) override {
        say("reg " + id + (ok ? " 1" : " 0"));
    }
    void onCallState(const std::string&, int callId, const std::string& state) override {
        say("state " + std::to_string(callId) + " " + state);
    }
    void onIncomingCall(const std::string&, int, const std::string&, const std::string&, const std::string&) override {}
    void onAccountAdded(const std::string&) override {}
    void onAccountRemoved(const std::string&) override {}
    void onAccountUpdated(const std::string&) override {}
    void onDefaultAccountChanged(const std::string&) override {}
    void onCallMediaState(const std::string&, int) override {}
    void onCallEnded(const std::string&, int, int, const std::string&) override {}
    void onIncomingNotify(const std::string&) override {}
    void onLog(const std::string& message, int level) override {
        if (level <= 1) std::fprintf(stderr, "%s\n", message.c_str());
    }
};

// Discards what is sent to the log writer; messages passed to Listener::onLog still reach stderr
// at level 1 or below.
void quietWriter(int, const char*, int) {}

}  // namespace

int main() {
    setSipLogWriter(&quietWriter);
    Listener listener;
    SipService* service = createSipService();
    service->setCallbackListener(&listener);
    std::unique_ptr<AudioDeviceHelper> canceller;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "init") {
            std::string path;
            in >> path;
            say(service->initialize(path) ? "init ok" : "init failed");
        } else if (cmd == "ec") {
            std::string mode;
            in >> mode;
            try {
                if (mode == "on") {
                    canceller = std::make_unique<AudioDeviceHelper>();
                } else {
                    canceller.reset();
                    pj::Endpoint::instance().audDevManager().setEcOptions(0, 0);
                }
                say("ec " + mode);
            } catch (const pj::Error& e) {
                say("ec failed " + e.info(false));
            }
        } else if (cmd == "add") {
            SipAccountConfig account;
            in >> account.server >> account.username >> account.password;
            account.transport = "UDP";
            say("added " + service->addAccount(account));
        } else if (cmd == "register") {
            std::string id;
            in >> id;
            say(service->registerAccount(id) ? "register ok" : "register failed");
        } else if (cmd == "call") {
            std::string uri;
            in >> uri;
            say("call " + std::to_string(service->makeCall(uri)));
        } else if (cmd == "hangup") {
            int id = -1;
            in >> id;
            say(service->hangupCall(id) ? "hangup ok" : "hangup failed");
        } else if (cmd == "quit") {
            break;
        }
    }
    canceller.reset();
    service->shutdown();
    destroySipService(service);
    say("bye");
    return 0;
}
