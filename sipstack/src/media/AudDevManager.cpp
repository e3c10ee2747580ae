// pj::AudDevManager over the sound device in slot 0.
#include "sipstack/AudDevManager.hpp"

#include "media/MediaEngine.h"
#include "pj/log.h"

using sipstack::media::raiseError;
using sipstack::media::requireEngine;
using sipstack::media::SoundDevice;

namespace pj {

// Passes the device calls of the API on to the engine's sound device. Each method starts with
// requireEngine, giving its own title for the error, and uses the result without a null test.
// Where opening a device yields a status, anything but PJ_SUCCESS becomes an exception.
AudioDevInfoVector2 AudDevManager::enumDev2() const {
    requireEngine("AudDevManager::enumDev2()");
    AudioDevInfoVector2 list;
    for (auto& d : SoundDevice::devices()) {
        AudioDevInfo info;
        info.name = d.name;
        info.inputCount = d.inputCount;
        info.outputCount = d.outputCount;
        info.defaultSamplesPerSec = d.defaultRate;
        info.driver = d.driver;
        list.push_back(std::move(info));
    }
    return list;
}

// The engine is asked for only as a precondition. The count comes from the same list that enumDev2
// copies, so the two agree as long as that list does not change in between.
unsigned AudDevManager::getDevCount() const {
    requireEngine("AudDevManager::getDevCount()");
    return unsigned(SoundDevice::devices().size());
}

void AudDevManager::refreshDevs() {
    // Reopens the sound device: a call in progress loses a few frames.
    const char* title = "AudDevManager::refreshDevs()";
    const int st = requireEngine(title)->sound->refreshDevices();
    // The refresh gives back only a status, so the reason is a fixed text here.
    if (st != PJ_SUCCESS) raiseError(st, title, "default device did not open after the refresh");
}

void AudDevManager::setCaptureDev(int captureDev) {
    const char* title = "AudDevManager::setCaptureDev()";
    auto e = requireEngine(title);
    std::string why;
    // openCapture fills in why on failure, and that text goes into the exception.
    const int st = e->sound->openCapture(captureDev, &why);
    if (st != PJ_SUCCESS) raiseError(st, title, why);
}

void AudDevManager::setPlaybackDev(int playbackDev) {
    const char* title = "AudDevManager::setPlaybackDev()";
    auto e = requireEngine(title);
    std::string why;
    const int st = e->sound->openPlayback(playbackDev, &why);
    if (st != PJ_SUCCESS) raiseError(st, title, why);
}

int AudDevManager::getCaptureDev() const {
    return requireEngine("AudDevManager::getCaptureDev()")->sound->captureDev();
}

int AudDevManager::getPlaybackDev() const {
    return requireEngine("AudDevManager::getPlaybackDev()")->sound->playbackDev();
}

// Moves both directions to the null device. The two results are not passed to the caller.
void AudDevManager::setNullDev() {
    auto e = requireEngine("AudDevManager::setNullDev()");
    e->sound->openCapture(SoundDevice::kNullDev);
    e->sound->openPlayback(SoundDevice::kNullDev);
}

// Capture and playback share one media object, since the sound device is a single bridge slot. Its
// role depends on use: as the source of startTransmit it is the microphone, as the sink the
// speaker. The reference belongs to this manager and must not outlive it.
AudioMedia& AudDevManager::getCaptureDevMedia() {
    requireEngine("AudDevManager::getCaptureDevMedia()");
    return devMedia;
}

AudioMedia& AudDevManager::getPlaybackDevMedia() {
    requireEngine("AudDevManager::getPlaybackDevMedia()");
    return devMedia;
}

unsigned AudDevManager::getEcTail() const {
    return requireEngine("AudDevManager::getEcTail()")->sound->echoTail();
}

unsigned AudDevManager::getEcOptions() const {
    return requireEngine("AudDevManager::getEcOptions()")->sound->echoOptions();
}

void AudDevManager::setEcOptions(unsigned tailMsec, unsigned options) {
    requireEngine("AudDevManager::setEcOptions()")->sound->setEchoCanceller(tailMsec, options);
}

}  // namespace pj
