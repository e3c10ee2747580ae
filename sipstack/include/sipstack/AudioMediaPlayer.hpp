// Plays a 16-bit PCM WAV file into the bridge (resampled and mixed down to 8000 Hz mono).
#pragma once

#include <string>

#include "sipstack/AudioMedia.hpp"

namespace pj {

enum { PJMEDIA_FILE_NO_LOOP = 1 };

class AudioMediaPlayer : public AudioMedia {
public:
    AudioMediaPlayer();
    ~AudioMediaPlayer() override;  // removes the port from the bridge

    // Loops the file unless options has PJMEDIA_FILE_NO_LOOP. Throws pj::Error for a missing,
    // empty or non-WAV file, or when a player was already created on this object.
    void createPlayer(const std::string& fileName, unsigned options = 0);

    AudioMediaPlayer(const AudioMediaPlayer&) = delete;
    AudioMediaPlayer& operator=(const AudioMediaPlayer&) = delete;
};

}  // namespace pj
