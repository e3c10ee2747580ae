/* Message layer of a realtime speech-service back-end for an AI media port: the headers of the
 * WebSocket request, the audio messages sent to the service and the parsing of its events.
 * It opens no connection and keeps no state; the port owning the WebSocket passes text in and
 * takes text out. Audio is 16-bit signed PCM, one channel, in memory byte order. */
#ifndef AI_PORT_OPENAI_H
#define AI_PORT_OPENAI_H

#include "pj/pool.h"
#include "pj/types.h"
#include "pjlib-util/http_headers.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Event types reported by openai_parse_event. */
enum openai_event_type {
    OPENAI_EVENT_NONE = -1,              /* anything else, audio deltas and session events too */
    OPENAI_EVENT_TRANSCRIPT_DELTA = 2,   /* "response.audio_transcript.delta" */
    OPENAI_EVENT_RESPONSE_CREATED = 3,   /* "response.created" */
    OPENAI_EVENT_RESPONSE_DONE = 4,      /* "response.done" */
    OPENAI_EVENT_SPEECH_STARTED = 5,     /* "input_audio_buffer.speech_started" */
    OPENAI_EVENT_SPEECH_STOPPED = 6      /* "input_audio_buffer.speech_stopped" */
};

typedef struct openai_event {
    int type;      /* one of openai_event_type */
    pj_str_t text; /* type 2 only: the transcript piece, inside the pool copy of the message */
} openai_event;

/* The operations of a speech-service back-end; the context is the back-end's own and is passed
 * first to every operation. */
typedef struct ai_backend_op {
    /* Adds the service's headers to the WebSocket request. */
    pj_status_t (*add_auth_headers)(void *ctx, pj_pool_t *pool, const pj_str_t *api_key,
                                    pj_http_headers *headers);
    /* Called once the WebSocket is open. */
    pj_status_t (*on_connected)(void *ctx);
    /* Builds one audio message from count samples. */
    pj_status_t (*encode_audio)(void *ctx, const pj_int16_t *samples, int count, pj_uint8_t *out,
                                int *out_len);
    /* Parses one text message of the service. */
    pj_status_t (*parse_event)(void *ctx, pj_pool_t *pool, const char *text, pj_size_t len,
                               pj_int16_t *samples, int *sample_count, openai_event *event,
                               const char **reply, pj_size_t *reply_len);
    /* Called when the WebSocket has closed. */
    pj_status_t (*on_closed)(void *ctx);
} ai_backend_op;

/* The operation table of this back-end, in the order above. */
extern const ai_backend_op openai_backend_op;

/* Adds "Authorization: Bearer <key>" (the value allocated from pool) and
 * "OpenAI-Beta: realtime=v1". PJ_EINVAL for a missing or empty key, or missing pool or headers,
 * with no header added; PJ_ENOMEM when the pool is exhausted; otherwise the status of adding
 * the headers (PJ_ETOOMANY for a full list: a failed first header stops the second). */
pj_status_t openai_add_auth_headers(void *ctx, pj_pool_t *pool, const pj_str_t *api_key,
                                    pj_http_headers *headers);

/* Logs the connection notice; PJ_SUCCESS. */
pj_status_t openai_on_connected(void *ctx);

/* Writes {"type":"input_audio_buffer.append","audio":"<base64 of the samples>"} into out, without
 * a terminating NUL. *out_len is the room of out on entry and the message length on success.
 * PJ_ETOOBIG, with nothing written, when the room is below 8 * count / 3 + 50 bytes; PJ_EINVAL for
 * a negative count or missing buffers. */
pj_status_t openai_encode_audio(void *ctx, const pj_int16_t *samples, int count, pj_uint8_t *out,
                                int *out_len);

/* Parses one message of len bytes (not NUL-terminated). *sample_count is the room of samples on
 * entry and the number of audio samples decoded on return. event->type is set (-1 when nothing
 * applies); *reply and *reply_len give a text to send back to the service, or NULL and 0.
 * PJ_EINVAL when the text is not JSON or a required output is missing; PJ_ENOMEM when the pool is
 * exhausted; PJ_SUCCESS for every JSON message, known or not. The message copy and its parsed
 * tree are allocated from pool and live as long as it. */
pj_status_t openai_parse_event(void *ctx, pj_pool_t *pool, const char *text, pj_size_t len,
                               pj_int16_t *samples, int *sample_count, openai_event *event,
                               const char **reply, pj_size_t *reply_len);

/* Does nothing; PJ_SUCCESS. */
pj_status_t openai_noop(void *ctx);

/* The session configuration sent in answer to "session.created", and its length (261). */
extern const char OPENAI_SESSION_UPDATE[];
extern const pj_size_t OPENAI_SESSION_UPDATE_LEN;

/* The fixed text that opens every audio message, and its length (45). */
extern const char OPENAI_AUDIO_PREFIX[];
#define OPENAI_AUDIO_PREFIX_LEN 45
/* Prefix plus the closing quote and brace. */
#define OPENAI_AUDIO_FRAMING_LEN 47

#ifdef __cplusplus
}
#endif

#endif
