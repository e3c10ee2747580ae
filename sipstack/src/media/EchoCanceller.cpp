#include "media/EchoCanceller.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>

namespace sipstack::media {

namespace {
constexpr int kEchoSuppressDb = -60;        // speexdsp's default: -40
constexpr int kEchoSuppressActiveDb = -45;  // while the near end talks too; default -15
}  // namespace

EchoCanceller::EchoCanceller(unsigned clockRate, unsigned frameSamples, unsigned tailMs,
                             bool noiseSuppress)
    : out(frameSamples) {
    const int tail = int(clockRate * tailMs / 1000);
    echo = speex_echo_state_init(int(frameSamples), std::max(tail, int(frameSamples)));
    int rate = int(clockRate);
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    pre = speex_preprocess_state_init(int(frameSamples), int(clockRate));
    int on = noiseSuppress ? 1 : 0;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    int off = 0;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    // The preprocessor also removes what is left of the echo: more of it than by default, so
    // that the echo is well down while the filter is still learning the path.
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    int suppress = kEchoSuppressDb, suppressActive = kEchoSuppressActiveDb;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &suppress);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &suppressActive);
}

EchoCanceller::~EchoCanceller() {
    // The preprocessor refers to the echo state, so it goes first.
    speex_preprocess_state_destroy(pre);
    speex_echo_state_destroy(echo);
}

void EchoCanceller::reset() { speex_echo_state_reset(echo); }

// Both buffers must hold the frame size given at construction.
void EchoCanceller::process(int16_t* mic, const int16_t* played) {
    speex_echo_cancellation(echo, mic, played, out.data());
    speex_preprocess_run(pre, out.data());
    std::copy(out.begin(), out.end(), mic);
}

}  // namespace sipstack::media
