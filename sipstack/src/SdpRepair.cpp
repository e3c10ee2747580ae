#include "SdpRepair.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace sipstack {

namespace {

bool allDigits(const std::string& s, size_t maxLen = 10) {
    if (s.empty() || s.size() > maxLen) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// "m=<media> <port>[/<count>] <proto> <fmt>...": media, port and proto readable.
bool mediaLineOk(const std::vector<std::string>& w) {
    if (w.size() < 3) return false;
    const std::string port = w[1].substr(0, w[1].find('/'));
    return allDigits(port, 5) && std::stoul(port) <= 65535;
}

// An RTP payload type: 0 to 127 (RFC 3551); libre would read larger numbers cut to fewer bits.
bool payloadTypeOk(const std::string& w) { return allDigits(w, 3) && std::stoul(w) <= 127; }

// "<pt> <name>/<rate>[/<params>]"
bool rtpmapOk(const std::string& v) {
    const size_t sp = v.find(' ');
    if (sp == std::string::npos || !allDigits(v.substr(0, sp), 3) || std::stoul(v.substr(0, sp)) > 127) return false;
    const std::string enc = v.substr(sp + 1);
    const size_t slash = enc.find('/');
    if (slash == 0 || slash == std::string::npos) return false;
    const size_t end = enc.find('/', slash + 1);
    return allDigits(enc.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1));
}

// "<fmt> <parameters>"
bool fmtpOk(const std::string& v) {
    const size_t sp = v.find(' ');
    return sp != std::string::npos && sp > 0 && v.find_first_not_of(' ', sp) != std::string::npos;
}

// "<port>[ <nettype> <addrtype> <address>]"
bool rtcpOk(const std::string& v) {
    const std::string port = v.substr(0, v.find(' '));
    return allDigits(port, 5) && std::stoul(port) <= 65535;
}

// "<type>:<number>"
bool bandwidthOk(const std::string& v) {
    const size_t colon = v.find(':');
    return colon != std::string::npos && colon > 0 && allDigits(v.substr(colon + 1));
}

// A line libre reads strictly in a used part (session level or an audio stream).
bool usedLineOk(const std::string& line) {
    const std::string v = line.substr(2);
    if (line[0] == 'b') return bandwidthOk(v);
    if (line[0] != 'a') return true;
    if (v.rfind("rtpmap:", 0) == 0) return rtpmapOk(v.substr(7));
    if (v.rfind("fmtp:", 0) == 0) return fmtpOk(v.substr(5));
    if (v.rfind("rtcp:", 0) == 0) return rtcpOk(v.substr(5));
    return true;
}

}  // namespace

bool repairRemoteSdp(const std::string& text, std::string& out, int& dropped) {
    out.clear();
    dropped = 0;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const bool typed = line.size() >= 2 && std::islower(static_cast<unsigned char>(line[0])) && line[1] == '=';
        if (!typed) {
            if (lines.empty()) return false;  // not a description at all
            ++dropped;
            continue;
        }
        lines.push_back(line);
    }
    if (lines.empty() || lines[0][0] != 'v') return false;
    bool origin = false, media = false;
    for (const auto& l : lines) {
        if (l[0] == 'm') {
            media = true;
            break;
        }
        if (l[0] == 'o') origin = true;
    }
    if (!origin || !media) return false;

    bool inUnused = false;
    for (const auto& l : lines) {
        if (l[0] == 'm') {
            const std::vector<std::string> w = words(l.substr(2));
            bool ok = mediaLineOk(w);
            std::string line = l;
            if (ok && w[0] == "audio" && w[2].rfind("RTP/", 0) == 0) {
                // an audio stream keeps its readable formats; without one it is refused
                std::string kept;
                for (size_t i = 3; i < w.size(); ++i)
                    if (payloadTypeOk(w[i])) kept += " " + w[i];
                if (kept.empty()) {
                    ok = false;
                } else if (std::count(kept.begin(), kept.end(), ' ') != static_cast<long>(w.size() - 3)) {
                    line = "m=" + w[0] + " " + w[1] + " " + w[2] + kept;
                    ++dropped;
                }
            }
            inUnused = !ok || w[0] != "audio";
            if (ok) {
                out += line + "\r\n";
            } else {
                // nothing of it is used; the answer still needs a line for it
                std::string m = "m=" + (w.empty() ? std::string("unknown") : w[0]) + " 0 " +
                                (w.size() > 2 ? w[2] : std::string("RTP/AVP"));
                for (size_t i = 3; i < w.size(); ++i) m += " " + w[i];
                out += m + "\r\n";
                ++dropped;
            }
            continue;
        }
        if (inUnused || !usedLineOk(l)) {
            ++dropped;
            continue;
        }
        out += l + "\r\n";
    }
    return true;
}

}  // namespace sipstack
