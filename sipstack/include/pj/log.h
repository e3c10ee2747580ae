/* pjlib-style logging: levels 0 (fatal) 1 (error) 2 (warning) 3 (info) 4 (debug) 5 (trace) 6 (more).
 * Every line goes to the installed log function as (level, text, length); the text ends in "\n".
 * The function is called from any thread of the stack. */
#ifndef PJ_LOG_H
#define PJ_LOG_H

#include "pj/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void pj_log_func(int level, const char *data, int len);

void pj_log_set_log_func(pj_log_func *func);
pj_log_func *pj_log_get_log_func(void);
/* Lines above this level are dropped before formatting. */
void pj_log_set_level(int level);
int pj_log_get_level(void);

/* Writes one line "sender message\n" (sender first) at the given level. */
void pj_log_write(int level, const char *sender, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

void pj_log_0(const char *sender, const char *format, ...) __attribute__((format(printf, 2, 3)));
void pj_log_1(const char *sender, const char *format, ...) __attribute__((format(printf, 2, 3)));
void pj_log_2(const char *sender, const char *format, ...) __attribute__((format(printf, 2, 3)));
void pj_log_3(const char *sender, const char *format, ...) __attribute__((format(printf, 2, 3)));
void pj_log_4(const char *sender, const char *format, ...) __attribute__((format(printf, 2, 3)));
void pj_log_5(const char *sender, const char *format, ...) __attribute__((format(printf, 2, 3)));
void pj_log_6(const char *sender, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* PJ_LOG(3, ("sender", "format %d", value)); */
#define PJ_LOG(level, arg)                                   \
    do {                                                     \
        if ((level) <= pj_log_get_level()) pj_log_##level arg; \
    } while (0)

#ifdef __cplusplus
}
#endif

#endif
