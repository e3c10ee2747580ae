/* pjlib-util-style base64 (RFC 4648 standard alphabet, "=" padding). */
#ifndef PJLIB_UTIL_BASE64_H
#define PJLIB_UTIL_BASE64_H

#include "pj/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room an encoding of len bytes needs: 4 characters per started group of 3 bytes. */
#define PJ_BASE256_TO_BASE64_LEN(len) ((((len) + 2) / 3) * 4)
/* Room a decoding of len base64 characters is given at least. */
#define PJ_BASE64_TO_BASE256_LEN(len) ((len) * 3 / 4)

/* Encodes in_len bytes of input into output, padded with "=", without a terminating NUL.
 * *out_len is the room of output on entry and the text length on success.
 * PJ_EINVAL for NULL pointers or a negative length, PJ_ETOOSMALL when the room is smaller than
 * PJ_BASE256_TO_BASE64_LEN(in_len); nothing is written on failure. */
pj_status_t pj_base64_encode(const pj_uint8_t *input, int in_len, char *output, int *out_len);

/* Decodes input (padded or not) into out. *out_len is the room of out on entry and the number of
 * bytes decoded on success. PJ_ETOOSMALL when the room is smaller than
 * PJ_BASE64_TO_BASE256_LEN(input->slen); PJ_EINVAL for NULL pointers, characters outside the
 * alphabet, misplaced padding or a length that no encoding has. *out_len is unchanged on
 * failure. */
pj_status_t pj_base64_decode(const pj_str_t *input, pj_uint8_t *out, int *out_len);

#ifdef __cplusplus
}
#endif

#endif
