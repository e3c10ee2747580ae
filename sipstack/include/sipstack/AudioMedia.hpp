// A port of the conference bridge. The bridge runs on its own 20 ms clock (8000 Hz, mono,
// 160 samples a frame), mixes for each port what the ports connected to it send, applies the
// port's levels and measures its signal. Slot 0 is the sound device.
#pragma once

#include <vector>

namespace pj {

class AudioMedia {
public:
    AudioMedia() = default;
    virtual ~AudioMedia() = default;

    // Conference slot of the port, -1 when it has none.
    int getPortId() const { return id; }

    // Connect this port's output (what it brings into the bridge) to `sink`'s input. A port
    // connected to itself loops back (slot 0: microphone to speaker). Throws pj::Error for a
    // port that is gone.
    void startTransmit(const AudioMedia& sink) const;
    void stopTransmit(const AudioMedia& sink) const;

    // Scale what the port brings into the bridge (rx) / what the bridge sends out through it
    // (tx): 1.0 unchanged, 0.0 silent.
    void adjustRxLevel(float level);
    void adjustTxLevel(float level);

    // Signal level 0..255 of the last frames.
    unsigned getRxLevel() const;
    unsigned getTxLevel() const;

protected:
    explicit AudioMedia(int slot) : id(slot) {}
    int id = -1;

    friend class Call;
    friend class AudDevManager;
};

using AudioMediaVector = std::vector<AudioMedia*>;

}  // namespace pj
