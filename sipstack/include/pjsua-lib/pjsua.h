/* pjsua-level C helpers of the stack. */
#ifndef PJSUA_LIB_PJSUA_H
#define PJSUA_LIB_PJSUA_H

#include "pj/types.h"
#include "pj/log.h"
#include "pjsip/sip_module.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PJSUA_INVALID_ID (-1)
#define PJSUA_MAX_CALLS 4
#define PJSUA_MAX_ACC 8
#define PJSIP_MAX_TRANSPORTS 8

/* Bits of a call operation's call setting (CallOpParam::opt.flag). */
typedef enum pjsua_call_flag {
    /* reinvite: release a local hold, offering sendrecv again */
    PJSUA_CALL_UNHOLD = 1
} pjsua_call_flag;

/* The running endpoint's SIP endpoint, or NULL when the library is not initialised. */
pjsip_endpoint *pjsua_get_pjsip_endpt(void);

/* Conference bridge, by slot (slot 0 is the sound device). */
pj_status_t pjsua_conf_connect(int source, int sink);
pj_status_t pjsua_conf_disconnect(int source, int sink);
pj_status_t pjsua_conf_adjust_rx_level(int slot, float level);
pj_status_t pjsua_conf_adjust_tx_level(int slot, float level);
/* Signal levels 0..255 of the last frames: tx_level what the port sends out of the bridge,
 * rx_level what it brings into it. */
pj_status_t pjsua_conf_get_signal_level(int slot, unsigned *tx_level, unsigned *rx_level);

#ifdef __cplusplus
}
#endif

#endif
