// The stack's accounts (at most 8): configuration, registration state and the pj::Account
// object that receives their callbacks; the table of them lives in the stack object
// (Stack.h). Touched under StackLock or on the stack thread.
#pragma once

#include <string>

#include "SipUri.h"
#include "pj/types.h"
#include "pjsua-lib/pjsua.h"
#include "sipstack/Account.hpp"

struct sip_msg;
struct sipreg;

namespace sipstack {

struct RegCtx;  // libre's callback argument of a registration (Account.cpp)

struct AccountSlot {
    bool used = false;
    unsigned gen = 0;
    pj::Account* obj = nullptr;
    pj::AccountConfig cfg;
    ParsedUri id;
    ParsedUri registrar;
    std::string cuser;
    struct sipreg* reg = nullptr;
    RegCtx* ctx = nullptr;
    bool registered = false;
    unsigned expires = 0;
    pj::pjsip_status_code status = pj::PJSIP_SC_NULL;
    std::string statusText;
    pj_status_t lastErr = PJ_SUCCESS;
};

struct AccountTable {
    AccountSlot slot[PJSUA_MAX_ACC];
    int defaultAcc = -1;
    unsigned genCounter = 0;
};

// The account an incoming INVITE is for: the one whose user matches the Request-URI's user,
// else the default account, else the first; -1 when there is none.
int accountForRequest(const struct sip_msg* msg);
pj::Account* accountObject(int accId);
// The account's identity (AOR) and display name for requests it sends.
bool accountIdentity(int accId, std::string& uri, std::string& displayName, bool& ice);
// Answers a digest challenge with the account's credentials (for calls); 0 or an errno.
int accountAuth(int accId, char** user, char** pass, const char* realm);

}  // namespace sipstack
