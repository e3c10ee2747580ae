#include "media/SoundLibLog.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "pj/log.h"

namespace sipstack::media {

namespace {

constexpr int kLevel = 4;  // debug

void alsaError(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    if (kLevel > pj_log_get_level()) return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (err)
        pj_log_4("alsa", "%s:%d (%s) %s: %s", file ? file : "?", line, function ? function : "?",
                 text, snd_strerror(err));
    else
        pj_log_4("alsa", "%s:%d (%s) %s", file ? file : "?", line, function ? function : "?", text);
}

// The sound library a caller's code lies in ("speexdsp", "pulse"), or null.
const char* soundLibraryAt(const void* code) {
    Dl_info info{};
    if (!code || !dladdr(code, &info) || !info.dli_fname) return nullptr;
    const char* base = std::strrchr(info.dli_fname, '/');
    base = base ? base + 1 : info.dli_fname;
    if (std::strncmp(base, "libspeexdsp", 11) == 0) return "speexdsp";
    if (std::strncmp(base, "libpulse", 8) == 0) return "pulse";
    return nullptr;
}

}  // namespace

void routeSoundLibraryOutput() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&alsaError); });
}

}  // namespace sipstack::media

// speexdsp and libpulse print their warnings with fprintf to stderr, which the fortified C
// library turns into __fprintf_chk; neither offers a hook. This definition takes their calls
// (the program's own come here too and go on to the C library unchanged) and logs what those
// two libraries write to stderr.
extern "C" int __vfprintf_chk(FILE* stream, int flag, const char* fmt, va_list ap);
extern "C" int __fprintf_chk(FILE* stream, int flag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n;
    const char* lib = stream == stderr ? sipstack::media::soundLibraryAt(__builtin_return_address(0))
                                       : nullptr;
    if (lib) {
        char text[512];
        n = std::vsnprintf(text, sizeof text, fmt, ap);
        size_t len = std::strlen(text);
        while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) text[--len] = '\0';
        pj_log_4(lib, "%s", text);
    } else {
        n = __vfprintf_chk(stream, flag, fmt, ap);
    }
    va_end(ap);
    return n;
}
