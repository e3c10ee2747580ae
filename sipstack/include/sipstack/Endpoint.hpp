// The one stack instance: its life cycle, transports, STUN servers and log writing.
#pragma once

#include <string>

#include "sipstack/AudDevManager.hpp"
#include "sipstack/Config.hpp"
#include "sipstack/Error.hpp"

namespace pj {

enum pjsua_state { PJSUA_STATE_NULL, PJSUA_STATE_CREATED, PJSUA_STATE_INIT, PJSUA_STATE_STARTING,
                   PJSUA_STATE_RUNNING, PJSUA_STATE_CLOSING };

class Endpoint {
public:
    // Only one Endpoint may exist at a time: constructing a second one throws pj::Error
    // (PJ_EEXISTS), and so does libCreate on an endpoint already created.
    Endpoint();
    virtual ~Endpoint();  // libDestroy()

    // Throws pj::Error when no Endpoint exists.
    static Endpoint& instance();

    void libCreate();
    void libInit(const EpConfig& cfg);
    void libStart();
    // Hangs up every call, shuts down every account, unregisters every module, stops the media
    // and joins the stack thread. Harmless when called again.
    void libDestroy(unsigned prmFlags = 0);
    pjsua_state libGetState() const;

    // UDP, TCP or TLS; at most 8 transports, a failed open takes no slot.
    TransportId transportCreate(pjsip_transport_type_e type, const TransportConfig& cfg);
    IntVector transportEnum() const;
    TransportInfo transportGetInfo(TransportId id) const;

    // Resolves every server ("host" or "host:port", numeric addresses here) before returning
    // when wait is true; throws when none resolves. The list serves STUN binding discovery.
    void natUpdateStunServers(const StringVector& servers, bool wait);

    void hangupAllCalls();
    AudDevManager& audDevManager();

    void utilLogWrite(int level, const std::string& sender, const std::string& msg);

    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

private:
    AudDevManager audDevMgr;
};

}  // namespace pj
