#include "media/SoundLibLog.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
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

void jackMessage(const char* text) {
    PJ_LOG(4, ("jack", "%s", text ? text : ""));
}

using JackOutputSetter = void (*)(void (*)(const char*));

// PortAudio may be built with or without its JACK host API: look the setters up in what is
// loaded already rather than linking JACK.
void routeJack() {
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto set = reinterpret_cast<JackOutputSetter>(dlsym(RTLD_DEFAULT, name)))
            set(&jackMessage);
    }
}

}  // namespace

void routeSoundLibraryOutput() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(&alsaError);
        routeJack();
    });
}

}  // namespace sipstack::media
