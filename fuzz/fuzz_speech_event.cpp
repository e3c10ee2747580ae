// Feeds arbitrary service messages to the event parser, and the same bytes to the audio encoder
// and the base64 decoder, each with output buffers of exactly their room on the heap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ai_port_openai.h"
#include "pj/log.h"
#include "pjlib-util/base64.h"

namespace {

void discardLog(int, const char *, int) {}

void check(bool ok)
{
    if (!ok) std::abort();
}

void parseEvent(const std::uint8_t *data, std::size_t size)
{
    // The first two bytes choose the sample room, so that the truncation of audio is reached.
    int room = 0;
    if (size >= 2) {
        room = ((data[0] << 8) | data[1]) % 1024;
        data += 2;
        size -= 2;
    }
    pj_pool_t *pool = pj_pool_create("fuzz", 512, 512);
    check(pool != nullptr);
    std::unique_ptr<pj_int16_t[]> samples(room ? new pj_int16_t[room] : nullptr);
    // An exact heap copy, not NUL-terminated, as a WebSocket frame would arrive.
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size) std::memcpy(text.get(), data, size);

    int count = room;
    openai_event event{};
    const char *reply = nullptr;
    pj_size_t reply_len = 0;
    const pj_status_t status = openai_parse_event(nullptr, pool, text.get(), size, samples.get(),
                                                  &count, &event, &reply, &reply_len);
    check(status == PJ_SUCCESS || status == PJ_EINVAL);
    check(count >= 0 && count <= room);
    check((reply == nullptr && reply_len == 0) ||
          (reply == OPENAI_SESSION_UPDATE && reply_len == OPENAI_SESSION_UPDATE_LEN));
    check(event.type == -1 || (event.type >= 2 && event.type <= 6));
    if (event.type == 2) {
        // The transcript lies in the pool copy; touching every byte lets ASan check that.
        volatile char sink = 0;
        for (pj_ssize_t i = 0; i < event.text.slen; ++i) sink = sink ^ event.text.ptr[i];
        (void)sink;
    }
    pj_pool_release(pool);
}

void encodeAudio(const std::uint8_t *data, std::size_t size)
{
    const int count = static_cast<int>(size / 2);
    const int room = count * 8 / 3 + 50;
    std::unique_ptr<pj_int16_t[]> pcm(new pj_int16_t[count ? count : 1]);
    std::memcpy(pcm.get(), data, static_cast<std::size_t>(count) * 2);
    std::unique_ptr<pj_uint8_t[]> out(new pj_uint8_t[room]);
    int len = room;
    check(openai_encode_audio(nullptr, pcm.get(), count, out.get(), &len) == PJ_SUCCESS);
    check(len == (2 * count + 2) / 3 * 4 + OPENAI_AUDIO_FRAMING_LEN);

    // The audio text decodes back to the samples.
    pj_str_t b64 = {reinterpret_cast<char *>(out.get()) + OPENAI_AUDIO_PREFIX_LEN,
                    len - OPENAI_AUDIO_FRAMING_LEN};
    int back_len = static_cast<int>(b64.slen * 3 / 4);
    std::unique_ptr<pj_uint8_t[]> back(new pj_uint8_t[back_len ? back_len : 1]);
    check(pj_base64_decode(&b64, back.get(), &back_len) == PJ_SUCCESS);
    check(back_len == 2 * count && std::memcmp(back.get(), pcm.get(), back_len) == 0);

    // A room one byte short is refused.
    len = room - 1;
    check(openai_encode_audio(nullptr, pcm.get(), count, out.get(), &len) == PJ_ETOOBIG);
}

void decodeBase64(const std::uint8_t *data, std::size_t size)
{
    std::unique_ptr<char[]> in(new char[size ? size : 1]);
    if (size) std::memcpy(in.get(), data, size);
    pj_str_t s = {in.get(), static_cast<pj_ssize_t>(size)};
    int room = static_cast<int>(size * 3 / 4);
    std::unique_ptr<pj_uint8_t[]> out(new pj_uint8_t[room ? room : 1]);
    int len = room;
    const pj_status_t status = pj_base64_decode(&s, out.get(), &len);
    check(status == PJ_SUCCESS || status == PJ_EINVAL);
    check(len >= 0 && len <= room);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    pj_log_set_log_func(&discardLog);
    pj_log_set_level(6); // format every line the parser may write
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 1 << 20) return 0;
    parseEvent(data, size);
    encodeAudio(data, size);
    decodeBase64(data, size);
    return 0;
}
