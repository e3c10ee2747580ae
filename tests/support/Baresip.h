// baresip as the remote party of call tests, from peers/baresip-config in a temporary
// directory on free ports (SIP takes port and port+1, a ctrl_tcp port, an RTP range). It sends
// a 440 Hz tone and records what it receives (sndfile module) so receivedLevel() can tell tone
// from silence. Controlled over ctrl_tcp (netstring JSON): dial, accept, hangup, hold, resume.
//
//   vorlane::test::Baresip bob;                       // callee "bob", answers automatically
//   ASSERT_TRUE(bob.ok()) << bob.error();
//   call.makeCall(bob.uri(), prm);                    // "sip:bob@127.0.0.1:PORT"
//   bob.waitEvent("CALL_ESTABLISHED", 5000);
//   EXPECT_GT(bob.receivedLevel(), 300);              // RMS of the last second it received
//
//   vorlane::test::Baresip alice({.user = "alice", .autoAnswer = false});
//   alice.dial("sip:x@127.0.0.1:" + port);            // calls the stack under test
//
// Run inside a loopback-only network namespace: baresip also opens sockets on 0.0.0.0/[::].
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"

namespace vorlane::test {

struct BaresipOptions {
    std::string user = "bob";
    bool autoAnswer = true;
    // When set ("sip:127.0.0.1:PORT" of a Kamailio), the account registers there with password
    // secret123 (and dial()s go through it); otherwise it takes calls directly.
    std::string registrar;
    std::string codecs = "PCMU";
    // A PEM file with its TLS certificate and key: without one its TLS listener (on
    // sipPort()+1) completes no handshake.
    std::string certificate;
};

class Baresip {
public:
    explicit Baresip(BaresipOptions options = {});
    ~Baresip();

    bool ok() const { return running; }
    const std::string& error() const { return why; }
    uint16_t sipPort() const { return port; }
    std::string uri() const { return "sip:" + opts.user + "@127.0.0.1:" + std::to_string(port); }

    // ctrl_tcp commands; true when baresip answered ok. lastResponse() is its answer's text.
    bool command(const std::string& name, const std::string& params = "");
    std::string lastResponse();
    bool dial(const std::string& target) { return command("dial", target); }
    bool accept() { return command("accept"); }
    bool hangup() { return command("hangup"); }
    bool hold() { return command("hold"); }
    bool resume() { return command("resume"); }

    // Waits for an event of this type ("CALL_ESTABLISHED", "CALL_CLOSED", "CALL_INCOMING",
    // "REGISTER_OK", ...) after the `skip` earlier ones; true when it came.
    bool waitEvent(const std::string& type, int timeoutMs, int skip = 0);
    int eventCount(const std::string& type);
    std::vector<std::string> messages();  // every netstring received, in order
    std::string log() const;

    // RMS (16-bit sample units) of the last second of audio it decoded from the call; -1 when
    // it recorded nothing yet.
    double receivedLevel() const;

    Baresip(const Baresip&) = delete;
    Baresip& operator=(const Baresip&) = delete;

private:
    void reader();
    BaresipOptions opts;
    TempDir tmp{"vorlane-baresip"};
    Process proc;
    uint16_t port = 0;
    uint16_t ctrlPort = 0;
    int ctrl = -1;
    bool running = false;
    std::string why;
    std::thread readThread;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> received;
    bool stopping = false;
    int token = 0;
    std::string last;
};

}  // namespace vorlane::test
