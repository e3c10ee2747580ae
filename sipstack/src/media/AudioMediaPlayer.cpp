// pj::AudioMediaPlayer: a WAV file as a bridge port.
#include "sipstack/AudioMediaPlayer.hpp"

#include <algorithm>

#include "media/MediaEngine.h"
#include "media/WavFile.h"
#include "pj/log.h"

namespace sipstack::media {
namespace {

// Plays the samples from memory; touched only by the bridge's clock thread once added.
class PlayerPort : public ConfPort {
public:
    PlayerPort(std::vector<int16_t> s, bool loop) : samples(std::move(s)), loop(loop) {}

    // Fills one frame, wrapping to the start when looping. With 400 samples and n = 160, the third
    // call has 80 left: looping adds the first 80 again; otherwise 80 zeros follow, and the fourth
    // call returns false.
    bool getFrame(int16_t* frame, size_t n) override {
        if (done) return false;
        size_t filled = 0;
        while (filled < n) {
            const size_t take = std::min(n - filled, samples.size() - pos);
            std::copy_n(samples.begin() + pos, take, frame + filled);
            filled += take;
            pos += take;
            if (pos == samples.size()) {
                pos = 0;
                if (!loop) {
                    done = true;
                    break;
                }
            }
        }
        std::fill(frame + filled, frame + n, int16_t(0));
        return true;
    }
    void putFrame(const int16_t*, size_t) override {}
    const char* name() const override { return "wav-player"; }

private:
    // Constant after construction; only pos and done change during playback.
    const std::vector<int16_t> samples;
    const bool loop;
    size_t pos = 0;
    bool done = false;
};

}  // namespace
}  // namespace sipstack::media

namespace pj {

using namespace sipstack::media;

AudioMediaPlayer::AudioMediaPlayer() = default;

// Removes the port only if the engine still lists this player. After an engine restart the same
// slot number could belong to another port, so the id alone is not enough.
AudioMediaPlayer::~AudioMediaPlayer() {
    if (id < 0) return;
    auto e = engine();
    if (!e) return;
    bool mine = false;
    {
        std::lock_guard<std::mutex> lk(e->playersMtx);
        mine = e->players.erase(this) > 0;
    }
    if (mine) e->bridge.removePort(id);
}

// id is set last, so a failed attempt leaves the object uncreated and the call can be repeated.
void AudioMediaPlayer::createPlayer(const std::string& fileName, unsigned options) {
    const char* title = "AudioMediaPlayer::createPlayer()";
    if (id >= 0) raiseError(PJ_EEXISTS, title, "player already created");
    auto e = requireEngine(title);
    WavAudio wav;
    std::string why;
    // The bridge's rate is passed in because PlayerPort copies samples into frames without
    // converting them.
    if (!loadWav(fileName, e->bridge.clockRate(), wav, why)) {
        PJ_LOG(2, ("wav_player", "Cannot play %s: %s", fileName.c_str(), why.c_str()));
        raiseError(PJ_EINVAL, title, why);
    }
    // Looping is the default; the option bit turns it off.
    const bool loop = (options & PJMEDIA_FILE_NO_LOOP) == 0;
    // Taken now for the log line, since the next step moves the samples out.
    const size_t count = wav.samples.size();
    const int slot = e->bridge.addPort(std::make_shared<PlayerPort>(std::move(wav.samples), loop));
    if (slot < 0) raiseError(PJ_ETOOMANY, title, "no free conference slot");
    {
        std::lock_guard<std::mutex> lk(e->playersMtx);
        e->players.insert(this);
    }
    id = slot;
    PJ_LOG(4, ("wav_player", "Playing %s (%u Hz, %u channel(s), %zu samples%s) in slot %d",
               fileName.c_str(), wav.sampleRate, wav.channels, count, loop ? ", looping" : "",
               slot));
}

}  // namespace pj
