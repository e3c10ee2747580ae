/* The SIP module C interface: received messages, header lookup, module registration and
 * stateless answers. A registered module sees every incoming request that no transaction took,
 * in priority order (lower first), before the stack's own dialog, invite and event handling. */
#ifndef PJSIP_SIP_MODULE_H
#define PJSIP_SIP_MODULE_H

#include "pj/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pjsip_endpoint pjsip_endpoint;

/* Module priorities of the stack's own layers. */
enum pjsip_module_priority {
    PJSIP_MOD_PRIORITY_TRANSPORT_LAYER = 8,
    PJSIP_MOD_PRIORITY_TSX_LAYER = 16,
    PJSIP_MOD_PRIORITY_UA_PROXY_LAYER = 32,
    PJSIP_MOD_PRIORITY_DIALOG_USAGE = 48,
    PJSIP_MOD_PRIORITY_APPLICATION = 64
};

typedef enum pjsip_method_e {
    PJSIP_INVITE_METHOD,
    PJSIP_CANCEL_METHOD,
    PJSIP_ACK_METHOD,
    PJSIP_BYE_METHOD,
    PJSIP_REGISTER_METHOD,
    PJSIP_OPTIONS_METHOD,
    PJSIP_OTHER_METHOD
} pjsip_method_e;

typedef struct pjsip_method {
    pjsip_method_e id;
    pj_str_t name;
} pjsip_method;

/* 0 when both methods are the same (by id, or by name for PJSIP_OTHER_METHOD). */
int pjsip_method_cmp(const pjsip_method *m1, const pjsip_method *m2);
const pjsip_method *pjsip_get_notify_method(void);
const pjsip_method *pjsip_get_subscribe_method(void);

typedef enum pjsip_hdr_e {
    PJSIP_H_OTHER = 0,
    PJSIP_H_EVENT = 1
} pjsip_hdr_e;

/* Common members of every header; the list is circular with the message's hdr as its head. */
#define PJSIP_DECL_HDR_MEMBER(hdr) \
    struct hdr *prev;              \
    struct hdr *next;              \
    pjsip_hdr_e type;              \
    pj_str_t name;                 \
    pj_str_t sname

typedef struct pjsip_hdr {
    PJSIP_DECL_HDR_MEMBER(pjsip_hdr);
} pjsip_hdr;

/* Every header of a received message is a generic string header (its value in hvalue),
 * except "Event" (compact form "o"), which is parsed into pjsip_event_hdr. */
typedef struct pjsip_generic_string_hdr {
    PJSIP_DECL_HDR_MEMBER(pjsip_generic_string_hdr);
    pj_str_t hvalue;
} pjsip_generic_string_hdr;

typedef struct pjsip_event_hdr {
    PJSIP_DECL_HDR_MEMBER(pjsip_event_hdr);
    pj_str_t event_type; /* the package name, without parameters */
    pj_str_t id_param;
    pj_str_t other_param; /* the remaining parameters, raw, without the leading ';' */
} pjsip_event_hdr;

typedef enum pjsip_msg_type_e { PJSIP_REQUEST_MSG, PJSIP_RESPONSE_MSG } pjsip_msg_type_e;

typedef struct pjsip_request_line {
    pjsip_method method;
    pj_str_t uri; /* the Request-URI as text */
} pjsip_request_line;

typedef struct pjsip_status_line {
    int code;
    pj_str_t reason;
} pjsip_status_line;

typedef struct pjsip_msg_body {
    pj_str_t content_type;
    void *data;
    unsigned len;
} pjsip_msg_body;

typedef struct pjsip_msg {
    pjsip_msg_type_e type;
    union {
        pjsip_request_line req;
        pjsip_status_line status;
    } line;
    pjsip_hdr hdr; /* list head */
    pjsip_msg_body *body;
} pjsip_msg;

/* A received message. The stack owns it; it lives until the module callback returns. */
typedef struct pjsip_rx_data {
    struct {
        char *msg_buf; /* the whole message as received */
        int len;
        pjsip_msg *msg;
        pj_str_t call_id;
        pj_str_t cseq_method;
    } msg_info;
    struct {
        char src_name[64]; /* source address as text */
        int src_port;
        char transport[8]; /* "UDP", "TCP" or "TLS" */
    } pkt_info;
    void *internal; /* the stack's private handle of the message */
} pjsip_rx_data;

/* First header with this name (case-insensitive; the compact form is filed under the full
 * name) after `start`, or from the beginning when start is NULL; NULL when none. */
void *pjsip_msg_find_hdr_by_name(const pjsip_msg *msg, const pj_str_t *name, const void *start);

typedef struct pjsip_module {
    struct pjsip_module *prev, *next; /* list links, used by the endpoint */
    pj_str_t name;
    int id;       /* -1 while not registered */
    int priority; /* lower runs first */
    pj_status_t (*load)(pjsip_endpoint *endpt);
    pj_status_t (*start)(void);
    pj_status_t (*stop)(void);
    pj_status_t (*unload)(void);
    pj_bool_t (*on_rx_request)(pjsip_rx_data *rdata);
    pj_bool_t (*on_rx_response)(pjsip_rx_data *rdata);
    pj_status_t (*on_tx_request)(void *tdata);
    pj_status_t (*on_tx_response)(void *tdata);
    void (*on_tsx_state)(void *tsx, void *event);
} pjsip_module;

pj_status_t pjsip_endpt_register_module(pjsip_endpoint *endpt, pjsip_module *mod);
pj_status_t pjsip_endpt_unregister_module(pjsip_endpoint *endpt, pjsip_module *mod);

/* Answers a request without a transaction. st_text NULL gives the standard reason phrase;
 * hdr_list (extra headers) and body may be NULL. */
pj_status_t pjsip_endpt_respond_stateless(pjsip_endpoint *endpt, pjsip_rx_data *rdata, int st_code,
                                          const pj_str_t *st_text, const pjsip_hdr *hdr_list,
                                          const pjsip_msg_body *body);

#ifdef __cplusplus
}
#endif

#endif
