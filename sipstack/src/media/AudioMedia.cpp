// pj::AudioMedia and the pjsua_conf_* helpers over the conference bridge.
#include "sipstack/AudioMedia.hpp"

#include "media/MediaEngine.h"
#include "pjsua-lib/pjsua.h"

using sipstack::media::engine;
using sipstack::media::raiseError;
using sipstack::media::requireEngine;

namespace pj {

namespace {
// Offers the conference bridge in two forms, class methods and C functions, which pass slot
// numbers to the same bridge calls. They differ in reporting: the methods turn a failed status
// into an exception through this helper, with one fixed reason, while the C functions return the
// status.
void check(int status, const char* title) {
    if (status != PJ_SUCCESS) raiseError(status, title, "no such conference port");
}
}  // namespace

// Connects one way, from this port to sink. Two-way audio needs a second call with the roles
// swapped.
void AudioMedia::startTransmit(const AudioMedia& sink) const {
    const char* title = "AudioMedia::startTransmit()";
    check(requireEngine(title)->bridge.connect(id, sink.id), title);
}

// Undoes startTransmit for the same source and sink; the opposite direction is a separate
// connection.
void AudioMedia::stopTransmit(const AudioMedia& sink) const {
    const char* title = "AudioMedia::stopTransmit()";
    check(requireEngine(title)->bridge.disconnect(id, sink.id), title);
}

void AudioMedia::adjustRxLevel(float level) {
    const char* title = "AudioMedia::adjustRxLevel()";
    check(requireEngine(title)->bridge.adjustRxLevel(id, level), title);
}

void AudioMedia::adjustTxLevel(float level) {
    const char* title = "AudioMedia::adjustTxLevel()";
    check(requireEngine(title)->bridge.adjustTxLevel(id, level), title);
}

unsigned AudioMedia::getRxLevel() const {
    const char* title = "AudioMedia::getRxLevel()";
    unsigned rx = 0;
    // signalLevel takes the tx pointer first, then rx; null stands for the level not wanted.
    check(requireEngine(title)->bridge.signalLevel(id, nullptr, &rx), title);
    return rx;
}

unsigned AudioMedia::getTxLevel() const {
    const char* title = "AudioMedia::getTxLevel()";
    unsigned tx = 0;
    check(requireEngine(title)->bridge.signalLevel(id, &tx, nullptr), title);
    return tx;
}

}  // namespace pj

extern "C" {

pj_status_t pjsua_conf_connect(int source, int sink) {
    // Uses engine() rather than requireEngine, so that a missing engine comes back to C callers as
    // PJ_EINVALIDOP instead of an exception. The local e makes sure that the engine tested is the
    // one used.
    auto e = engine();
    return e ? e->bridge.connect(source, sink) : PJ_EINVALIDOP;
}

pj_status_t pjsua_conf_disconnect(int source, int sink) {
    auto e = engine();
    return e ? e->bridge.disconnect(source, sink) : PJ_EINVALIDOP;
}

pj_status_t pjsua_conf_adjust_rx_level(int slot, float level) {
    auto e = engine();
    return e ? e->bridge.adjustRxLevel(slot, level) : PJ_EINVALIDOP;
}

pj_status_t pjsua_conf_adjust_tx_level(int slot, float level) {
    auto e = engine();
    return e ? e->bridge.adjustTxLevel(slot, level) : PJ_EINVALIDOP;
}

// Both pointers go on unchanged, tx before rx as in the bridge call.
pj_status_t pjsua_conf_get_signal_level(int slot, unsigned* tx_level, unsigned* rx_level) {
    auto e = engine();
    return e ? e->bridge.signalLevel(slot, tx_level, rx_level) : PJ_EINVALIDOP;
}

}  // extern "C"
