/*
 * Checks the comparisons of counted strings, then the fixed-capacity list of HTTP headers. The
 * comparisons are tabled with and without regard to case and run against both C strings and
 * counted strings. The header tests fill the list to its limit and make sure that a refused
 * addition leaves it unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pj/types.h"
#include "pjlib-util/http_headers.h"

namespace {

// Reduces a result to -1, 0 or 1, since only its sign is compared: -5 gives 0 - 1 = -1.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(PjStr, ComparisonsFollowStrcmpOverCountedStrings)
{
    struct Case {
        const char *a;
        pj_ssize_t alen; // -1: strlen(a)
        const char *b;
        int cmp;
        int icmp;
    };
    const Case cases[] = {
        {"type", -1, "type", 0, 0},
        {"Type", -1, "type", -1, 0},
        {"typ", -1, "type", -1, -1},
        {"types", -1, "type", 1, 1},
        {"typeXXX", 4, "type", 0, 0}, // only the counted part takes part
        {"", -1, "", 0, 0},
        {"", -1, "a", -1, -1},
        {"b", -1, "A", 1, 1},
        {"a\0b", 3, "a", 1, 1}, // an embedded NUL is part of the counted string
    };
    for (const Case &c : cases) {
        pj_str_t a = pj_str(const_cast<char *>(c.a));
        // pj_str stops at the first NUL, so the count is set by hand for "a\0b" (3 instead of 1)
        // and to cut "typeXXX" down to 4.
        if (c.alen >= 0) a.slen = c.alen;
        pj_str_t b = pj_str(const_cast<char *>(c.b));
        SCOPED_TRACE(std::string(c.a, a.slen) + " vs " + c.b);
        EXPECT_EQ(sign(pj_strcmp2(&a, c.b)), c.cmp);
        EXPECT_EQ(sign(pj_stricmp2(&a, c.b)), c.icmp);
        EXPECT_EQ(sign(pj_strcmp(&a, &b)), c.cmp);
        EXPECT_EQ(sign(pj_stricmp(&a, &b)), c.icmp);
        // Swapping the operands must flip the sign.
        EXPECT_EQ(sign(pj_strcmp(&b, &a)), -c.cmp);
    }
}

TEST(PjStr, NullPointersCountAsEmpty)
{
    pj_str_t null_str = pj_str(nullptr);
    EXPECT_EQ(null_str.slen, 0);
    EXPECT_EQ(pj_strcmp2(&null_str, ""), 0);
    EXPECT_EQ(pj_strcmp2(&null_str, nullptr), 0);
    EXPECT_LT(pj_strcmp2(&null_str, "x"), 0);
    // A null string pointer compares equal to a string whose character pointer is null.
    EXPECT_EQ(pj_strcmp(nullptr, &null_str), 0);
}

TEST(PjHttpHeaders, HoldsThirtyTwoThenRefusesWithoutChange)
{
    pj_http_headers headers;
    // Zeroing the structure sets the count to 0, which is what makes it an empty list.
    std::memset(&headers, 0, sizeof headers);
    char name[] = "X-Test";
    char value[] = "v";
    // The same pair is added each time, so equal names take separate entries.
    for (unsigned i = 0; i < PJ_HTTP_HEADER_SIZE; ++i)
        ASSERT_EQ(pj_http_headers_add_elmt2(&headers, name, value), PJ_SUCCESS) << i;
    EXPECT_EQ(headers.count, 32u);
    EXPECT_EQ(pj_http_headers_add_elmt2(&headers, name, value), PJ_ETOOMANY);
    EXPECT_EQ(headers.count, 32u);
    // The refused addition must not have overwritten the last entry.
    EXPECT_EQ(pj_strcmp2(&headers.header[31].name, "X-Test"), 0);
    EXPECT_EQ(pj_strcmp2(&headers.header[31].value, "v"), 0);
}

TEST(PjHttpHeaders, RejectsMissingArguments)
{
    pj_http_headers headers;
    std::memset(&headers, 0, sizeof headers);
    char name[] = "A";
    EXPECT_EQ(pj_http_headers_add_elmt2(nullptr, name, name), PJ_EINVAL);
    EXPECT_EQ(pj_http_headers_add_elmt2(&headers, nullptr, name), PJ_EINVAL);
    EXPECT_EQ(pj_http_headers_add_elmt2(&headers, name, nullptr), PJ_EINVAL);
    pj_str_t bad = {name, -1};
    pj_str_t good = pj_str(name);
    EXPECT_EQ(pj_http_headers_add_elmt(&headers, &good, &bad), PJ_EINVAL);
    // None of the refused calls may have taken an entry.
    EXPECT_EQ(headers.count, 0u);
    EXPECT_EQ(pj_http_headers_add_elmt(&headers, &good, &good), PJ_SUCCESS);
    // Comparing the pointers shows that the list refers to the caller's text, which therefore has
    // to outlive the list.
    EXPECT_EQ(headers.header[0].name.ptr, name); // stored, not copied
}

} // namespace
