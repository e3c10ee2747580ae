// Configuration records of the endpoint, transports and accounts, and the stack's enums.
#pragma once

#include <string>
#include <vector>

#include "pj/types.h"

namespace pj {

using StringVector = std::vector<std::string>;
using IntVector = std::vector<int>;
using TransportId = int;

struct LogConfig {
    unsigned msgLogging = 1;
    unsigned level = 5;         // lines up to this level are produced
    unsigned consoleLevel = 4;  // lines up to this level reach the log function / console
};

struct MediaConfig {
    unsigned clockRate = 16000;      // conference bridge rate
    unsigned sndClockRate = 0;       // 0: same as clockRate
    unsigned channelCount = 1;
    unsigned audioFramePtime = 20;   // ms per frame
    unsigned ecTailLen = 200;        // echo canceller tail (ms), 0 disables it
    unsigned ecOptions = 0;
    int jbMinPre = -1;               // jitter buffer minimum prefetch in frames (-1 default)
    int jbMaxPre = -1;
    int jbMax = -1;
    bool noVad = false;
};

struct UaConfig {
    unsigned maxCalls = 4;
    unsigned threadCnt = 1;
    StringVector stunServer;
    std::string userAgent;
    // An incoming call still unanswered after this many seconds is ended with 480 Temporarily
    // Unavailable, so a caller that vanished without CANCEL frees its call slot. 0 or more
    // than 180 gives 180 (the three minutes of RFC 3261's Timer C).
    unsigned incomingCallTimeoutSec = 180;
};

struct EpConfig {
    UaConfig uaConfig;
    LogConfig logConfig;
    MediaConfig medConfig;
};

enum pjsip_transport_type_e {
    PJSIP_TRANSPORT_UNSPECIFIED = 0,
    PJSIP_TRANSPORT_UDP = 1,
    PJSIP_TRANSPORT_TCP = 2,
    PJSIP_TRANSPORT_TLS = 3
};

struct TlsConfig {
    std::string CaListFile;  // empty: the system's CA store (honours SSL_CERT_FILE)
    // The transport's own certificate (PEM chain) and its key (empty: in certFile). Only with
    // a certificate does the transport's listener complete handshakes, so only then do calls
    // name it in their Contacts; without one, peers reach the stack over the connections it
    // opened.
    std::string certFile;
    std::string privKeyFile;
    bool verifyServer = true;
};

struct TransportConfig {
    unsigned port = 0;          // 0: any free port
    std::string boundAddress;   // empty: any address
    std::string publicAddress;
    TlsConfig tlsConfig;
};

struct TransportInfo {
    TransportId id = -1;
    pjsip_transport_type_e type = PJSIP_TRANSPORT_UNSPECIFIED;
    std::string typeName;       // "UDP", "TCP", "TLS"
    std::string localName;      // "ip:port" of the bound socket
};

enum pjsip_status_code {
    PJSIP_SC_NULL = 0,
    PJSIP_SC_TRYING = 100,
    PJSIP_SC_RINGING = 180,
    PJSIP_SC_OK = 200,
    PJSIP_SC_BAD_REQUEST = 400,
    PJSIP_SC_UNAUTHORIZED = 401,
    PJSIP_SC_FORBIDDEN = 403,
    PJSIP_SC_NOT_FOUND = 404,
    PJSIP_SC_REQUEST_TIMEOUT = 408,
    PJSIP_SC_TEMPORARILY_UNAVAILABLE = 480,
    PJSIP_SC_CALL_TSX_DOES_NOT_EXIST = 481,
    PJSIP_SC_BUSY_HERE = 486,
    PJSIP_SC_REQUEST_TERMINATED = 487,
    PJSIP_SC_NOT_ACCEPTABLE_HERE = 488,
    PJSIP_SC_INTERNAL_SERVER_ERROR = 500,
    PJSIP_SC_SERVICE_UNAVAILABLE = 503,
    PJSIP_SC_DECLINE = 603
};

struct AuthCredInfo {
    std::string scheme = "digest";
    std::string realm;     // "*" answers every realm
    std::string username;
    int dataType = 0;      // 0: plain password
    std::string data;      // the password; never logged

    AuthCredInfo() = default;
    AuthCredInfo(const std::string& scheme, const std::string& realm, const std::string& user,
                 int dataType, const std::string& data)
        : scheme(scheme), realm(realm), username(user), dataType(dataType), data(data) {}
};
using AuthCredInfoVector = std::vector<AuthCredInfo>;

struct AccountRegConfig {
    std::string registrarUri;
    bool registerOnAdd = true;
    unsigned timeoutSec = 300;        // requested expiry; refreshed before it runs out
    unsigned retryIntervalSec = 0;    // 0: no automatic retry after a failure
};

struct AccountSipConfig {
    AuthCredInfoVector authCreds;
    StringVector proxies;
    TransportId transportId = -1;     // -1: not bound, the request URI picks the transport
};

struct AccountNatConfig {
    bool iceEnabled = false;
};

struct AccountConfig {
    std::string idUri;
    AccountRegConfig regConfig;
    AccountSipConfig sipConfig;
    AccountNatConfig natConfig;
};

}  // namespace pj
