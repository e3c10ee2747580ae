/* Realtime speech-service messages: request headers, audio messages and event parsing. */
#include "ai_port_openai.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "pj/log.h"
#include "pjlib-util/base64.h"
#include "pjlib-util/json.h"

#define THIS_FILE "ai_port_openai"

/* Opening half of an audio message, ending inside the "audio" string. openai_encode_audio puts the
   base64 straight after it and closes the string and the object. */
const char OPENAI_AUDIO_PREFIX[] = "{\"type\":\"input_audio_buffer.append\",\"audio\":\"";

const char OPENAI_SESSION_UPDATE[] =
    "{\"type\":\"session.update\",\"session\":{"
    "\"modalities\":[\"text\",\"audio\"],"
    "\"voice\":\"alloy\","
    "\"instructions\":\"You are a helpful AI assistant. Respond to the user naturally.\","
    "\"input_audio_format\":\"pcm16\","
    "\"output_audio_format\":\"pcm16\","
    "\"turn_detection\":{\"type\":\"server_vad\"}}}";
/* Leaves out the terminating NUL, which is not part of the message. */
const pj_size_t OPENAI_SESSION_UPDATE_LEN = sizeof(OPENAI_SESSION_UPDATE) - 1;

/* Filled by position, so the order must match the member order of ai_backend_op. */
const ai_backend_op openai_backend_op = {
    &openai_add_auth_headers,
    &openai_on_connected,
    &openai_encode_audio,
    &openai_parse_event,
    &openai_noop,
};

/* Precision argument for "%.*s" with a counted string. */
static int print_len(const pj_str_t *s)
{
    /* printf takes the precision as an int, so a longer length is clamped instead of wrapping to a
       negative value. */
    return s->slen > INT_MAX ? INT_MAX : (int)s->slen;
}

/* The header list keeps pointers, not copies, so pool must live as long as headers is used. If the
   second add fails, the Authorization entry stays in the list. */
pj_status_t openai_add_auth_headers(void *ctx, pj_pool_t *pool, const pj_str_t *api_key,
                                    pj_http_headers *headers)
{
    (void)ctx;
    /* The upper bound keeps both the buffer size and the int precision passed to snprintf in
       range. */
    if (!api_key || !api_key->ptr || api_key->slen <= 0 || api_key->slen > INT_MAX - 8 || !pool ||
        !headers)
        return PJ_EINVAL;

    /* Seven characters for "Bearer " and one for the NUL; a 3-character key needs 11 bytes. */
    const pj_size_t size = (pj_size_t)api_key->slen + 8;
    char *value = (char *)pj_pool_alloc(pool, size);
    if (!value) return PJ_ENOMEM;
    snprintf(value, size, "Bearer %.*s", (int)api_key->slen, api_key->ptr);

    pj_status_t status = pj_http_headers_add_elmt2(headers, "Authorization", value);
    if (status != PJ_SUCCESS) return status;
    return pj_http_headers_add_elmt2(headers, "OpenAI-Beta", "realtime=v1");
}

/* Sends nothing itself: the session settings go out only as the reply to "session.created" in
   openai_parse_event. */
pj_status_t openai_on_connected(void *ctx)
{
    (void)ctx;
    PJ_LOG(4, (THIS_FILE, "OpenAI WebSocket connected, waiting for session.created"));
    return PJ_SUCCESS;
}

/* On entry *out_len is the capacity of out, on success the length of the message, which is not
   NUL-terminated. The samples are encoded as they lie in memory, in the machine's byte order. */
pj_status_t openai_encode_audio(void *ctx, const pj_int16_t *samples, int count, pj_uint8_t *out,
                                int *out_len)
{
    (void)ctx;
    if (!out || !out_len || count < 0 || (count > 0 && !samples)) return PJ_EINVAL;

    /* Computed in 64 bits: 8 * count overflows 32 bits for large counts. */
    const int64_t need = (int64_t)count * 8 / 3 + 50;
    /* Two bytes per sample and 4 characters per 3 bytes give 8/3 per sample; the 50 covers framing
       and rounding. For 160 samples the need is 426 + 50 = 476, which leaves 48 bytes beside the
       428 base64 characters. Passing this check also means that count * 2 below fits in an int. */
    if (*out_len < need) return PJ_ETOOBIG;

    memcpy(out, OPENAI_AUDIO_PREFIX, OPENAI_AUDIO_PREFIX_LEN);
    /* Goes in as the room left for base64 and comes back as the number of characters written. */
    int b64_len = *out_len - OPENAI_AUDIO_FRAMING_LEN;
    pj_status_t status = pj_base64_encode((const pj_uint8_t *)samples, count * 2,
                                          (char *)out + OPENAI_AUDIO_PREFIX_LEN, &b64_len);
    if (status != PJ_SUCCESS) return status;

    out[OPENAI_AUDIO_PREFIX_LEN + b64_len] = '"';
    out[OPENAI_AUDIO_PREFIX_LEN + b64_len + 1] = '}';
    *out_len = b64_len + OPENAI_AUDIO_FRAMING_LEN;
    return PJ_SUCCESS;
}

/* The first member of obj named exactly name, in document order; NULL if obj is not an object or
 * has none. */
static const pj_json_elem *member(const pj_json_elem *obj, const char *name)
{
    /* Accepting NULL lets lookups be chained without a test after each step, as in
       string_member(object_member(root, "error"), "message"). */
    if (!obj || obj->type != PJ_JSON_VAL_OBJ) return NULL;
    for (const pj_json_elem *e = obj->value.children.first; e; e = e->next)
        if (pj_strcmp2(&e->name, name) == 0) return e;
    return NULL;
}

/* The first member named name if it is a string, else NULL. */
static const pj_str_t *string_member(const pj_json_elem *obj, const char *name)
{
    const pj_json_elem *e = member(obj, name);
    return (e && e->type == PJ_JSON_VAL_STRING) ? &e->value.str : NULL;
}

/* The first member named name if it is an object, else NULL. */
static const pj_json_elem *object_member(const pj_json_elem *obj, const char *name)
{
    const pj_json_elem *e = member(obj, name);
    return (e && e->type == PJ_JSON_VAL_OBJ) ? e : NULL;
}

/* Decodes the audio of a "response.audio.delta" into samples, cut to the room. */
static void decode_audio_delta(const pj_json_elem *root, pj_int16_t *samples, int room,
                               int *sample_count)
{
    const pj_str_t *delta = string_member(root, "delta");
    if (!delta) return;

    /* Whole base64 groups that fit the room: 4 characters per 3 bytes. A negative room or a
     * missing buffer counts as no room at all. */
    if (room < 0 || !samples) room = 0;
    /* With room for 160 samples: 320 bytes hold 106 whole groups, so 424 characters are kept,
       which decode to 318 bytes or 159 samples. */
    const int64_t max_b64 = 4 * ((2 * (int64_t)room) / 3);
    pj_str_t b64 = *delta;
    if (b64.slen > max_b64) {
        PJ_LOG(4, (THIS_FILE, "Audio delta truncated: b64_len=%lld, max_b64=%lld (buf=%d samples)",
                   (long long)b64.slen, (long long)max_b64, room));
        b64.slen = (pj_ssize_t)max_b64;
    }
    /* Either the delta is empty or no group fits; the sample count stays at the 0 set by
       openai_parse_event. */
    if (b64.slen == 0) return;

    /* Passed as the capacity the decoder asks for, computed by the same formula, and replaced by
       the real byte count, which padding makes smaller. Halving it afterwards drops an odd last
       byte. */
    int out_len = (int)(b64.slen * 3 / 4);
    if (pj_base64_decode(&b64, (pj_uint8_t *)samples, &out_len) == PJ_SUCCESS)
        *sample_count = out_len / 2;
}

/* Logs the status of a "response.done" and, for a failed or cancelled response, its reason and
 * error message. */
static void log_response_done(const pj_json_elem *root)
{
    /* A missing response needs no test of its own, since string_member returns NULL for it. */
    const pj_json_elem *response = object_member(root, "response");
    const pj_str_t *status = string_member(response, "status");
    if (!status) return;
    PJ_LOG(4, (THIS_FILE, "Response done: status=%.*s", print_len(status), status->ptr));
    if (pj_strcmp2(status, "failed") != 0 && pj_strcmp2(status, "cancelled") != 0) return;

    const pj_json_elem *details = object_member(response, "status_details");
    if (!details) return;
    const pj_str_t *reason = string_member(details, "reason");
    if (!reason) return;
    PJ_LOG(3, (THIS_FILE, "  reason: %.*s", print_len(reason), reason->ptr));
    const pj_str_t *message = string_member(object_member(details, "error"), "message");
    if (!message) return;
    PJ_LOG(3, (THIS_FILE, "  error: %.*s", print_len(message), message->ptr));
}

/* On entry *sample_count is the room in samples, on return the number decoded. event->text points
   into a copy taken from pool and is valid only until that pool is reset or released; reply points
   to a constant that must not be freed. Events of no interest return PJ_SUCCESS with empty
   outputs. */
pj_status_t openai_parse_event(void *ctx, pj_pool_t *pool, const char *text, pj_size_t len,
                               pj_int16_t *samples, int *sample_count, openai_event *event,
                               const char **reply, pj_size_t *reply_len)
{
    (void)ctx;
    if (!sample_count || !event || !reply || !reply_len) return PJ_EINVAL;
    /* Saved before the outputs are cleared, because the same variable carries the room in and the
       count out. */
    const int room = *sample_count;
    *sample_count = 0;
    *reply = NULL;
    *reply_len = 0;
    event->type = OPENAI_EVENT_NONE;
    /* Comes after the outputs are cleared, so these failures also leave them empty. The largest
       length is refused because len + 1 would wrap to 0. */
    if (!pool || (len > 0 && !text) || len == (pj_size_t)-1) return PJ_EINVAL;

    /* The parser unescapes strings in place, and text is const, so it works on a private copy. */
    char *copy = (char *)pj_pool_alloc(pool, len + 1);
    if (!copy) return PJ_ENOMEM;
    if (len) memcpy(copy, text, len);
    copy[len] = '\0';
    pj_size_t size = len + 1;
    const pj_json_elem *root = pj_json_parse(pool, copy, &size, NULL);
    if (!root) {
        PJ_LOG(4, (THIS_FILE, "Failed to parse JSON from OpenAI"));
        return PJ_EINVAL;
    }
    /* Valid JSON that is not an object, or has no string "type", is ignored, not treated as an
       error. */
    if (root->type != PJ_JSON_VAL_OBJ) return PJ_SUCCESS;

    const pj_str_t *type = string_member(root, "type");
    if (!type) return PJ_SUCCESS;

    if (pj_strcmp2(type, "response.audio.delta") == 0) {
        /* Audio is reported through sample_count alone; the event type stays OPENAI_EVENT_NONE. */
        decode_audio_delta(root, samples, room, sample_count);
    } else if (pj_strcmp2(type, "response.audio_transcript.delta") == 0) {
        const pj_str_t *delta = string_member(root, "delta");
        if (delta) {
            event->type = OPENAI_EVENT_TRANSCRIPT_DELTA;
            event->text = *delta;
        }
    } else if (pj_strcmp2(type, "response.done") == 0) {
        event->type = OPENAI_EVENT_RESPONSE_DONE;
        log_response_done(root);
    } else if (pj_strcmp2(type, "input_audio_buffer.speech_started") == 0) {
        event->type = OPENAI_EVENT_SPEECH_STARTED;
    } else if (pj_strcmp2(type, "input_audio_buffer.speech_stopped") == 0) {
        event->type = OPENAI_EVENT_SPEECH_STOPPED;
    } else if (pj_strcmp2(type, "session.created") == 0) {
        PJ_LOG(4, (THIS_FILE, "OpenAI session created, sending session.update"));
        *reply = OPENAI_SESSION_UPDATE;
        *reply_len = OPENAI_SESSION_UPDATE_LEN;
    } else if (pj_strcmp2(type, "response.created") == 0) {
        event->type = OPENAI_EVENT_RESPONSE_CREATED;
    } else if (pj_strcmp2(type, "session.updated") == 0) {
        PJ_LOG(4, (THIS_FILE, "OpenAI session updated successfully"));
    } else if (pj_strcmp2(type, "error") == 0) {
        /* An error sent by the service is only logged. The message itself parsed correctly, so the
           function still returns PJ_SUCCESS. */
        const pj_str_t *message = string_member(object_member(root, "error"), "message");
        if (message)
            PJ_LOG(2, (THIS_FILE, "OpenAI error: %.*s", print_len(message), message->ptr));
        else
            PJ_LOG(2, (THIS_FILE, "OpenAI error (no message)"));
    } else {
        PJ_LOG(5, (THIS_FILE, "Unhandled OpenAI event: %.*s", print_len(type), type->ptr));
    }
    return PJ_SUCCESS;
}

pj_status_t openai_noop(void *ctx)
{
    (void)ctx;
    return PJ_SUCCESS;
}
