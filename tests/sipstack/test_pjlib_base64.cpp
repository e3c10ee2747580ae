/*
 * Runs the base64 encoder and decoder through two wrappers that turn the C calls into std::string
 * results. Each wrapper offers the codec a stated room, passes the status back through a pointer,
 * and checks that a failed call leaves the length as it was. The tests send standard vectors,
 * every byte value and malformed text through the wrappers, and hand missing arguments straight to
 * the C functions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pjlib-util/base64.h"

namespace {

std::string encode(const std::string &in, int room, pj_status_t *status)
{
    // A room of zero still gets one real byte, so the codec has a valid address while len tells it
    // there is no space. The fill is '#', which is not in the base64 alphabet, so a stray write
    // shows up.
    std::vector<char> out(room > 0 ? room : 1, '#');
    // len goes in as the room and comes back as the number of characters written.
    int len = room;
    *status = pj_base64_encode(reinterpret_cast<const pj_uint8_t *>(in.data()),
                               static_cast<int>(in.size()), out.data(), &len);
    if (*status != PJ_SUCCESS) {
        EXPECT_EQ(len, room); // unchanged
        for (char c : out) EXPECT_EQ(c, '#'); // untouched
        return {};
    }
    EXPECT_LE(len, room);
    return std::string(out.data(), len);
}

// Decodes into a heap buffer of exactly room bytes, so that AddressSanitizer sees any overrun.
std::string decode(const std::string &in, int room, pj_status_t *status)
{
    std::unique_ptr<pj_uint8_t[]> out(new pj_uint8_t[room > 0 ? room : 1]);
    pj_str_t s = {const_cast<char *>(in.data()), static_cast<pj_ssize_t>(in.size())};
    int len = room;
    *status = pj_base64_decode(&s, out.get(), &len);
    if (*status != PJ_SUCCESS) {
        EXPECT_EQ(len, room);
        return {};
    }
    return std::string(reinterpret_cast<char *>(out.get()), len);
}

struct Vector {
    const char *plain;
    const char *b64;
};
// RFC 4648 section 10.
const Vector kVectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                           {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                           {"foobar", "Zm9vYmFy"}};

TEST(PjBase64, EncodesStandardVectorsInExactRoomAndRefusesOneLess)
{
    for (const Vector &v : kVectors) {
        SCOPED_TRACE(v.plain);
        const int need = static_cast<int>(std::strlen(v.b64));
        // The size macro must agree with the real length: "foob" has 4 bytes, which need two
        // groups of three, so 8 characters.
        EXPECT_EQ(need, PJ_BASE256_TO_BASE64_LEN(static_cast<int>(std::strlen(v.plain))));
        pj_status_t st;
        EXPECT_EQ(encode(v.plain, need, &st), v.b64);
        EXPECT_EQ(st, PJ_SUCCESS);
        if (need > 0) {
            encode(v.plain, need - 1, &st);
            EXPECT_EQ(st, PJ_ETOOSMALL);
        }
    }
}

TEST(PjBase64, DecodesPaddedAndUnpaddedWithRoomOfThreeQuartersOfTheLength)
{
    for (const Vector &v : kVectors) {
        std::string padded = v.b64;
        // Without padding find gives npos, and substr then keeps the whole text.
        std::string unpadded = padded.substr(0, padded.find('='));
        for (const std::string &in : {padded, unpadded}) {
            SCOPED_TRACE(in);
            // The room is judged by the text length, not by the decoded length: "Zg==" needs 4 * 3
            // / 4 = 3 although it yields one byte, while "Zg" needs 2 * 3 / 4 = 1.
            const int need = static_cast<int>(in.size() * 3 / 4);
            pj_status_t st;
            EXPECT_EQ(decode(in, need, &st), v.plain);
            EXPECT_EQ(st, PJ_SUCCESS);
            if (need > 0) {
                decode(in, need - 1, &st);
                EXPECT_EQ(st, PJ_ETOOSMALL);
            }
        }
    }
}

TEST(PjBase64, EveryByteValueRoundTrips)
{
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // The lengths cover the three endings: 255 divides by 3 and needs no padding, 256 leaves one
    // byte over and ends in "==", 254 leaves two and ends in "=".
    for (std::size_t len : {255u, 256u, 254u}) {
        pj_status_t st;
        std::string b64 = encode(all.substr(0, len), PJ_BASE256_TO_BASE64_LEN(static_cast<int>(len)), &st);
        ASSERT_EQ(st, PJ_SUCCESS);
        EXPECT_EQ(decode(b64, static_cast<int>(b64.size() * 3 / 4), &st), all.substr(0, len));
        EXPECT_EQ(st, PJ_SUCCESS);
    }
}

TEST(PjBase64, RejectsTextThatNoEncodingGives)
{
    // Covers foreign characters and whitespace, a lone character left in the last group, wrong or
    // misplaced padding, the URL-safe alphabet and bytes above 127.
    for (const char *bad : {"Zm9v!", "Zm 9v", "Z", "Zm9vY", "Zg=", "Z===", "====", "==",
                            "Zg==Zg==", "Z=g=", "Zm9v\n", "Zm-_", "\xff\xff\xff\xff"}) {
        SCOPED_TRACE(bad);
        pj_status_t st;
        // 64 bytes are ample for these inputs, so a refusal cannot come from lack of room.
        decode(bad, 64, &st);
        EXPECT_EQ(st, PJ_EINVAL);
    }
}

TEST(PjBase64, RejectsMissingArguments)
{
    int len = 8;
    char out[8];
    EXPECT_EQ(pj_base64_encode(nullptr, 3, out, &len), PJ_EINVAL);
    EXPECT_EQ(pj_base64_encode(reinterpret_cast<const pj_uint8_t *>("abc"), -1, out, &len), PJ_EINVAL);
    EXPECT_EQ(pj_base64_encode(reinterpret_cast<const pj_uint8_t *>("abc"), 3, out, nullptr), PJ_EINVAL);
    EXPECT_EQ(pj_base64_decode(nullptr, reinterpret_cast<pj_uint8_t *>(out), &len), PJ_EINVAL);
    pj_str_t neg = {out, -4};
    EXPECT_EQ(pj_base64_decode(&neg, reinterpret_cast<pj_uint8_t *>(out), &len), PJ_EINVAL);
    EXPECT_EQ(len, 8);
}

} // namespace
