/*
 * Drives the functions behind openai_backend_op directly, with a null first argument and no
 * network, and checks their status, output values and log lines. The fixture swaps pjlib's log
 * function for one that appends to the global g_lines, then puts the old one back after each test.
 * Most event tests go through parse(), which presets the outputs, hands the message over in a heap
 * buffer of exact size and returns everything the call produced. Because g_lines keeps growing
 * during a test, loops that count lines clear it before each case.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ai_port_openai.h"
#include "pj/log.h"
#include "pjlib-util/base64.h"

namespace {

struct LogLine {
    int level;
    std::string text;
};
// Global because pjlib's log callback receives no user pointer through which it could reach the
// fixture.
std::vector<LogLine> g_lines;

// The text comes with an explicit length and is copied, since the entries are read long after the
// logging call has returned.
void captureLog(int level, const char *data, int len) { g_lines.push_back({level, std::string(data, len)}); }

// Every test runs with the log captured at full detail.
class SpeechMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lines.clear();
        // The current function and level must be read before they are replaced below, or
        // TearDown() would restore the capture itself.
        savedFunc_ = pj_log_get_log_func();
        savedLevel_ = pj_log_get_level();
        pj_log_set_log_func(&captureLog);
        // Some expected lines are logged at level 5, so a lower runtime threshold would drop them
        // before captureLog() sees them.
        pj_log_set_level(6);
        pool_ = pj_pool_create("speech", 1024, 1024);
        ASSERT_NE(pool_, nullptr);
    }
    void TearDown() override
    {
        pj_pool_release(pool_);
        pj_log_set_log_func(savedFunc_);
        pj_log_set_level(savedLevel_);
    }

    // A log line matches when its message ends with the expected text (the sender may be padded).
    static bool logged(int level, const std::string &message)
    {
        for (const LogLine &l : g_lines) {
            // The leading space makes the message start right after a separator, so it cannot
            // match the tail of a longer word. The newline ties the match to the end of the line.
            const std::string tail = " " + message + "\n";
            // rfind with position 0 is a prefix test on the sender. The size check has to come
            // before compare(), because the unsigned subtraction there would wrap for a line
            // shorter than the tail.
            if (l.level == level && l.text.rfind("ai_port_openai", 0) == 0 && l.text.size() >= tail.size() &&
                l.text.compare(l.text.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        }
        return false;
    }

    // Holds the outputs of one parse. The event text can point into the fixture's pool, so it
    // stays readable until TearDown() but no longer.
    struct Parsed {
        pj_status_t status;
        int count;
        openai_event event;
        const char *reply;
        pj_size_t reply_len;
    };
    // Parses text with a heap sample buffer of exactly room samples.
    Parsed parse(const std::string &text, int room = 0, std::vector<pj_int16_t> *samples_out = nullptr)
    {
        // A room of zero or less gives a null buffer. Otherwise the allocation ends right after
        // the last sample, so a memory checker can notice a write beyond it.
        std::unique_ptr<pj_int16_t[]> samples(room > 0 ? new pj_int16_t[room] : nullptr);
        Parsed p{};
        // The count goes both ways: it carries the room in and the number of decoded samples out.
        p.count = room;
        // These presets are values the tests never expect back, so an output that the call leaves
        // unwritten shows up as a mismatch.
        p.event.type = 99;
        p.reply = "unset";
        p.reply_len = 99;
        // The layer gets a heap copy of exactly the message, not NUL-terminated.
        std::unique_ptr<char[]> msg(new char[text.size() ? text.size() : 1]);
        std::memcpy(msg.get(), text.data(), text.size());
        p.status = openai_parse_event(nullptr, pool_, msg.get(), text.size(), samples.get(), &p.count,
                                      &p.event, &p.reply, &p.reply_len);
        // Copied here because the sample buffer is freed on return. A count of zero or less yields
        // an empty vector.
        if (samples_out) samples_out->assign(samples.get(), samples.get() + (p.count > 0 ? p.count : 0));
        return p;
    }

    pj_pool_t *pool_ = nullptr;
    pj_log_func *savedFunc_ = nullptr;
    int savedLevel_ = 0;
};

// Uses slen rather than a terminator, as a pj_str_t need not end in NUL.
std::string str(const pj_str_t &s) { return std::string(s.ptr, s.slen); }

// Sizes the string by pjlib's upper bound, then trims it to the length the encoder reports through
// len, which holds the capacity going in and the written size coming out.
std::string base64(const std::vector<pj_uint8_t> &bytes)
{
    std::string out(PJ_BASE256_TO_BASE64_LEN(bytes.size()), '\0');
    int len = static_cast<int>(out.size());
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and would not
    // compile in a function that returns a string.
    EXPECT_EQ(pj_base64_encode(bytes.data(), static_cast<int>(bytes.size()), &out[0], &len), PJ_SUCCESS);
    out.resize(len);
    return out;
}

// Gives 11, 48, 85 and so on, modulo 256. As 37 is odd, the bytes repeat only after 256 steps, so
// a shifted or lost byte changes the comparison.
std::vector<pj_uint8_t> pattern(std::size_t n)
{
    std::vector<pj_uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<pj_uint8_t>(i * 37 + 11);
    return v;
}

// --- operation table and connection notice ---

TEST_F(SpeechMessages, TableHoldsTheFiveOperationsInOrder)
{
    // Compares function addresses, which also catches two entries of the same signature being
    // swapped.
    EXPECT_EQ(openai_backend_op.add_auth_headers, &openai_add_auth_headers);
    EXPECT_EQ(openai_backend_op.on_connected, &openai_on_connected);
    EXPECT_EQ(openai_backend_op.encode_audio, &openai_encode_audio);
    EXPECT_EQ(openai_backend_op.parse_event, &openai_parse_event);
    EXPECT_EQ(openai_backend_op.on_closed, &openai_noop);
    EXPECT_EQ(openai_noop(nullptr), PJ_SUCCESS);
    // Checked before openai_on_connected() runs, since that call adds a line and would hide one
    // logged by the no-op.
    EXPECT_TRUE(g_lines.empty());
    EXPECT_EQ(openai_on_connected(nullptr), PJ_SUCCESS);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_TRUE(logged(4, "OpenAI WebSocket connected, waiting for session.created"));
}

// --- request headers ---

TEST_F(SpeechMessages, AuthHeadersCarryTheBearerKeyAndTheBetaFlag)
{
    pj_http_headers headers{};
    char key_text[] = "sk-test-123XYZ"; // followed by more text that must not be copied
    // The length of 10 ends the key at "sk-test-12", so the expected header proves that slen is
    // respected and not the NUL.
    pj_str_t key = {key_text, 10};
    ASSERT_EQ(openai_add_auth_headers(nullptr, pool_, &key, &headers), PJ_SUCCESS);
    ASSERT_EQ(headers.count, 2u);
    EXPECT_EQ(str(headers.header[0].name), "Authorization");
    EXPECT_EQ(str(headers.header[0].value), "Bearer sk-test-12");
    EXPECT_EQ(str(headers.header[1].name), "OpenAI-Beta");
    EXPECT_EQ(str(headers.header[1].value), "realtime=v1");
    key_text[0] = 'X'; // the value is the pool's copy
    EXPECT_EQ(str(headers.header[0].value), "Bearer sk-test-12");
}

TEST_F(SpeechMessages, AuthHeadersRefuseMissingKeyAndFullList)
{
    char empty[] = "";
    pj_str_t empty_key = {empty, 0};
    pj_str_t null_key = {nullptr, 5};
    pj_http_headers headers{};
    // Taken before the refused calls, so that the comparison afterwards shows the key is checked
    // before any pool memory is used.
    const pj_size_t used = pj_pool_get_used_size(pool_);
    EXPECT_EQ(openai_add_auth_headers(nullptr, pool_, &empty_key, &headers), PJ_EINVAL);
    EXPECT_EQ(openai_add_auth_headers(nullptr, pool_, &null_key, &headers), PJ_EINVAL);
    EXPECT_EQ(openai_add_auth_headers(nullptr, pool_, nullptr, &headers), PJ_EINVAL);
    EXPECT_EQ(headers.count, 0u);
    EXPECT_EQ(pj_pool_get_used_size(pool_), used); // nothing allocated

    char key_text[] = "k";
    pj_str_t key = pj_str(key_text);
    char x[] = "X";
    // count is the number of headers expected after the call, including when it fails: with 31
    // prefilled the call reports an error, yet the list ends at 32 because the first header is not
    // taken back.
    struct Case {
        unsigned prefilled;
        pj_status_t status;
        unsigned count;
    };
    // Full list: the first header fails. One slot left: the first goes in, the second fails.
    for (const Case &c : {Case{32, PJ_ETOOMANY, 32}, Case{31, PJ_ETOOMANY, 32}, Case{30, PJ_SUCCESS, 32}}) {
        pj_http_headers h{};
        for (unsigned i = 0; i < c.prefilled; ++i) pj_http_headers_add_elmt2(&h, x, x);
        EXPECT_EQ(openai_add_auth_headers(nullptr, pool_, &key, &h), c.status) << c.prefilled;
        EXPECT_EQ(h.count, c.count);
        // The first added header lands at index prefilled. With 32 already present that index
        // would be outside the list.
        if (c.prefilled < 32) {
            EXPECT_EQ(str(h.header[c.prefilled].name), "Authorization");
        }
    }
}

// --- audio messages ---

TEST_F(SpeechMessages, AudioMessageNeedsItsRoomAndIsFramedExactly)
{
    const std::string prefix = "{\"type\":\"input_audio_buffer.append\",\"audio\":\"";
    ASSERT_EQ(prefix.size(), 45u);
    EXPECT_EQ(std::string(OPENAI_AUDIO_PREFIX), prefix);
    struct Case {
        int samples;
        int room;
        pj_status_t status;
        int length;
    };
    // The message is 45 prefix characters, 4 for each started group of 3 bytes, and 2 closing
    // ones: 160 samples are 320 bytes, 107 groups, 428 characters, so 475. The room demanded
    // follows an upper bound instead, and the rows fit 50 + floor(8 * samples / 3): 476 for 160
    // samples, 52 for one, 55 for two and 58 for three.
    const Case cases[] = {
        {160, 475, PJ_ETOOBIG, 0}, {160, 476, PJ_SUCCESS, 475}, {0, 49, PJ_ETOOBIG, 0},
        {0, 50, PJ_SUCCESS, 47},   {1, 51, PJ_ETOOBIG, 0},      {1, 52, PJ_SUCCESS, 51},
        {2, 55, PJ_SUCCESS, 55},   {3, 58, PJ_SUCCESS, 55},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.samples << " samples, room " << c.room);
        std::vector<pj_int16_t> pcm(c.samples);
        // With at most 160 samples the values run from -20000 to 32629, so both signs occur and
        // the cast never overflows.
        for (int i = 0; i < c.samples; ++i) pcm[i] = static_cast<pj_int16_t>(i * 331 - 20000);
        // A heap buffer of exactly the room, so that a write past it is caught.
        std::unique_ptr<pj_uint8_t[]> out(new pj_uint8_t[c.room]);
        // '#' is neither a base64 character nor part of the framing, so any byte that still holds
        // it was not written.
        std::memset(out.get(), '#', c.room);
        int len = c.room;
        ASSERT_EQ(openai_encode_audio(nullptr, pcm.data(), c.samples, out.get(), &len), c.status);
        if (c.status != PJ_SUCCESS) {
            // A refusal must leave both the length and the buffer as they were, which means the
            // room is checked before the prefix is copied.
            EXPECT_EQ(len, c.room);
            for (int i = 0; i < c.room; ++i) ASSERT_EQ(out[i], '#') << "written at " << i;
            continue;
        }
        ASSERT_EQ(len, c.length);
        const std::string msg(reinterpret_cast<char *>(out.get()), len);
        EXPECT_EQ(msg.substr(0, 45), prefix);
        EXPECT_EQ(msg.substr(len - 2), "\"}");
        // Views the samples as raw memory, so the expected audio is in the byte order of the host.
        std::vector<pj_uint8_t> bytes(reinterpret_cast<pj_uint8_t *>(pcm.data()),
                                      reinterpret_cast<pj_uint8_t *>(pcm.data()) + 2 * c.samples);
        EXPECT_EQ(msg.substr(45, len - 47), base64(bytes));
        // With 2 samples in a room of 55 the message fills the buffer, and there is no byte behind
        // it to look at.
        if (len < c.room) {
            EXPECT_EQ(out[len], '#'); // no terminating NUL
        }
    }
}

TEST_F(SpeechMessages, AudioMessageRefusesBadArgumentsAndHugeCounts)
{
    // Only one sample exists, so the huge count below must be refused before any audio is read.
    pj_uint8_t out[64];
    pj_int16_t pcm[1] = {0};
    int len = sizeof out;
    EXPECT_EQ(openai_encode_audio(nullptr, pcm, -1, out, &len), PJ_EINVAL);
    EXPECT_EQ(openai_encode_audio(nullptr, nullptr, 1, out, &len), PJ_EINVAL);
    EXPECT_EQ(openai_encode_audio(nullptr, pcm, 1, nullptr, &len), PJ_EINVAL);
    EXPECT_EQ(openai_encode_audio(nullptr, pcm, 1, out, nullptr), PJ_EINVAL);
    // 8 * count wraps in 32 bits for this count; the room check must still refuse.
    EXPECT_EQ(openai_encode_audio(nullptr, pcm, 536870912, out, &len), PJ_ETOOBIG);
    // The refusals above that received len must not have changed it from the size of out.
    EXPECT_EQ(len, 64);
}

// --- events ---

TEST_F(SpeechMessages, SimpleEventsSetTheirType)
{
    // The type must match exactly, including case and trailing spaces, and is read only from the
    // first "type" member of the root object. Anything else gives -1, which is still a successful
    // parse.
    struct Case {
        const char *json;
        int type;
    };
    const Case cases[] = {
        {R"({"type":"response.created"})", 3},
        {R"({"type":"response.done"})", 4}, // no "response" member
        {R"({"type":"response.done","response":"text"})", 4},
        {R"({"type":"input_audio_buffer.speech_started","audio_start_ms":12})", 5},
        {R"({"type":"input_audio_buffer.speech_stopped"})", 6},
        {R"({"event_id":"e1","type":"response.created"})", 3},          // "type" not first
        {R"({"type":"response.created","type":"response.done"})", 3},   // second "type" ignored
        {R"({"type":7,"type":"response.created"})", -1},               // first "type" decides
        {R"({"Type":"response.created"})", -1},
        {R"({"type":"Response.Created"})", -1},
        {R"({"type":"response.created "})", -1},
        {R"({"nested":{"type":"response.created"}})", -1},
        {R"(["response.created"])", -1},                               // array root
        {R"("response.created")", -1},
        {"{}", -1},
        {R"({"type":"response.audio_transcript.delta"})", -1},         // no delta
        {R"({"type":"response.audio_transcript.delta","delta":5})", -1},
        {R"({"type":"response.audio.delta","delta":"AAAA"})", -1},
        {R"({"type":"session.updated"})", -1},
        {R"({"type":"error"})", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        Parsed p = parse(c.json, 4);
        EXPECT_EQ(p.status, PJ_SUCCESS);
        EXPECT_EQ(p.event.type, c.type);
        EXPECT_EQ(p.reply, nullptr);
        EXPECT_EQ(p.reply_len, 0u);
        // The audio row is exempt because "AAAA" decodes to 3 bytes, which is one sample. For the
        // other rows the count must drop from the room of 4 to 0. The transcript type does not
        // contain "audio.delta", so it is still checked.
        if (std::string(c.json).find("audio.delta") == std::string::npos) {
            EXPECT_EQ(p.count, 0);
        }
    }
}

TEST_F(SpeechMessages, TranscriptDeltaPointsIntoThePoolCopy)
{
    // The raw literal keeps the backslashes, so the parser sees real JSON escapes. The second
    // "delta" checks that the first one wins.
    const std::string json = R"({"type":"response.audio_transcript.delta","delta":"Hi \"there\" \u4f60","delta":"no"})";
    Parsed p = parse(json);
    ASSERT_EQ(p.status, PJ_SUCCESS);
    ASSERT_EQ(p.event.type, 2);
    EXPECT_EQ(str(p.event.text), "Hi \"there\" \xE4\xBD\xA0");
    // The text is still readable after the caller's message is gone (parse() freed it).
    EXPECT_EQ(p.event.text.ptr[p.event.text.slen], '\0');
}

TEST_F(SpeechMessages, SessionCreatedRepliesWithTheSessionUpdate)
{
    const std::string update =
        R"({"type":"session.update","session":{"modalities":["text","audio"],"voice":"alloy",)"
        R"("instructions":"You are a helpful AI assistant. Respond to the user naturally.",)"
        R"("input_audio_format":"pcm16","output_audio_format":"pcm16","turn_detection":{"type":"server_vad"}}})";
    ASSERT_EQ(update.size(), 261u);
    EXPECT_EQ(OPENAI_SESSION_UPDATE_LEN, 261u);
    Parsed p = parse(R"({"type":"session.created","session":{"id":"s"}})");
    EXPECT_EQ(p.status, PJ_SUCCESS);
    // The session message is answered through reply and reply_len and is not reported as an event,
    // hence -1.
    EXPECT_EQ(p.event.type, -1);
    ASSERT_EQ(p.reply_len, 261u);
    EXPECT_EQ(p.reply, OPENAI_SESSION_UPDATE); // the constant, not a pool copy
    EXPECT_EQ(std::string(p.reply, p.reply_len), update);
    EXPECT_TRUE(logged(4, "OpenAI session created, sending session.update"));
}

TEST_F(SpeechMessages, AudioDeltaIsDecodedAndCutToTheRoom)
{
    const std::vector<pj_uint8_t> bytes = pattern(321);
    const std::string b64 = base64(bytes);
    ASSERT_EQ(b64.size(), 428u);
    const std::string json = R"({"type":"response.audio.delta","delta":")" + b64 + "\"}";
    // The 321 bytes make 160 samples with one odd byte left over, which is dropped. A room of 161
    // is 322 bytes, or 107 whole groups, and takes all 428 characters. A room of 160 is 320 bytes,
    // or 106 groups, so the text is cut to 424 characters, giving 318 bytes and 159 samples.
    struct Case {
        int room;
        int samples;
        bool truncated;
    };
    for (const Case &c : {Case{400, 160, false}, Case{161, 160, false}, Case{160, 159, true}}) {
        SCOPED_TRACE(c.room);
        g_lines.clear();
        std::vector<pj_int16_t> samples;
        Parsed p = parse(json, c.room, &samples);
        EXPECT_EQ(p.status, PJ_SUCCESS);
        EXPECT_EQ(p.event.type, -1);
        ASSERT_EQ(p.count, c.samples);
        EXPECT_EQ(std::memcmp(samples.data(), bytes.data(), 2 * c.samples), 0);
        EXPECT_EQ(logged(4, "Audio delta truncated: b64_len=428, max_b64=424 (buf=160 samples)"), c.truncated);
        // Also proves that an untruncated delta logs nothing at all.
        EXPECT_EQ(g_lines.size(), c.truncated ? 1u : 0u);
    }
}

TEST_F(SpeechMessages, OverlongAudioDeltaNeverWritesPastTheBuffer)
{
    // Rooms whose byte size is not a whole number of base64 groups, and a delta far longer.
    const std::string b64 = base64(pattern(6000));
    const std::string json = R"({"type":"response.audio.delta","delta":")" + b64 + "\"}";
    struct Case {
        int room;
        int samples; // 3 * floor(2 * room / 3) bytes, halved
    };
    // A room of 11 is 22 bytes, which holds 7 groups or 21 bytes, so 10 samples come out. A room
    // of 1 is 2 bytes, too small for a single group, so nothing is decoded.
    for (const Case &c : {Case{1, 0}, Case{2, 1}, Case{10, 9}, Case{11, 10}, Case{1000, 999}}) {
        SCOPED_TRACE(c.room);
        Parsed p = parse(json, c.room);
        EXPECT_EQ(p.status, PJ_SUCCESS);
        EXPECT_EQ(p.count, c.samples);
    }
    // No room at all, or a negative one, decodes nothing.
    for (int room : {0, -5}) {
        // parse() passes a null sample buffer for these rooms, so any decoding attempt would write
        // through it. The negative count has to come back as 0.
        Parsed p = parse(json, room);
        EXPECT_EQ(p.status, PJ_SUCCESS);
        EXPECT_EQ(p.count, 0);
    }
}

TEST_F(SpeechMessages, UndecodableAudioGivesNoSamples)
{
    // Bad audio is not a parse error, so the status stays PJ_SUCCESS. The delta with a space gives
    // no samples even though its first four characters alone would decode.
    for (const char *delta : {"!!!!", "AAA", "A", "AAAA AAAA", ""}) {
        SCOPED_TRACE(delta);
        Parsed p = parse(std::string(R"({"type":"response.audio.delta","delta":")") + delta + "\"}", 100);
        EXPECT_EQ(p.status, PJ_SUCCESS);
        EXPECT_EQ(p.count, std::string(delta) == "AAA" ? 1 : 0); // "AAA" is 2 valid bytes
    }
}

TEST_F(SpeechMessages, ResponseDoneLogsStatusAndFailureDetails)
{
    struct Case {
        const char *json;
        std::vector<std::pair<int, std::string>> lines;
    };
    // The reason and error lines appear for "failed" and "cancelled" only: the "incomplete" row
    // has a reason too, but expects just its status line. A status that is not a string logs
    // nothing.
    const Case cases[] = {
        {R"({"type":"response.done","response":{"status":"completed"}})",
         {{4, "Response done: status=completed"}}},
        {R"({"type":"response.done","response":{"status":"failed","status_details":{"reason":"server_error","error":{"message":"boom"}}}})",
         {{4, "Response done: status=failed"}, {3, "  reason: server_error"}, {3, "  error: boom"}}},
        {R"({"type":"response.done","response":{"status":"cancelled","status_details":{"reason":"turn_detected"}}})",
         {{4, "Response done: status=cancelled"}, {3, "  reason: turn_detected"}}},
        // A missing reason ends the logging before the error.
        {R"({"type":"response.done","response":{"status":"failed","status_details":{"error":{"message":"x"}}}})",
         {{4, "Response done: status=failed"}}},
        {R"({"type":"response.done","response":{"status":"failed","status_details":{"reason":"r","error":"x"}}})",
         {{4, "Response done: status=failed"}, {3, "  reason: r"}}},
        {R"({"type":"response.done","response":{"status":"incomplete","status_details":{"reason":"max"}}})",
         {{4, "Response done: status=incomplete"}}},
        {R"({"type":"response.done","response":{"status":1}})", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        g_lines.clear();
        Parsed p = parse(c.json);
        EXPECT_EQ(p.status, PJ_SUCCESS);
        EXPECT_EQ(p.event.type, 4);
        // The exact count rejects surplus lines, which logged() alone would not notice. The order
        // of the lines is not checked.
        ASSERT_EQ(g_lines.size(), c.lines.size());
        for (const auto &l : c.lines) EXPECT_TRUE(logged(l.first, l.second)) << l.second;
    }
}

TEST_F(SpeechMessages, OtherEventsAreOnlyLogged)
{
    struct Case {
        const char *json;
        int level;
        const char *line;
    };
    // The "(no message)" text covers three shapes: no error member, a message that is not a
    // string, and an error that is not an object. An empty type still counts as a type and is
    // logged as unhandled.
    const Case cases[] = {
        {R"({"type":"session.updated"})", 4, "OpenAI session updated successfully"},
        {R"({"type":"error","error":{"type":"invalid_request_error","message":"Bad key"}})", 2,
         "OpenAI error: Bad key"},
        {R"({"type":"error"})", 2, "OpenAI error (no message)"},
        {R"({"type":"error","error":{"message":3}})", 2, "OpenAI error (no message)"},
        {R"({"type":"error","error":"text"})", 2, "OpenAI error (no message)"},
        {R"({"type":"rate_limits.updated"})", 5, "Unhandled OpenAI event: rate_limits.updated"},
        {R"({"type":""})", 5, "Unhandled OpenAI event: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        g_lines.clear();
        Parsed p = parse(c.json, 8);
        EXPECT_EQ(p.status, PJ_SUCCESS);
        EXPECT_EQ(p.event.type, -1);
        EXPECT_EQ(p.reply, nullptr);
        // Fatal, because the failure text below reads g_lines[0].
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_TRUE(logged(c.level, c.line)) << g_lines[0].text;
    }
}

TEST_F(SpeechMessages, TextThatIsNotJsonIsRefusedWithInitialOutputs)
{
    // Covers plain text, an unclosed object, no text, text after a complete object, and 100000
    // nested arrays, where the parser must give up with an error instead of exhausting the stack.
    // The two session.created texts must not trigger the reply.
    for (const std::string &text : {std::string("not json"), std::string("{\"type\":\"session.created\""),
                                    std::string(""), std::string("{\"type\":\"session.created\"} x"),
                                    std::string(100000, '[')}) {
        SCOPED_TRACE(text.substr(0, 40));
        g_lines.clear();
        // The room of 16 makes it visible that the count is reset to 0 on failure as well.
        Parsed p = parse(text, 16);
        EXPECT_EQ(p.status, PJ_EINVAL);
        EXPECT_EQ(p.count, 0);
        EXPECT_EQ(p.event.type, -1);
        EXPECT_EQ(p.reply, nullptr);
        EXPECT_EQ(p.reply_len, 0u);
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_TRUE(logged(4, "Failed to parse JSON from OpenAI"));
    }
}

TEST_F(SpeechMessages, MissingOutputsAreRefused)
{
    int count = 0;
    openai_event ev{};
    const char *reply;
    pj_size_t reply_len;
    const char json[] = "{}";
    // Each refused call leaves out one argument. The last call supplies them all and succeeds,
    // which shows that a null sample buffer is acceptable when the count is 0.
    EXPECT_EQ(openai_parse_event(nullptr, pool_, json, 2, nullptr, nullptr, &ev, &reply, &reply_len), PJ_EINVAL);
    EXPECT_EQ(openai_parse_event(nullptr, pool_, json, 2, nullptr, &count, nullptr, &reply, &reply_len), PJ_EINVAL);
    EXPECT_EQ(openai_parse_event(nullptr, nullptr, json, 2, nullptr, &count, &ev, &reply, &reply_len), PJ_EINVAL);
    EXPECT_EQ(openai_parse_event(nullptr, pool_, nullptr, 2, nullptr, &count, &ev, &reply, &reply_len), PJ_EINVAL);
    EXPECT_EQ(openai_parse_event(nullptr, pool_, json, 2, nullptr, &count, &ev, &reply, &reply_len), PJ_SUCCESS);
}

} // namespace
