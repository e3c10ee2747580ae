// The "audio" section of the settings file and how it lives beside the accounts.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>

#include "AudioDeviceHelper.h"
#include "ConfigManager.h"
#include "CoreTestUtil.h"

using coretest::readFile;
using coretest::TempDir;
using coretest::writeFile;

namespace {

// The helper runs here without a SIP service, since loading and saving need nothing but a path.
// Every test gets fresh directories, so none sees a file left by another.
class AudioSettings : public ::testing::Test {
protected:
    // Runs before any test body touches a config path. The members are already built by then, so
    // home.path() is valid here.
    void SetUp() override { coretest::isolateUserConfig(home.path()); }
    // dir must stay declared above path: members are initialised in order of declaration, and path
    // is built from dir.
    TempDir home, dir;
    std::string path = dir.file("vorlane_accounts.json");
    AudioDeviceHelper helper;  // no SIP library: only the file pair is used
};

// One row of LoadTable. An input of nullopt means that no file exists at all, which is a different
// case from a file whose text cannot be used.
struct LoadCase {
    const char* name;
    std::optional<std::string> input;
    std::string mic, speaker;
    int micVolume, speakerVolume;
};

}  // namespace

// Empty names, 50 and 70 are what a caller gets for each key that was not read. The rows also fix
// the reading order: microphone, speaker, micVolume, speakerVolume. The first value of a wrong
// type ends the read but keeps what came before it, so micVolume 5 followed by a null
// speakerVolume gives 5 and 70, while a numeric speaker leaves micVolume at 50 although the file
// says 1. Fractions are cut toward zero: 80.9 becomes 80 and -3.7 becomes -3.
TEST_F(AudioSettings, LoadTable) {
    const std::vector<LoadCase> cases = {
        {"missing", std::nullopt, "", "", 50, 70},
        {"not JSON", std::string("{"), "", "", 50, 70},
        {"array", std::string("[1]"), "", "", 50, 70},
        {"no audio", std::string(R"({"accounts":[]})"), "", "", 50, 70},
        {"audio a number", std::string(R"({"audio":5})"), "", "", 50, 70},
        {"all four", std::string(R"({"audio":{"microphone":"麦克风","speaker":"Spk","micVolume":10,"speakerVolume":20}})"),
         "麦克风", "Spk", 10, 20},
        {"fraction", std::string(R"({"audio":{"micVolume":80.9,"speakerVolume":-3.7}})"), "", "", 80, -3},
        {"booleans", std::string(R"({"audio":{"micVolume":true,"speakerVolume":false}})"), "", "", 1, 0},
        {"volume as text stops the read",
         std::string(R"({"audio":{"microphone":"M","speaker":"S","micVolume":"80","speakerVolume":10}})"), "M", "S", 50, 70},
        {"speaker wrong type", std::string(R"({"audio":{"microphone":"M","speaker":3,"micVolume":1}})"), "M", "", 50, 70},
        {"second volume wrong", std::string(R"({"audio":{"micVolume":5,"speakerVolume":null}})"), "", "", 5, 70},
        {"out of range held at the ends", std::string(R"({"audio":{"micVolume":1e300,"speakerVolume":-1e300}})"), "", "",
         INT_MAX, INT_MIN},
        {"huge integers", std::string(R"({"audio":{"micVolume":18446744073709551615,"speakerVolume":-9223372036854775808}})"),
         "", "", INT_MAX, INT_MIN},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        // With no input the path stays absent after the unlink above; that is the "missing" row.
        if (c.input) writeFile(path, *c.input);
        const AudioConfig got = helper.loadAudioConfig(path);
        EXPECT_EQ(got.microphone, c.mic);
        EXPECT_EQ(got.speaker, c.speaker);
        EXPECT_EQ(got.micVolume, c.micVolume);
        EXPECT_EQ(got.speakerVolume, c.speakerVolume);
    }
}

TEST_F(AudioSettings, BothWritersKeepEachOthersKeys) {
    AudioConfig audio;
    audio.microphone = "麦克风 (USB 音频)";
    audio.speaker = "扬声器";
    audio.micVolume = 55;
    audio.speakerVolume = 65;
    ASSERT_TRUE(helper.saveAudioConfig(path, audio));
    // The whole text is compared, so this also fixes the layout: keys in sorted order, an indent
    // of two spaces, Chinese text stored unescaped and a newline at the end.
    EXPECT_EQ(readFile(path),
              "{\n  \"audio\": {\n    \"micVolume\": 55,\n    \"microphone\": \"麦克风 (USB 音频)\",\n"
              "    \"speaker\": \"扬声器\",\n    \"speakerVolume\": 65\n  }\n}\n");

    std::unique_ptr<ConfigManager> store(createConfigManager(path));
    // The accounts writer is given an empty list and no default account. It must add its own two
    // keys and leave the "audio" object as it was.
    ASSERT_TRUE(store->saveAccounts({}, ""));
    EXPECT_EQ(readFile(path),
              "{\n  \"accounts\": [],\n  \"audio\": {\n    \"micVolume\": 55,\n    \"microphone\": \"麦克风 (USB 音频)\",\n"
              "    \"speaker\": \"扬声器\",\n    \"speakerVolume\": 65\n  },\n  \"defaultAccountId\": \"\"\n}\n");

    // Other keys, at the top and inside "audio", survive the audio writer.
    writeFile(path, R"({"accounts":[],"defaultAccountId":"","dialServer":"127.0.0.1:5070","audio":{"agc":1}})");
    ASSERT_TRUE(helper.saveAudioConfig(path, audio));
    EXPECT_EQ(readFile(path),
              "{\n  \"accounts\": [],\n  \"audio\": {\n    \"agc\": 1,\n    \"micVolume\": 55,\n"
              "    \"microphone\": \"麦克风 (USB 音频)\",\n    \"speaker\": \"扬声器\",\n    \"speakerVolume\": 65\n  },\n"
              "  \"defaultAccountId\": \"\",\n  \"dialServer\": \"127.0.0.1:5070\"\n}\n");
    const AudioConfig back = helper.loadAudioConfig(path);
    EXPECT_EQ(back.microphone, audio.microphone);
    EXPECT_EQ(back.speakerVolume, 65);
}

// Valid JSON is refused when its root is an array or a string, or when "audio" is not an object.
// The refusal must leave the bytes on disk unchanged, not just return false.
TEST_F(AudioSettings, SaveRefusesDocumentsItCannotExtend) {
    AudioConfig audio;
    for (const std::string bad : {std::string("[1,2]"), std::string(R"({"audio":5})"), std::string("\"text\"")}) {
        writeFile(path, bad);
        EXPECT_FALSE(helper.saveAudioConfig(path, audio)) << bad;
        EXPECT_EQ(readFile(path), bad);
    }
    // A null root counts as an empty document, so the save goes ahead.
    writeFile(path, "null");
    EXPECT_TRUE(helper.saveAudioConfig(path, audio));
    // rfind with position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(readFile(path).rfind("{\n  \"audio\": {", 0), 0u);

    // Not JSON: the old content is kept beside the new file.
    writeFile(path, "{broken");
    EXPECT_TRUE(helper.saveAudioConfig(path, audio));
    // The copy's full name is not known in advance, so the directory is searched for ".bad-" and
    // the content compared.
    bool copy = false;
    for (const std::string& n : coretest::listDir(dir.path()))
        if (n.find(".bad-") != std::string::npos) copy = readFile(dir.file(n)) == "{broken";
    EXPECT_TRUE(copy);

    // Text that is not UTF-8 cannot be stored; the file stays.
    const std::string before = readFile(path);
    // The byte 0xff cannot occur in UTF-8.
    audio.microphone = "\xff";
    EXPECT_FALSE(helper.saveAudioConfig(path, audio));
    EXPECT_EQ(readFile(path), before);
}
