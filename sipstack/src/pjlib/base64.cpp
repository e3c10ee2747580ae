// Base64 with the standard alphabet. Written here rather than taken from libre because libre's
// decoder skips characters outside the alphabet and drops an unpadded last group.
#include "pjlib-util/base64.h"

#include <climits>
#include <cstdint>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a base64 character, or -1.
int value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Value of a character already known to be in the alphabet.
std::uint32_t bits(unsigned char c) { return static_cast<std::uint32_t>(value(c)); }

std::uint32_t byte(const pj_uint8_t *p, int i) { return static_cast<std::uint32_t>(p[i]); }

} // namespace

extern "C" {

pj_status_t pj_base64_encode(const pj_uint8_t *input, int in_len, char *output, int *out_len)
{
    if (!output || !out_len || in_len < 0 || (in_len > 0 && !input)) return PJ_EINVAL;
    const std::int64_t need = (static_cast<std::int64_t>(in_len) + 2) / 3 * 4;
    if (*out_len < 0 || need > *out_len) return PJ_ETOOSMALL;

    char *o = output;
    int i = 0;
    for (; in_len - i >= 3; i += 3) {
        const std::uint32_t v = (byte(input, i) << 16) | (byte(input, i + 1) << 8) | byte(input, i + 2);
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (in_len - i > 0) {
        const bool two = in_len - i == 2;
        const std::uint32_t v = (byte(input, i) << 16) | (two ? byte(input, i + 1) << 8 : 0u);
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = two ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    *out_len = static_cast<int>(o - output);
    return PJ_SUCCESS;
}

pj_status_t pj_base64_decode(const pj_str_t *input, pj_uint8_t *out, int *out_len)
{
    if (!input || !out_len || input->slen < 0 || (input->slen > 0 && !input->ptr)) return PJ_EINVAL;
    if (input->slen > INT_MAX) return PJ_ETOOBIG;
    const std::int64_t len = input->slen;
    if (*out_len < 0 || len * 3 / 4 > *out_len) return PJ_ETOOSMALL;
    if (len > 0 && !out) return PJ_EINVAL;

    const unsigned char *in = reinterpret_cast<const unsigned char *>(input->ptr);
    // Padding: one or two "=" closing a complete last group of four characters.
    std::int64_t data = len;
    while (data > 0 && in[data - 1] == '=' && len - data < 2) --data;
    if (data != len && len % 4 != 0) return PJ_EINVAL;
    if (data % 4 == 1) return PJ_EINVAL;

    // Validate everything before writing so that out is untouched on failure.
    for (std::int64_t i = 0; i < data; ++i)
        if (value(in[i]) < 0) return PJ_EINVAL;

    pj_uint8_t *o = out;
    std::int64_t i = 0;
    for (; data - i >= 4; i += 4) {
        const std::uint32_t v = (bits(in[i]) << 18) | (bits(in[i + 1]) << 12) |
                                (bits(in[i + 2]) << 6) | bits(in[i + 3]);
        *o++ = static_cast<pj_uint8_t>(v >> 16);
        *o++ = static_cast<pj_uint8_t>(v >> 8);
        *o++ = static_cast<pj_uint8_t>(v);
    }
    const std::int64_t rest = data - i;
    if (rest >= 2) {
        std::uint32_t v = (bits(in[i]) << 18) | (bits(in[i + 1]) << 12);
        if (rest == 3) v |= bits(in[i + 2]) << 6;
        *o++ = static_cast<pj_uint8_t>(v >> 16);
        if (rest == 3) *o++ = static_cast<pj_uint8_t>(v >> 8);
    }
    *out_len = static_cast<int>(o - out);
    return PJ_SUCCESS;
}

} // extern "C"
