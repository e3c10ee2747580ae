// Strict JSON reader. Written here rather than taken from libre because libre's decoder accepts
// trailing text, trailing commas and unknown escapes, and cuts strings at an escaped NUL.
#include "pjlib-util/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Recursive-descent parser making one forward pass over the text between p_ and end_. A reading
// method that succeeds leaves p_ just past what it consumed; one that fails returns null or false
// and leaves p_ at or near the trouble, where pj_json_parse picks it up through position().
// Elements come from the pool, while strings are unescaped inside the buffer and pointed to there.
class Parser {
public:
    Parser(pj_pool_t *pool, char *begin, char *end) : pool_(pool), p_(begin), end_(end) {}

    // Accepts exactly one value with optional whitespace around it. For "{} x" the parse fails
    // with p_ on the x; an empty or blank text fails in value().
    pj_json_elem *document()
    {
        skipSpace();
        pj_json_elem *root = value(0);
        if (!root) return nullptr;
        skipSpace();
        if (p_ != end_) return fail();
        return root;
    }

    const char *position() const { return p_; }

private:
    static pj_json_elem *fail() { return nullptr; }

    void skipSpace()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    // Zeroed memory gives a null next pointer and an empty child list, which append() relies on.
    // The name starts as "" so that its pointer is never null, even for the root and array items.
    pj_json_elem *newElem(pj_json_val_type type)
    {
        auto *e = static_cast<pj_json_elem *>(pj_pool_zalloc(pool_, sizeof(pj_json_elem)));
        if (!e) return fail();
        e->type = type;
        e->name.ptr = const_cast<char *>("");
        return e;
    }

    // The last pointer makes each append constant time and keeps the children in document order.
    static void append(pj_json_elem *parent, pj_json_elem *child)
    {
        pj_json_list &l = parent->value.children;
        if (l.last) l.last->next = child;
        else l.first = child;
        l.last = child;
        ++l.count;
    }

    // Moves p_ only on a full match, and checks the length first so that memcmp stays inside the
    // text. It doesn't look at what follows: in "truex" the word matches and the caller then
    // rejects the x.
    bool literal(const char *word)
    {
        const std::size_t n = std::strlen(word);
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
        p_ += n;
        return true;
    }

    // Expects whitespace to be skipped already. depth is the number of containers around this
    // value, 0 for the root, and grows only when another container is entered. Any character that
    // starts no other kind of value goes to number(), which rejects it unless it is a digit or a
    // minus sign.
    pj_json_elem *value(unsigned depth)
    {
        if (p_ == end_) return fail();
        switch (*p_) {
        case '{':
        case '[':
            return container(depth + 1);
        case '"': {
            pj_json_elem *e = newElem(PJ_JSON_VAL_STRING);
            if (!e || !string(&e->value.str)) return fail();
            return e;
        }
        case 't':
        case 'f': {
            const bool t = *p_ == 't';
            if (!literal(t ? "true" : "false")) return fail();
            pj_json_elem *e = newElem(PJ_JSON_VAL_BOOL);
            if (e) e->value.is_true = t ? PJ_TRUE : PJ_FALSE;
            return e;
        }
        case 'n':
            if (!literal("null")) return fail();
            return newElem(PJ_JSON_VAL_NULL);
        default:
            return number();
        }
    }

    pj_json_elem *container(unsigned depth)
    {
        // Bounds the recursion between value() and container(), and with it the stack used by
        // nested input. The outermost container has depth 1, so exactly PJ_JSON_MAX_DEPTH levels
        // are accepted.
        if (depth > PJ_JSON_MAX_DEPTH) return fail();
        const bool obj = *p_ == '{';
        const char close = obj ? '}' : ']';
        pj_json_elem *e = newElem(obj ? PJ_JSON_VAL_OBJ : PJ_JSON_VAL_ARRAY);
        if (!e) return nullptr;
        ++p_;
        skipSpace();
        // The only place where a closing bracket may follow without a member. After a comma the
        // loop demands another one, so "[1,]" fails in value() on the bracket.
        if (p_ != end_ && *p_ == close) {
            ++p_;
            return e;
        }
        for (;;) {
            pj_str_t name = {const_cast<char *>(""), 0};
            if (obj) {
                if (p_ == end_ || *p_ != '"' || !string(&name)) return fail();
                skipSpace();
                if (p_ == end_ || *p_ != ':') return fail();
                ++p_;
                skipSpace();
            }
            pj_json_elem *child = value(depth);
            if (!child) return nullptr;
            // Array items keep the empty name. Repeated names in an object are not merged: each
            // becomes its own child, and lookups have to choose between them.
            child->name = name;
            append(e, child);
            skipSpace();
            if (p_ == end_) return fail();
            if (*p_ == close) {
                ++p_;
                return e;
            }
            if (*p_ != ',') return fail();
            ++p_;
            skipSpace();
        }
    }

    // Checks the JSON grammar by hand before converting, because std::from_chars also takes forms
    // JSON forbids, such as "inf" or "1.". The scan runs on q, so p_ stays on the first character
    // until the number is accepted or failAt() moves it.
    pj_json_elem *number()
    {
        const char *start = p_;
        char *q = p_;
        if (q != end_ && *q == '-') ++q;
        if (q == end_ || !isDigit(*q)) return fail();
        // Nothing but a fraction or exponent may follow a leading zero. "012" is read as 0 with p_
        // left on the 1, which the caller then rejects.
        if (*q == '0') ++q;
        else while (q != end_ && isDigit(*q)) ++q;
        if (q != end_ && *q == '.') {
            ++q;
            if (q == end_ || !isDigit(*q)) return failAt(q);
            while (q != end_ && isDigit(*q)) ++q;
        }
        bool negExp = false;
        if (q != end_ && (*q == 'e' || *q == 'E')) {
            ++q;
            if (q != end_ && (*q == '+' || *q == '-')) negExp = *q++ == '-';
            if (q == end_ || !isDigit(*q)) return failAt(q);
            while (q != end_ && isDigit(*q)) ++q;
        }
        pj_json_elem *e = newElem(PJ_JSON_VAL_NUMBER);
        if (!e) return nullptr;
        double v = 0;
        const auto r = std::from_chars(start, q, v);
        if (r.ec == std::errc::result_out_of_range) {
            // Beyond double's range: infinity for large magnitudes, zero for tiny ones.
            v = negExp ? 0.0 : HUGE_VAL;
            if (*start == '-') v = -v;
        } else if (r.ec != std::errc() || r.ptr != q) {
            return failAt(q);
        }
        e->value.num = v;
        p_ = q;
        return e;
    }

    // Puts the error position on the character that broke the number instead of on its start.
    pj_json_elem *failAt(char *q)
    {
        p_ = q;
        return fail();
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    static int hex(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads four hex digits after "\u".
    bool hex4(std::uint32_t *out)
    {
        if (end_ - p_ < 4) return false;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(p_[i]);
            if (h < 0) return false;
            // Each digit shifts the earlier ones up by four bits: "00E9" goes through 0, 0, 0xE
            // and ends as 0xE9.
            v = (v << 4) | static_cast<std::uint32_t>(h);
        }
        // Advances only once all four digits are good, so a bad digit leaves p_ on the first of
        // them.
        p_ += 4;
        *out = v;
        return true;
    }

    // Writes one to four bytes and returns the new write position; U+00E9 becomes C3 A9. The
    // output is shorter than its escape, which in-place unescaping needs: at most 3 bytes for the
    // 6 characters of one escape, and 4 bytes for the 12 of a surrogate pair.
    static char *putUtf8(char *w, std::uint32_t cp)
    {
        if (cp < 0x80) {
            *w++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
            *w++ = static_cast<char>(0xC0 | (cp >> 6));
            *w++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *w++ = static_cast<char>(0xE0 | (cp >> 12));
            *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *w++ = static_cast<char>(0xF0 | (cp >> 18));
            *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
        return w;
    }

    // Length of the well-formed UTF-8 sequence at p_, or 0.
    std::size_t utf8Length() const
    {
        const auto *s = reinterpret_cast<const unsigned char *>(p_);
        const std::size_t avail = static_cast<std::size_t>(end_ - p_);
        const unsigned char c = s[0];
        std::size_t n;
        std::uint32_t cp;
        // Reading s[0] requires p_ to be before end_, which string() checks first.
        if (c < 0x80) return 1;
        // C0 and C1 could only begin overlong two-byte forms, and F5 upwards would pass U+10FFFF,
        // so none of them is accepted as a lead byte.
        if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
        else return 0;
        if (avail < n) return 0;
        for (std::size_t i = 1; i < n; ++i) {
            if ((s[i] & 0xC0) != 0x80) return 0;
            cp = (cp << 6) | (s[i] & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        return n;
    }

    // Reads a string at p_ (on its opening quote) and unescapes it in place: the result never
    // grows, so the write position stays behind the read position. The closing quote becomes the
    // terminating NUL.
    bool string(pj_str_t *out)
    {
        ++p_;
        char *w = p_;
        char *start = w;
        for (;;) {
            if (p_ == end_) return false;
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') break;
            // Control characters, raw line breaks and tabs included, must be written as escapes.
            if (c < 0x20) return false;
            if (c != '\\') {
                const std::size_t n = utf8Length();
                if (!n) return false;
                // The ranges can overlap: after one "\n" escape the write position trails the read
                // position by a single byte, so memcpy would not do.
                std::memmove(w, p_, n);
                w += n;
                p_ += n;
                continue;
            }
            if (++p_ == end_) return false;
            const char esc = *p_++;
            switch (esc) {
            case '"': *w++ = '"'; break;
            case '\\': *w++ = '\\'; break;
            case '/': *w++ = '/'; break;
            case 'b': *w++ = '\b'; break;
            case 'f': *w++ = '\f'; break;
            case 'n': *w++ = '\n'; break;
            case 'r': *w++ = '\r'; break;
            case 't': *w++ = '\t'; break;
            case 'u': {
                std::uint32_t cp;
                if (!hex4(&cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false; // low surrogate alone
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t lo;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    if (!hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
                    // Joins the two halves, ten bits from each. For D83D DE00: 0x10000 + (0x3D <<
                    // 10) + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                w = putUtf8(w, cp);
                break;
            }
            default:
                return false;
            }
        }
        *w = '\0'; // at or before the closing quote
        ++p_;
        out->ptr = start;
        out->slen = w - start;
        return true;
    }

    pj_pool_t *pool_;
    char *p_;
    char *end_;
};

void fillErrInfo(pj_json_err_info *info, const char *begin, const char *pos, const char *end)
{
    if (!info) return;
    info->line = 1;
    info->col = 1;
    for (const char *c = begin; c < pos; ++c) {
        if (*c == '\n') {
            ++info->line;
            info->col = 1;
        } else {
            ++info->col;
        }
    }
    // A failure at the end of the text, such as a missing closing bracket, has no character to
    // report, so err_char is 0.
    info->err_char = pos < end ? static_cast<unsigned char>(*pos) : 0;
}

} // namespace

// Rewrites buffer while parsing, and the strings in the returned tree point into it, so both
// buffer and pool must outlive the tree. On success *size becomes the number of bytes consumed,
// trailing whitespace included; on failure it keeps its value.
extern "C" pj_json_elem *pj_json_parse(pj_pool_t *pool, char *buffer, pj_size_t *size,
                                       pj_json_err_info *err_info)
{
    if (!pool || !buffer || !size) {
        if (err_info) *err_info = pj_json_err_info{0, 0, 0};
        return nullptr;
    }
    // The text ends at the first NUL within *size, so a caller may count the terminator in the
    // size, as openai_parse_event does.
    const void *nul = std::memchr(buffer, '\0', *size);
    char *end = nul ? static_cast<char *>(const_cast<void *>(nul)) : buffer + *size;
    Parser parser(pool, buffer, end);
    pj_json_elem *root = parser.document();
    if (!root) {
        fillErrInfo(err_info, buffer, parser.position(), end);
        return nullptr;
    }
    *size = static_cast<pj_size_t>(parser.position() - buffer);
    return root;
}
