/*
 * Starts kamailio from a template configuration whose ports, paths and optional statements are
 * replaced as text, then probes it over the network until it responds. Each attempt takes new
 * ports, rewrites the configuration in the temporary directory and launches the process; a start
 * that never answers is retried, while setup failures end the constructor at once. The reason for
 * a failure is left in why, and the log file serves both that message and the later counting of
 * requests.
 */
#include "Kamailio.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "FreePort.h"
#include "WaitUntil.h"
#include "Loopback.h"

namespace vorlane::test {
namespace {

// true when an OPTIONS to 127.0.0.1:port over UDP gets any answer.
bool answersOptions(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    // Port 0 lets the system choose; getsockname then yields the real number for the Via header,
    // branch and Call-ID.
    sockaddr_in a = loopbackAddress();
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    unsigned lport = ntohs(a.sin_port);
    std::ostringstream m;
    m << "OPTIONS sip:127.0.0.1:" << port << " SIP/2.0\r\n"
      << "Via: SIP/2.0/UDP 127.0.0.1:" << lport << ";branch=z9hG4bKprobe" << lport << ";rport\r\n"
      << "From: <sip:probe@127.0.0.1>;tag=probe\r\nTo: <sip:127.0.0.1:" << port << ">\r\n"
      << "Call-ID: probe-" << lport << "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    std::string s = m.str();
    sockaddr_in to = loopbackAddress(port);
    sendto(fd, s.data(), s.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    // Any datagram within 300 ms counts, whatever its SIP status.
    bool ok = poll(&p, 1, 300) > 0;
    close(fd);
    return ok;
}

bool acceptsTcp(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in to = loopbackAddress(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return ok;
}

}  // namespace

Kamailio::Kamailio(KamailioOptions options) {
    if (tmp.path().empty()) { why = "no temporary directory"; return; }
    for (int attempt = 0; attempt < 3 && !running; ++attempt) {
        // Process::start refuses while a child is held, so the one from a failed attempt must go
        // first.
        proc.stop();
        sipPort = freePortBlock(options.tls ? 2 : 1);
        if (!sipPort) { why = "no free port"; return; }
        std::string cfgText;
        if (options.tls) {
            if (!ca) {
                ca = std::make_unique<TestCa>(tmp.file("ca"), options.certNames);
                if (!ca->ok()) { why = "test CA could not be made"; return; }
            }
            // The block of two keeps this neighbour free: with sipPort 30000, TLS gets 30001.
            tlsPortNo = static_cast<uint16_t>(sipPort + 1);
            std::string tlsCfg = replaceAll(readFile(peersFile("kamailio-tls.tls.cfg")), "/PATH/", tmp.file("ca") + "/");
            writeFile(tmp.file("tls.cfg"), tlsCfg);
            cfgText = readFile(peersFile("kamailio-tls.cfg"));
            // Must precede the general /PATH/ replacement, which would otherwise turn this into a
            // path to kamailio-tls.tls.cfg, a name not written there.
            cfgText = replaceAll(cfgText, "/PATH/kamailio-tls.tls.cfg", tmp.file("tls.cfg"));
            cfgText = replaceAll(cfgText, "/PATH/", tmp.path() + "/");
            cfgText = replaceAll(cfgText, "5071", std::to_string(tlsPortNo));
        } else {
            cfgText = readFile(peersFile("kamailio-proxy.cfg"));
        }
        cfgText = replaceAll(cfgText, "5070", std::to_string(sipPort));
        // An assignment takes the call's place, so the script still has a statement there.
        if (!options.recordRoute) cfgText = replaceAll(cfgText, "record_route();", "$var(rr) = 0;");
        if (!options.reachBackOnly.empty())
            cfgText = replaceAll(cfgText, "if ($pr != \"udp\") { fix_nated_register(); }",
                                 "if ($pr != \"udp\" && $fU == \"" + options.reachBackOnly + "\") { fix_nated_register(); }");
        // readFile gives an empty text for a missing file and replaceAll keeps it empty, so one
        // check here covers either main template.
        if (cfgText.empty()) { why = "kamailio configuration missing"; return; }
        writeFile(tmp.file("kamailio.cfg"), cfgText);
        std::vector<std::string> argv = {"kamailio", "-DD", "-E", "-f", tmp.file("kamailio.cfg"), "-m", "32", "-M", "8",
                                         "-P", tmp.file("kamailio.pid"), "-Y", tmp.path()};
        if (options.inviteAuth) {
            argv.push_back("-A");
            argv.push_back("WITH_INVITE_AUTH");
        }
        if (!proc.start(argv, tmp.file("kamailio.log"))) { why = "kamailio could not start"; return; }
        // The process check comes first, so a child that has ended is not probed over the network.
        running = waitUntil([&] { return proc.running() && acceptsTcp(sipPort) && answersOptions(sipPort) &&
                                         (!options.tls || acceptsTcp(tlsPortNo)); },
                            15000, 100);
        if (!running) why = "kamailio did not come up: " + log().substr(0, 2000);
    }
}

Kamailio::~Kamailio() { stop(); }

void Kamailio::stop() {
    proc.stop();
    running = false;
}

std::string Kamailio::uri(const std::string& transport) const {
    if (transport == "tls") return "sip:127.0.0.1:" + std::to_string(tlsPortNo) + ";transport=tls";
    std::string u = "sip:127.0.0.1:" + std::to_string(sipPort);
    if (transport == "tcp") u += ";transport=tcp";
    return u;
}

std::string Kamailio::caFile() const { return ca ? ca->caFile() : std::string(); }

std::string Kamailio::log() const { return readFile(tmp.file("kamailio.log")); }

int Kamailio::count(const std::string& needle) const {
    // Counts lines, not occurrences, and rereads the log on each call.
    std::istringstream in(log());
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.find(needle) != std::string::npos) ++n;
    return n;
}

}  // namespace vorlane::test
