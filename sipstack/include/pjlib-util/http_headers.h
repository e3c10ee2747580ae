/* pjlib-util-style HTTP header list: a fixed table of name/value pairs for a request. */
#ifndef PJLIB_UTIL_HTTP_HEADERS_H
#define PJLIB_UTIL_HTTP_HEADERS_H

#include "pj/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most headers one list holds. */
#define PJ_HTTP_HEADER_SIZE 32

typedef struct pj_http_header_elmt {
    pj_str_t name;
    pj_str_t value;
} pj_http_header_elmt;

typedef struct pj_http_headers {
    unsigned count;
    pj_http_header_elmt header[PJ_HTTP_HEADER_SIZE];
} pj_http_headers;

/* Appends a header. The strings are not copied: they must live as long as the list is used.
 * PJ_EINVAL for a NULL argument or a NULL/negative-length name or value, PJ_ETOOMANY when the list
 * already holds PJ_HTTP_HEADER_SIZE headers; the list is unchanged on failure. */
pj_status_t pj_http_headers_add_elmt(pj_http_headers *headers, const pj_str_t *name,
                                     const pj_str_t *val);

/* The same with NUL-terminated name and value. */
pj_status_t pj_http_headers_add_elmt2(pj_http_headers *headers, char *name, char *val);

#ifdef __cplusplus
}
#endif

#endif
