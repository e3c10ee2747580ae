// HTTP header list: appends name/value pairs to a fixed table without copying them.
#include "pjlib-util/http_headers.h"

#include <cstring>

extern "C" {

// Stores only the two pj_str_t descriptors, so the characters behind name and val must outlive the
// header list.
pj_status_t pj_http_headers_add_elmt(pj_http_headers *headers, const pj_str_t *name,
                                     const pj_str_t *val)
{
    if (!headers || !name || !val || !name->ptr || !val->ptr || name->slen < 0 || val->slen < 0)
        return PJ_EINVAL;
    // Checked before the store: a full table stays unchanged.
    if (headers->count >= PJ_HTTP_HEADER_SIZE) return PJ_ETOOMANY;
    headers->header[headers->count].name = *name;
    headers->header[headers->count].value = *val;
    ++headers->count;
    return PJ_SUCCESS;
}

// Both strings must be NUL-terminated, since pj_str measures them with strlen, and must stay
// allocated as long as the list is used.
pj_status_t pj_http_headers_add_elmt2(pj_http_headers *headers, char *name, char *val)
{
    if (!name || !val) return PJ_EINVAL;
    pj_str_t n = pj_str(name);
    pj_str_t v = pj_str(val);
    return pj_http_headers_add_elmt(headers, &n, &v);
}

} // extern "C"
