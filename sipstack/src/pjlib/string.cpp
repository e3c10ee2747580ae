// Counted strings: comparisons that treat a NULL pointer or negative length as the empty string.
#include "pj/types.h"

#include <cstring>
#include <strings.h>

namespace {

// The comparisons take their lengths from here, so a null pointer or negative length reaches
// compare() as "" with length 0.
pj_size_t lengthOf(const pj_str_t *s) { return (s && s->ptr && s->slen > 0) ? (pj_size_t)s->slen : 0; }

// Compares the common prefix, then lets the shorter string sort first: "ab" against "abc" gives
// -1. The result is -1, 0 or 1.
int compare(const char *a, pj_size_t alen, const char *b, pj_size_t blen, bool icase)
{
    pj_size_t n = alen < blen ? alen : blen;
    int r = n ? (icase ? strncasecmp(a, b, n) : std::memcmp(a, b, n)) : 0;
    if (r) return r < 0 ? -1 : 1;
    return alen < blen ? -1 : (alen > blen ? 1 : 0);
}

} // namespace

extern "C" {

// Borrows str without copying, so the result is valid only as long as str is. NULL gives length 0.
pj_str_t pj_str(char *str)
{
    pj_str_t s;
    s.ptr = str;
    s.slen = str ? (pj_ssize_t)std::strlen(str) : 0;
    return s;
}

int pj_strcmp(const pj_str_t *str1, const pj_str_t *str2)
{
    return compare(lengthOf(str1) ? str1->ptr : "", lengthOf(str1), lengthOf(str2) ? str2->ptr : "",
                   lengthOf(str2), false);
}

int pj_stricmp(const pj_str_t *str1, const pj_str_t *str2)
{
    return compare(lengthOf(str1) ? str1->ptr : "", lengthOf(str1), lengthOf(str2) ? str2->ptr : "",
                   lengthOf(str2), true);
}

// The cast only fits str2 into pj_str_t; nothing is written through it. A NULL str2 compares as
// empty.
int pj_strcmp2(const pj_str_t *str1, const char *str2)
{
    pj_str_t s = pj_str(const_cast<char *>(str2));
    return pj_strcmp(str1, &s);
}

int pj_stricmp2(const pj_str_t *str1, const char *str2)
{
    pj_str_t s = pj_str(const_cast<char *>(str2));
    return pj_stricmp(str1, &s);
}

} // extern "C"
