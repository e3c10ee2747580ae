// Sound without a sound server: ALSA's `default` PCM opened directly with libasound, in each
// direction (nothing else is opened or probed: opening every PCM the configuration defines
// loads every ALSA plugin and all they link). Each stream has a thread of its own that blocks
// on the device, so the device paces it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media/SoundStream.h"

namespace sipstack::media::alsa {

// One entry "default" when that PCM opens in either direction, else none.
std::vector<SoundDeviceInfo> devices();

std::unique_ptr<SoundStream> open(bool capture, unsigned rate, unsigned frameSamples,
                                  std::string& why);

}  // namespace sipstack::media::alsa
