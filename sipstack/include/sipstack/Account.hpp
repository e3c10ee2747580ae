// A SIP account: identity, registration and incoming calls. At most 8 live accounts.
#pragma once

#include <string>

#include "pjsip/sip_module.h"
#include "sipstack/Config.hpp"

namespace pj {

// A received SIP message handed to a callback; pjRxData points at the stack's
// pjsip_rx_data (parsed message with its header list in order) and is valid only during the
// callback.
struct SipRxData {
    std::string info;      // e.g. "INVITE sip:bob@127.0.0.1 (rdata...)"
    std::string wholeMsg;  // the message as received
    std::string srcAddress;
    void* pjRxData = nullptr;
};

struct OnRegStateParam {
    pj_status_t status = PJ_SUCCESS;
    pjsip_status_code code = PJSIP_SC_NULL;
    std::string reason;
    SipRxData rdata;
    unsigned expiration = 0;  // granted expiry; 0 after a successful unregistration and for failures
};

struct OnIncomingCallParam {
    int callId = -1;
    SipRxData rdata;  // the INVITE
};

struct AccountInfo {
    int id = -1;
    bool isDefault = false;
    std::string uri;
    bool regIsConfigured = false;
    bool regIsActive = false;
    unsigned regExpiresSec = 0;
    pjsip_status_code regStatus = PJSIP_SC_NULL;
    std::string regStatusText;
    pj_status_t regLastErr = PJ_SUCCESS;
};

class Account {
public:
    Account();
    // Deletes the stack's account if it still exists and the library is not being destroyed.
    virtual ~Account();

    // Adds the account; with regConfig.registerOnAdd the first REGISTER leaves at once (its
    // outcome may arrive through onRegState before create returns). Throws pj::Error.
    void create(const AccountConfig& cfg, bool makeDefault = false);
    bool isValid() const;
    int getId() const;
    AccountInfo getInfo() const;
    void setDefault();
    bool isDefault() const;

    // true: REGISTER (again); false: REGISTER with expiry 0.
    void setRegistration(bool renew);
    // Deletes the stack's account (unregistering first if still needed); the object stays.
    void shutdown();

    static Account* lookup(int accId);

    virtual void onIncomingCall(OnIncomingCallParam& prm) { (void)prm; }
    virtual void onRegState(OnRegStateParam& prm) { (void)prm; }

    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

private:
    int id = -1;
    friend class AccountRegistry;
};

}  // namespace pj
