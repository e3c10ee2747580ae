// The stack's accounts (at most 8): configuration, registration state and the pj::Account
// object that receives their callbacks. Touched under StackLock or on the stack thread.
#pragma once

#include <string>

#include "sipstack/Account.hpp"

struct sip_msg;

namespace sipstack {

// The account an incoming INVITE is for: the one whose user matches the Request-URI's user,
// else the default account, else the first; -1 when there is none.
int accountForRequest(const struct sip_msg* msg);
pj::Account* accountObject(int accId);
// The account's identity (AOR) and display name for requests it sends.
bool accountIdentity(int accId, std::string& uri, std::string& displayName, bool& ice);
// Answers a digest challenge with the account's credentials (for calls); 0 or an errno.
int accountAuth(int accId, char** user, char** pass, const char* realm);

}  // namespace sipstack
