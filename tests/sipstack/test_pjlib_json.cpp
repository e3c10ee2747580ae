/*
 * Feeds text to the JSON parser and walks the tree it returns. The fixture owns both the pool
 * handed to the parser and the text buffers the tree points into, so results stay readable until
 * the test ends. Accepted text is checked for structure, order and decoded values, and rejected
 * text for a null root. Further tests call the parser directly to check where it takes the text to
 * end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "pjlib-util/json.h"

namespace {

class PjJson : public ::testing::Test {
protected:
    void SetUp() override { pool_ = pj_pool_create("json", 1024, 1024); }
    void TearDown() override { pj_pool_release(pool_); }

    // Parses a copy kept alive in the fixture (the tree points into it).
    pj_json_elem *parse(const std::string &text, pj_json_err_info *err = nullptr)
    {
        buffers_.emplace_back(new char[text.size() + 1]);
        char *buf = buffers_.back().get();
        std::copy(text.begin(), text.end(), buf);
        buf[text.size()] = '\0';
        // The size leaves out the terminating NUL, so the parser is told of the text alone.
        pj_size_t size = text.size();
        return pj_json_parse(pool_, buf, &size, err);
    }

    // Builds from the counted length, so a NUL inside the string is kept.
    static std::string str(const pj_str_t &s) { return std::string(s.ptr, s.slen); }

    // Follows the sibling links from the first child and checks that the stored count matches the
    // chain. It serves arrays and objects alike, but must not be called on a scalar, whose value
    // holds something else.
    static std::vector<pj_json_elem *> children(const pj_json_elem *e)
    {
        std::vector<pj_json_elem *> out;
        for (pj_json_elem *c = e->value.children.first; c; c = c->next) out.push_back(c);
        EXPECT_EQ(out.size(), e->value.children.count);
        return out;
    }

    pj_pool_t *pool_ = nullptr;
    std::vector<std::unique_ptr<char[]>> buffers_;
};

TEST_F(PjJson, KeepsMembersInDocumentOrderWithDuplicates)
{
    pj_json_elem *root = parse(R"( {"b":1, "type":"x", "a":[true,false,null], "type":"y", "":{}} )");
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->type, PJ_JSON_VAL_OBJ);
    auto m = children(root);
    ASSERT_EQ(m.size(), 5u);
    // Both "type" members stay in the tree with their own values, and an empty name is a member
    // like any other.
    const char *names[] = {"b", "type", "a", "type", ""};
    for (std::size_t i = 0; i < m.size(); ++i) EXPECT_EQ(str(m[i]->name), names[i]);
    EXPECT_EQ(m[0]->type, PJ_JSON_VAL_NUMBER);
    EXPECT_EQ(m[0]->value.num, 1.0);
    EXPECT_EQ(str(m[1]->value.str), "x");
    EXPECT_EQ(str(m[3]->value.str), "y");
    auto items = children(m[2]);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->type, PJ_JSON_VAL_BOOL);
    EXPECT_TRUE(items[0]->value.is_true);
    EXPECT_FALSE(items[1]->value.is_true);
    EXPECT_EQ(items[2]->type, PJ_JSON_VAL_NULL);
    // Array items carry an empty name.
    EXPECT_EQ(items[0]->name.slen, 0);
    EXPECT_EQ(m[4]->type, PJ_JSON_VAL_OBJ);
    EXPECT_EQ(m[4]->value.children.count, 0u);
}

TEST_F(PjJson, UnescapesStringsToUtf8)
{
    struct Case {
        const char *json;
        std::string expect;
    };
    const Case cases[] = {
        {R"(["plain"])", "plain"},
        {R"(["\"\\\/\b\f\n\r\t"])", "\"\\/\b\f\n\r\t"},
        {R"(["\u0041\u00e9\u20AC"])", "A\xC3\xA9\xE2\x82\xAC"},
        {R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80"},          // surrogate pair
        {R"(["\uDBFF\uDFFF"])", "\xF4\x8F\xBF\xBF"},          // highest code point
        {R"(["a\u0000b"])", std::string("a\0b", 3)},          // escaped NUL stays in the count
        {"[\"\xE4\xBD\xA0\xE5\xA5\xBD\"]", "\xE4\xBD\xA0\xE5\xA5\xBD"}, // raw UTF-8 kept
        {R"([""])", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        pj_json_elem *root = parse(c.json);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->value.children.count, 1u);
        const pj_json_elem *s = root->value.children.first;
        ASSERT_EQ(s->type, PJ_JSON_VAL_STRING);
        EXPECT_EQ(str(s->value.str), c.expect);
        // A NUL must follow the counted characters, also where unescaping made the string shorter
        // than its source.
        EXPECT_EQ(s->value.str.ptr[s->value.str.slen], '\0');
    }
}

TEST_F(PjJson, ReadsNumbersAndScalarRoots)
{
    struct Case {
        const char *json;
        double value;
    };
    // Exponents out of range are not errors: 1e999 becomes infinity and 1e-999 becomes zero. "-0"
    // is compared by value, and -0.0 equals 0.0.
    const Case cases[] = {{"0", 0},       {"-0", -0.0},     {"12", 12},        {"-3.25", -3.25},
                          {"1e3", 1000},  {"2.5E-1", 0.25}, {"1e999", HUGE_VAL}, {"-1e999", -HUGE_VAL},
                          {"1e-999", 0},  {" 7 \n", 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        pj_json_elem *root = parse(c.json);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->type, PJ_JSON_VAL_NUMBER);
        EXPECT_EQ(root->value.num, c.value);
    }
    // A bare string or null is a complete document; the root need not be an object or array.
    pj_json_elem *s = parse(R"("root")");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, PJ_JSON_VAL_STRING);
    pj_json_elem *n = parse("null");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->type, PJ_JSON_VAL_NULL);
}

TEST_F(PjJson, RejectsEverythingThatIsNotOneJsonValue)
{
    // The byte sequences near the end are invalid UTF-8: C0 AF is an overlong '/', ED A0 80
    // encodes the surrogate D800, and E4 BD lacks its third byte. Escaped surrogates are refused
    // too unless a high one is followed by a low one.
    const std::string bad[] = {
        "", "   ", "{", "}", "[1,2", "[1,]", R"({"a":1,})", R"({"a" 1})", R"({a:1})", "{'a':1}",
        R"({"a":1} x)", R"({"a":1}{})", "[01]", "[+1]", "[1.]", "[.5]", "[1e]", "[-]", "[0x10]",
        "[NaN]", "[Infinity]", "[tru]", "[nul]", "[True]", R"(["\x"])", R"(["\u12"])",
        R"(["\u12G4"])", R"(["\ud83d"])", R"(["\ude00"])", R"(["\ud83d\u0041"])",
        "[\"tab\there\"]", "[\"new\nline\"]", "[\"\xff\"]", "[\"\xC0\xAF\"]",
        "[\"\xED\xA0\x80\"]", "[\"\xE4\xBD\"]", R"(["unterminated)", "[1 2]", R"({"a":})",
        R"({"a"})", R"({,})", "[,1]"};
    for (const std::string &text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse(text), nullptr);
    }
}

TEST_F(PjJson, BoundsNestingDepth)
{
    // nested(2) gives "[[]]", so the depth equals the number of opening brackets.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NE(parse(nested(PJ_JSON_MAX_DEPTH)), nullptr);
    EXPECT_EQ(parse(nested(PJ_JSON_MAX_DEPTH + 1)), nullptr);
    EXPECT_EQ(parse(std::string(1000000, '[')), nullptr); // would overflow an unbounded stack
    std::string objs;
    // The same limit must hold when the nesting goes through object members.
    for (int i = 0; i < 100000; ++i) objs += "{\"a\":";
    EXPECT_EQ(parse(objs), nullptr);
}

TEST_F(PjJson, TextEndsAtSizeOrFirstNul)
{
    // The size is honoured even where the buffer goes on.
    char text[] = R"({"a":1}garbage)";
    // The size is the limit on entry and the consumed length on return; {"a":1} is exactly 7
    // characters.
    pj_size_t size = 7;
    EXPECT_NE(pj_json_parse(pool_, text, &size, nullptr), nullptr);
    EXPECT_EQ(size, 7u);

    char with_nul[] = "[1] \0 junk";
    // sizeof counts the bytes after the NUL as well, yet parsing ends at the NUL: "[1] " leaves a
    // size of 4, trailing space included.
    size = sizeof with_nul;
    EXPECT_NE(pj_json_parse(pool_, with_nul, &size, nullptr), nullptr);
    EXPECT_EQ(size, 4u);

    char cut[] = "[\"a\0b\"]";
    size = sizeof cut;
    EXPECT_EQ(pj_json_parse(pool_, cut, &size, nullptr), nullptr);

    EXPECT_EQ(pj_json_parse(nullptr, text, &size, nullptr), nullptr);
    EXPECT_EQ(pj_json_parse(pool_, nullptr, &size, nullptr), nullptr);
    EXPECT_EQ(pj_json_parse(pool_, text, nullptr, nullptr), nullptr);
}

TEST_F(PjJson, ReportsWhereParsingStopped)
{
    pj_json_err_info err{};
    EXPECT_EQ(parse("{\n  \"a\": tru\n}", &err), nullptr);
    EXPECT_EQ(err.line, 2u);
    // Line and column count from 1, and the position is the start of the bad word: two spaces,
    // "a", a colon and a space fill columns 1 to 7 of the second line.
    EXPECT_EQ(err.col, 8u);
    EXPECT_EQ(err.err_char, static_cast<unsigned>('t'));
}

} // namespace
