// The "audio" section of the settings file: AudioDeviceHelper::loadAudioConfig and
// saveAudioConfig.
#include <cerrno>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "AudioDeviceHelper.h"
#include "SettingsDocument.h"
#include "SettingsFile.h"

using nlohmann::json;

namespace {

// A volume as an int: fractions cut toward zero, booleans 1 and 0, values beyond the range
// of int held at its ends. Throws type_error for anything that is not a number or boolean.
int volumeFrom(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // Compared as doubles before the cast, because casting a double outside int's range is
        // undefined. 79.9 gives 79, -0.5 gives 0 and 1e12 gives the largest int.
        if (d >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
        if (d <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
        return static_cast<int>(d);
    }
    // Must come before the signed test, which is also true for unsigned values:
    // 18446744073709551615 read as int64 would turn into -1 instead of being held at the top.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                               : static_cast<int>(u);
    }
    if (value.is_number_integer()) {
        const auto i = value.get<std::int64_t>();
        if (i > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
        if (i < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
        return static_cast<int>(i);
    }
    throw json::type_error::create(302, "volume is not a number", &value);
}

}  // namespace

AudioConfig AudioDeviceHelper::loadAudioConfig(const std::string& path) {
    AudioConfig config;
    try {
        const std::string text = readFileToString(path);
        const json document = parseSettingsDocument(text).object;
        if (!document.is_object()) return config;
        const auto audio = document.find("audio");
        if (audio == document.end() || !audio->is_object()) return config;
        // Keys are read in this order; a wrong type ends the reading there.
        if (audio->contains("microphone")) config.microphone = audio->at("microphone").get<std::string>();
        if (audio->contains("speaker")) config.speaker = audio->at("speaker").get<std::string>();
        if (audio->contains("micVolume")) config.micVolume = volumeFrom(audio->at("micVolume"));
        if (audio->contains("speakerVolume")) config.speakerVolume = volumeFrom(audio->at("speakerVolume"));
    } catch (...) {
    }
    return config;
}

bool AudioDeviceHelper::saveAudioConfig(const std::string& path, const AudioConfig& config) {
    errno = 0;  // a failure that is not the system's leaves it 0
    try {
        // The account records pass through as they are, also those that cannot be read.
        SettingsDocument document;
        const std::string text = readFileToString(path);
        if (!text.empty()) {
            try {
                document = parseSettingsDocument(text);
            } catch (const json::parse_error&) {
                if (!keepUnreadableCopy(path, text)) return false;
                document = SettingsDocument();
            }
        }
        json& top = document.object;
        if (top.is_null()) top = json::object();
        if (!top.is_object()) return false;
        json& audio = top["audio"];
        if (audio.is_null()) audio = json::object();
        if (!audio.is_object()) return false;
        audio["microphone"] = config.microphone;
        audio["speaker"] = config.speaker;
        audio["micVolume"] = config.micVolume;
        audio["speakerVolume"] = config.speakerVolume;
        if (writeStringToFile(path, serializeSettingsDocument(document))) return true;
        const int error = errno;
        settingsLog(1, "audio settings could not be saved to " + path + " (" + systemErrorText() +
                           "); the file is left unchanged");
        errno = error;
        return false;
    } catch (...) {
        return false;
    }
}
