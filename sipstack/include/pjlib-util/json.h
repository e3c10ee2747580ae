/* pjlib-util-style JSON reader (RFC 8259): the document becomes a tree of elements allocated
 * from a pool. Members of an object are kept in document order, duplicates included. */
#ifndef PJLIB_UTIL_JSON_H
#define PJLIB_UTIL_JSON_H

#include "pj/pool.h"
#include "pj/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Deepest nesting of arrays and objects a document may have. */
#define PJ_JSON_MAX_DEPTH 64

typedef enum pj_json_val_type {
    PJ_JSON_VAL_NULL,
    PJ_JSON_VAL_BOOL,
    PJ_JSON_VAL_NUMBER,
    PJ_JSON_VAL_STRING,
    PJ_JSON_VAL_ARRAY,
    PJ_JSON_VAL_OBJ
} pj_json_val_type;

typedef struct pj_json_elem pj_json_elem;

/* Children of an array or object, in document order. */
typedef struct pj_json_list {
    pj_json_elem *first;
    pj_json_elem *last;
    unsigned count;
} pj_json_list;

struct pj_json_elem {
    pj_json_elem *next;  /* next sibling, NULL for the last */
    pj_str_t name;       /* member name; empty for the root and array items */
    pj_json_val_type type;
    union {
        pj_bool_t is_true;     /* PJ_JSON_VAL_BOOL */
        double num;            /* PJ_JSON_VAL_NUMBER */
        pj_str_t str;          /* PJ_JSON_VAL_STRING */
        pj_json_list children; /* PJ_JSON_VAL_ARRAY, PJ_JSON_VAL_OBJ */
    } value;
};

/* Where a parse failed. */
typedef struct pj_json_err_info {
    unsigned line; /* 1-based */
    unsigned col;  /* 1-based */
    unsigned err_char;
} pj_json_err_info;

/* Parses the text in buffer. The text ends after *size bytes or at the first NUL byte, whichever
 * comes first. Strings and names are unescaped in place (UTF-8; \u escapes, surrogate pairs
 * included), NUL-terminated, and point into buffer, so the tree lives as long as both buffer and
 * pool; the buffer is changed even when the parse fails. On success *size is set to the number of
 * bytes read. Returns NULL for NULL arguments, text that is not one complete JSON value (trailing
 * whitespace aside), nesting deeper than PJ_JSON_MAX_DEPTH, or short memory; err_info (may be
 * NULL) then tells where. */
pj_json_elem *pj_json_parse(pj_pool_t *pool, char *buffer, pj_size_t *size,
                            pj_json_err_info *err_info);

#ifdef __cplusplus
}
#endif

#endif
