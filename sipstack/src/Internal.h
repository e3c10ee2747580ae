// What the endpoint's life cycle needs of the other parts of the signalling layer.
#pragma once

#include "sipstack/Config.hpp"

struct sip_msg;

namespace sipstack {

// Modules (SipModules.cpp)
bool dispatchToModules(const struct sip_msg* msg);  // true when a module took the request
void unregisterAllModules();
void setEndpointUp(bool up);

// Accounts (Account.cpp): shut every account down without callbacks.
void shutdownAllAccounts();

// Calls (CallIncoming.cpp, CallTable.cpp)
bool onIncomingInvite(const struct sip_msg* msg);  // the sipsess connect handler's body
void hangupAllCallsNow(bool destroying);
bool cancelIncoming(const struct sip_msg* cancel);  // CANCEL of an incoming call not yet accepted

// STUN (Stun.cpp): resolves and checks the servers; the resolved "ip:port" list, or throws.
std::vector<std::string> resolveStunServers(const pj::StringVector& servers, bool check);

}  // namespace sipstack
