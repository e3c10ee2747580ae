/*
 * Launches a baresip process on free loopback ports and drives it over a TCP control connection.
 * The constructor repeats the whole launch when it fails to come up, and once connected starts a
 * thread that cuts the incoming bytes into netstrings and appends them to one list. Commands and
 * event waits both work by searching that list under the mutex; entries stay in it, so counts
 * cover the object's whole life. The audio level comes from the recordings found in the temporary
 * directory.
 */
#include "Baresip.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "FreePort.h"
#include "WaitUntil.h"
#include "Loopback.h"

namespace vorlane::test {
namespace {

// The caller owns the returned descriptor. A refused connection closes its socket before returning
// -1, so polling with this function leaks nothing.
int connectTcp(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in to = loopbackAddress(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string jsonEscape(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        o += c;
    }
    return o;
}

// The newline in the search ties the match to a line start: a commented-out "#key" is left alone
// and the setting is appended at the end instead.
std::string setLine(std::string cfg, const std::string& key, const std::string& value) {
    size_t p = cfg.find("\n" + key);
    std::string line = key + "\t\t" + value;
    if (p == std::string::npos) return cfg + "\n" + line + "\n";
    size_t e = cfg.find('\n', p + 1);
    // Swaps the text between the two newlines and keeps both. In "a\nkey x\nb", p is 1 and e is 7,
    // so the 5 characters from index 2 are replaced.
    return cfg.replace(p + 1, (e == std::string::npos ? cfg.size() : e) - p - 1, line);
}

}  // namespace

Baresip::Baresip(BaresipOptions options) : opts(std::move(options)) {
    // A port found free can be taken before baresip binds it, so each attempt picks new ports and
    // rewrites the files.
    for (int attempt = 0; attempt < 3 && !running; ++attempt) {
        proc.stop();
        port = freePortBlock(2);
        ctrlPort = freePort();
        uint16_t rtp = freePortBlock(20);
        if (!port || !ctrlPort || !rtp) { why = "no free ports"; return; }
        std::string cfg = readFile(peersFile("baresip-config"));
        if (cfg.empty()) { why = "baresip configuration missing"; return; }
        cfg = setLine(cfg, "sip_listen", "127.0.0.1:" + std::to_string(port));
        cfg = setLine(cfg, "ctrl_tcp_listen", "127.0.0.1:" + std::to_string(ctrlPort));
        // The range is inclusive, hence +19 for a block of 20: 40000 gives 40000-40019.
        cfg = setLine(cfg, "rtp_ports", std::to_string(rtp) + "-" + std::to_string(rtp + 19));
        cfg = setLine(cfg, "snd_path", tmp.path());
        // Appended rather than passed to setLine, which would overwrite the first "module" line
        // already there.
        cfg += "module\t\t\tsndfile.so\n";
        if (!opts.certificate.empty()) cfg = setLine(cfg, "sip_certificate", opts.certificate);
        writeFile(tmp.file("config"), cfg);
        std::string acc;
        std::string mode = opts.autoAnswer ? "auto" : "manual";
        std::string media = ";audio_codecs=" + opts.codecs + ";ptime=20";
        if (opts.registrar.empty()) {
            acc = "<sip:" + opts.user + "@127.0.0.1:" + std::to_string(port) + ">;regint=0;answermode=" + mode +
                  ";catchall=yes" + media + "\n";
        } else {
            std::string host = opts.registrar.substr(4);  // after "sip:"
            acc = "<sip:" + opts.user + "@" + host + ">;auth_pass=secret123;regint=60;answermode=" + mode + media + "\n";
        }
        writeFile(tmp.file("accounts"), acc);
        writeFile(tmp.file("contacts"), "");
        if (!proc.start({"baresip", "-f", tmp.path()}, tmp.file("baresip.log"), {"HOME=" + tmp.path()})) {
            why = "baresip could not start";
            return;
        }
        // The predicate stores the descriptor in ctrl, so success leaves the connection open for
        // the reader and for command().
        running = waitUntil([&] {
            if (!proc.running()) return false;
            ctrl = connectTcp(ctrlPort);
            return ctrl >= 0;
        }, 10000, 100);
        if (!running) why = "baresip did not come up: " + log().substr(0, 2000);
    }
    // Must run before the registration check, because command() gets its response through this
    // thread.
    if (running) readThread = std::thread(&Baresip::reader, this);
    if (running && !opts.registrar.empty()) {
        // the first REGISTER may be answered before the control connection is up: ask
        bool registered = waitUntil([&] {
            return eventCount("REGISTER_OK") > 0 || (command("reginfo") && lastResponse().find("OK") != std::string::npos);
        }, 10000, 200);
        if (!registered) {
            running = false;
            why = "baresip did not register: " + log().substr(0, 2000);
        }
    }
}

// Also handles a constructor that gave up early: ctrl may still be -1 and the thread never
// started.
Baresip::~Baresip() {
    {
        std::lock_guard<std::mutex> g(m);
        stopping = true;
    }
    // Wakes the reader from poll() at once. The descriptor is closed only after the join, so the
    // thread can't touch a number reused by another socket.
    if (ctrl >= 0) shutdown(ctrl, SHUT_RDWR);
    if (readThread.joinable()) readThread.join();
    if (ctrl >= 0) close(ctrl);
    // it de-registers first and lingers when the registrar is gone: a second SIGTERM ends it
    proc.signal(SIGTERM);
    if (proc.wait(1500) == -1) proc.signal(SIGTERM);
    proc.stop(2000);
}

void Baresip::reader() {
    std::string buf;
    for (;;) {
        pollfd p{ctrl, POLLIN, 0};
        int r = poll(&p, 1, 200);
        {
            std::lock_guard<std::mutex> g(m);
            if (stopping) return;
        }
        if (r <= 0) continue;
        char tmpbuf[8192];
        ssize_t n = recv(ctrl, tmpbuf, sizeof tmpbuf, 0);
        if (n <= 0) return;
        buf.append(tmpbuf, static_cast<size_t>(n));
        for (;;) {  // netstrings "len:payload,"
            size_t colon = buf.find(':');
            if (colon == std::string::npos) break;
            // atol stops at the colon, so it reads just the length prefix.
            size_t len = static_cast<size_t>(atol(buf.c_str()));
            // An incomplete netstring stays in buf until more bytes arrive. "5:hello," needs 1 + 1
            // + 5 + 1 = 8 bytes, and the same 8 are erased afterwards.
            if (buf.size() < colon + 1 + len + 1) break;
            std::string payload = buf.substr(colon + 1, len);
            buf.erase(0, colon + 1 + len + 1);
            std::lock_guard<std::mutex> g(m);
            received.push_back(payload);
            cv.notify_all();
        }
    }
}

// Sends one request and blocks up to five seconds for the response carrying its token. On a
// timeout or failed send it returns false and leaves the previous response in place.
bool Baresip::command(const std::string& name, const std::string& params) {
    if (ctrl < 0) return false;
    std::string tok;
    size_t before;
    {
        std::lock_guard<std::mutex> g(m);
        tok = "t" + std::to_string(++token);
        // Noted before sending, so a response that arrives before the wait begins is still found,
        // while older messages are skipped.
        before = received.size();
    }
    std::string j = "{\"command\":\"" + jsonEscape(name) + "\",\"params\":\"" + jsonEscape(params) +
                    "\",\"token\":\"" + tok + "\"}";
    std::string ns = std::to_string(j.size()) + ":" + j + ",";
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
    // end the test program.
    if (::send(ctrl, ns.data(), ns.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ns.size())) return false;
    std::unique_lock<std::mutex> g(m);
    bool ok = false;
    cv.wait_for(g, std::chrono::seconds(5), [&] {
        for (size_t i = before; i < received.size(); ++i) {
            const auto& r = received[i];
            // The token is matched with its quotes, so "t1" is not found in a response to "t12".
            if (r.find("\"response\":true") != std::string::npos && r.find("\"" + tok + "\"") != std::string::npos) {
                ok = r.find("\"ok\":true") != std::string::npos;
                last = r;
                return true;
            }
        }
        return false;
    });
    return ok;
}

std::string Baresip::lastResponse() {
    std::lock_guard<std::mutex> g(m);
    return last;
}

int Baresip::eventCount(const std::string& type) {
    std::lock_guard<std::mutex> g(m);
    int n = 0;
    for (const auto& r : received)
        if (r.find("\"type\":\"" + type + "\"") != std::string::npos) ++n;
    return n;
}

// With skip = 1 it returns at the second such event. Events that came before the call count too,
// so pass an earlier eventCount() to wait for a new one.
bool Baresip::waitEvent(const std::string& type, int timeoutMs, int skip) {
    return waitUntil([&] { return eventCount(type) > skip; }, timeoutMs, 20);
}

std::vector<std::string> Baresip::messages() {
    std::lock_guard<std::mutex> g(m);
    return received;
}

std::string Baresip::log() const { return readFile(tmp.file("baresip.log")); }

double Baresip::receivedLevel() const {
    DIR* d = opendir(tmp.path().c_str());
    if (!d) return -1;
    // One recording per call: measure the newest, so that a later call is never judged by an
    // earlier call's audio.
    std::string file;
    struct timespec newest {};
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.find("dec") == std::string::npos || n.size() <= 4 || n.compare(n.size() - 4, 4, ".wav") != 0)
            continue;
        struct stat st {};
        if (stat(tmp.file(n).c_str(), &st) != 0) continue;
        if (file.empty() || st.st_mtim.tv_sec > newest.tv_sec ||
            (st.st_mtim.tv_sec == newest.tv_sec && st.st_mtim.tv_nsec > newest.tv_nsec)) {
            file = tmp.file(n);
            newest = st.st_mtim;
        }
    }
    closedir(d);
    if (file.empty()) return -1;
    std::string wav = readFile(file);
    // Samples begin after the 4-byte chunk name and its 4-byte length. That length is not read:
    // the samples run to the end of the file, whatever the header says.
    size_t data = wav.find("data");
    if (data == std::string::npos || wav.size() < data + 8) return -1;
    size_t start = data + 8;
    size_t samples = (wav.size() - start) / 2;
    // baresip decodes at its own rate: take the last 8000 samples (at least 1/6 s at 48 kHz)
    size_t take = samples < 8000 ? samples : 8000;
    if (take == 0) return -1;
    const int16_t* pcm = reinterpret_cast<const int16_t*>(wav.data() + start);
    double sum = 0;
    for (size_t i = samples - take; i < samples; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
    // Root mean square: samples alternating between 1000 and -1000 give 1000, and silence gives 0.
    return std::sqrt(sum / static_cast<double>(take));
}

}  // namespace vorlane::test
