/* Basic pjlib-style types and status codes shared by every part of the stack. */
#ifndef PJ_TYPES_H
#define PJ_TYPES_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Zero is success and other values are errors, so a status must not be tested like a pj_bool_t,
   where zero means false. */
typedef int pj_status_t;
typedef int pj_bool_t;
/* Signed, unlike pj_size_t: comparing the two directly converts a negative length to a huge
   unsigned one. */
typedef ssize_t pj_ssize_t;
typedef size_t pj_size_t;
typedef unsigned int pj_uint32_t;
typedef int pj_int32_t;
typedef short pj_int16_t;
typedef unsigned short pj_uint16_t;
typedef unsigned char pj_uint8_t;

#define PJ_TRUE 1
#define PJ_FALSE 0

#define PJ_SUCCESS 0
/* Serves only as a base: the codes that follow start at offset 1 and run without gaps to 24, so
   the last is 70024 and a new one would take 25. */
#define PJ_ERRNO_START_STATUS 70000
#define PJ_EUNKNOWN (PJ_ERRNO_START_STATUS + 1)   /* 70001 */
#define PJ_EPENDING (PJ_ERRNO_START_STATUS + 2)   /* 70002 */
#define PJ_ETOOMANYCONN (PJ_ERRNO_START_STATUS + 3)
#define PJ_EINVAL (PJ_ERRNO_START_STATUS + 4)     /* 70004 */
#define PJ_ENAMETOOLONG (PJ_ERRNO_START_STATUS + 5)
#define PJ_ENOTFOUND (PJ_ERRNO_START_STATUS + 6)  /* 70006 */
#define PJ_ENOMEM (PJ_ERRNO_START_STATUS + 7)     /* 70007 */
#define PJ_EBUG (PJ_ERRNO_START_STATUS + 8)
#define PJ_ETIMEDOUT (PJ_ERRNO_START_STATUS + 9)  /* 70009 */
#define PJ_ETOOMANY (PJ_ERRNO_START_STATUS + 10)  /* 70010 */
#define PJ_EBUSY (PJ_ERRNO_START_STATUS + 11)
#define PJ_ENOTSUP (PJ_ERRNO_START_STATUS + 12)   /* 70012 */
#define PJ_EINVALIDOP (PJ_ERRNO_START_STATUS + 13)/* 70013 */
#define PJ_ECANCELLED (PJ_ERRNO_START_STATUS + 14)
#define PJ_EEXISTS (PJ_ERRNO_START_STATUS + 15)   /* 70015 */
#define PJ_EEOF (PJ_ERRNO_START_STATUS + 16)
/* Distinct from PJ_ETOOSMALL, though both can report short output room: the audio encoder is
   expected to give this one, the base64 functions the other. */
#define PJ_ETOOBIG (PJ_ERRNO_START_STATUS + 17)   /* 70017 */
#define PJ_ERESOLVE (PJ_ERRNO_START_STATUS + 18)  /* 70018 */
#define PJ_ETOOSMALL (PJ_ERRNO_START_STATUS + 19) /* 70019 */
#define PJ_EIGNORED (PJ_ERRNO_START_STATUS + 20)
#define PJ_EIPV6NOTSUP (PJ_ERRNO_START_STATUS + 21)
#define PJ_EAFNOTSUP (PJ_ERRNO_START_STATUS + 22)
#define PJ_EGONE (PJ_ERRNO_START_STATUS + 23)
#define PJ_ESOCKETSTOP (PJ_ERRNO_START_STATUS + 24)

/* Counted string: not NUL-terminated unless stated. */
typedef struct pj_str_t {
    /* Not const, so a string literal needs a const_cast before pj_str in C++; copying the struct
       shares the characters. */
    char *ptr;
    pj_ssize_t slen;
} pj_str_t;

/* A pj_str_t over a NUL-terminated C string (no copy). */
pj_str_t pj_str(char *str);
/* Compare with a C string: <0, 0, >0 like strcmp; case-insensitive variant too. */
int pj_strcmp2(const pj_str_t *str1, const char *str2);
int pj_stricmp2(const pj_str_t *str1, const char *str2);
int pj_strcmp(const pj_str_t *str1, const pj_str_t *str2);
int pj_stricmp(const pj_str_t *str1, const pj_str_t *str2);

#ifdef __cplusplus
}
#endif

#endif
