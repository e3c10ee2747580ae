/*
 * Drives the sound devices through the library's audio device manager, fetched anew from the
 * endpoint singleton by the operations that need it, so an object can be created before the
 * library exists. Library errors come back as false, zero or an empty list. Devices are chosen by
 * name, while levels, meters and both tests work on the conference bridge. Two flags and the
 * player pointer remember what is running: a start is refused while its test runs, and a stop
 * while it does not.
 */
#include "AudioDeviceHelper.h"

#include <iostream>

#include <pjsua2.hpp>

namespace {

pj::AudDevManager& devices() {
    return pj::Endpoint::instance().audDevManager();
}

// Index of the first device whose name is exactly `name`, or -1.
int findDevice(const std::string& name) {
    const pj::AudioDevInfoVector2 list = devices().enumDev2();
    // The position in this list is later passed to the library as the device id, so the list must
    // not be filtered or sorted. Of two devices with the same name the first wins.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name) return static_cast<int>(i);
    return -1;
}

}  // namespace

AudioDeviceHelper::AudioDeviceHelper() {
    try {
        pj::AudDevManager& mgr = devices();
        // The current tail length is passed back, so only the echo canceller and noise suppressor
        // choice changes.
        mgr.setEcOptions(mgr.getEcTail(), pj::PJMEDIA_ECHO_USE_SW_ECHO | pj::PJMEDIA_ECHO_USE_NOISE_SUPPRESSOR);
    } catch (const pj::Error&) {
        // No library yet: the operations report their own failures.
    }
}

// Ends running tests so that the player is freed with its owner; an exception leaving a destructor
// would end the program.
AudioDeviceHelper::~AudioDeviceHelper() {
    try {
        stopMicTest();
        stopSpeakerTest();
    } catch (...) {
    }
}

// The result is the speaker test's alone: false when no WAV was playing, even if a loopback was
// stopped.
bool AudioDeviceHelper::stopAll() {
    stopMicTest();
    return stopSpeakerTest();
}

std::vector<AudioDeviceEntry> AudioDeviceHelper::listDevices() {
    std::vector<AudioDeviceEntry> entries;
    try {
        for (const pj::AudioDevInfo& dev : devices().enumDev2()) {
            AudioDeviceEntry e;
            e.name = dev.name;
            e.inputCount = static_cast<int>(dev.inputCount);
            e.outputCount = static_cast<int>(dev.outputCount);
            entries.push_back(e);
        }
    } catch (const pj::Error&) {
        return {};
    }
    return entries;
}

bool AudioDeviceHelper::setCaptureDevice(const std::string& name) {
    try {
        const int index = findDevice(name);
        if (index < 0) return false;
        devices().setCaptureDev(index);
        return true;
    } catch (const pj::Error&) {
        return false;
    }
}

bool AudioDeviceHelper::setPlaybackDevice(const std::string& name) {
    try {
        const int index = findDevice(name);
        if (index < 0) return false;
        devices().setPlaybackDev(index);
        return true;
    } catch (const pj::Error&) {
        return false;
    }
}

bool AudioDeviceHelper::setCaptureLevel(float level) {
    try {
        // Directions are seen from the bridge: Rx comes in from the microphone, Tx goes out to the
        // speaker. A level of 1.0 leaves the signal as it is and 0 mutes it.
        devices().getCaptureDevMedia().adjustRxLevel(level);
        return true;
    } catch (const pj::Error&) {
        return false;
    }
}

bool AudioDeviceHelper::setPlaybackLevel(float level) {
    try {
        devices().getPlaybackDevMedia().adjustTxLevel(level);
        return true;
    } catch (const pj::Error&) {
        return false;
    }
}

float AudioDeviceHelper::getMicLevel() {
    try {
        // The library reports 0 to 255, scaled here to 0 to 1: a reading of 51 gives 0.2. A
        // failure reads like silence.
        return static_cast<float>(devices().getCaptureDevMedia().getRxLevel()) / 255.0f;
    } catch (const pj::Error&) {
        return 0.0f;
    }
}

float AudioDeviceHelper::getSpeakerLevel() {
    try {
        return static_cast<float>(devices().getPlaybackDevMedia().getTxLevel()) / 255.0f;
    } catch (const pj::Error&) {
        return 0.0f;
    }
}

bool AudioDeviceHelper::startMicTest() {
    if (micTestRunning) return false;
    try {
        pj::AudDevManager& mgr = devices();
        mgr.getCaptureDevMedia().startTransmit(mgr.getPlaybackDevMedia());
        // Set only after the connection succeeded, so a failed start can be tried again.
        micTestRunning = true;
        return true;
    } catch (const pj::Error& e) {
        std::cerr << "[AudioDeviceHelper] startMicTest failed: " << e.info(false) << std::endl;
        return false;
    }
}

bool AudioDeviceHelper::stopMicTest() {
    if (!micTestRunning) return false;
    try {
        pj::AudDevManager& mgr = devices();
        mgr.getCaptureDevMedia().stopTransmit(mgr.getPlaybackDevMedia());
        // Reached only when the disconnect worked; after a failure the test still counts as
        // running and can be stopped again.
        micTestRunning = false;
        return true;
    } catch (const pj::Error&) {
        return false;
    }
}

bool AudioDeviceHelper::startSpeakerTest(const std::string& wavPath) {
    if (speakerTestRunning || player) return false;
    auto* p = new pj::AudioMediaPlayer();
    try {
        // Options 0 leave out the no-loop flag, so the file repeats until stopSpeakerTest.
        p->createPlayer(wavPath, 0);
    } catch (const pj::Error& e) {
        std::cerr << "[AudioDeviceHelper] createPlayer failed: " << e.info(false) << std::endl;
        delete p;
        return false;
    }
    try {
        p->startTransmit(devices().getPlaybackDevMedia());
    } catch (const pj::Error& e) {
        std::cerr << "[AudioDeviceHelper] startSpeakerTest startTransmit failed: " << e.info(false) << std::endl;
        delete p;
        return false;
    }
    // The member takes ownership only once the WAV is playing; until then the failure paths delete
    // p themselves.
    player = p;
    speakerTestRunning = true;
    return true;
}

bool AudioDeviceHelper::stopSpeakerTest() {
    if (!speakerTestRunning || !player) return false;
    bool ok = true;
    try {
        player->stopTransmit(devices().getPlaybackDevMedia());
    } catch (const pj::Error&) {
        ok = false;
    }
    try {
        delete player;
    } catch (...) {
        ok = false;
    }
    // Reset even after an error, unlike the microphone test, because the player has been deleted
    // and a new start must be possible.
    player = nullptr;
    speakerTestRunning = false;
    return ok;
}

bool AudioDeviceHelper::isSpeakerTestRunning() {
    return speakerTestRunning;
}
