// placeholder until the call layer lands
#include "sipstack/Call.hpp"
#include "Internal.h"
#include "Re.h"
#include "Stack.h"
namespace sipstack {
bool onIncomingInvite(const struct sip_msg* msg) { sip_treply(nullptr, stack().sip, msg, 500, "Internal Server Error"); return true; }
void hangupAllCallsNow(bool) {}
}
