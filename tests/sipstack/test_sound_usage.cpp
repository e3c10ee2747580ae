// The sound device on a private PulseAudio server is open only while something uses slot 0
// (a call, the microphone loopback, a player), and closes about a second after the last use.
#include <gtest/gtest.h>
#include <rem.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "Loop.h"
#include "Re.h"
#include "StackLock.h"
#include "PulseServer.h"
#include "SoundServerGate.h"
#include "media/AudioStreamImpl.h"
#include "media/MediaEngine.h"
#include "sipstack/AudDevManager.hpp"
#include "sipstack/AudioMediaPlayer.hpp"
#include "PulseMediaTest.h"
#include "test_media_support.h"

using namespace mediatest;
using sipstack::StackLock;
using sipstack::media::AudioStream;
using vorlane::test::PulseServer;
using Clock = std::chrono::steady_clock;

namespace {

class SlotMedia : public pj::AudioMedia {
public:
    explicit SlotMedia(int slot) : pj::AudioMedia(slot) {}
};

struct Streams {
    int playback = 0;  // sink inputs
    int capture = 0;   // source outputs
    bool bridgeRate = true;  // every one of them at 8000 Hz (no resampler of ours)
    bool operator==(const Streams& o) const { return playback == o.playback && capture == o.capture; }
};

std::ostream& operator<<(std::ostream& os, const Streams& s) {
    return os << "{playback " << s.playback << ", capture " << s.capture
              << (s.bridgeRate ? "" : ", not at 8000 Hz") << "}";
}

// This process's streams on the server: those of clients named after the program.
Streams ourStreams(PulseServer& server) {
    std::set<std::string> ours;
    std::istringstream clients(server.pactl({"list", "short", "clients"}));
    for (std::string line; std::getline(clients, line);) {
        std::istringstream cols(line);
        std::string index, driver, name;
        cols >> index >> driver >> name;
        if (name == program_invocation_short_name) ours.insert(index);
    }
    bool atBridgeRate = true;
    auto count = [&](const char* what) {
        int n = 0;
        std::istringstream list(server.pactl({"list", "short", what}));
        for (std::string line; std::getline(list, line);) {
            std::istringstream cols(line);
            std::string index, owner, client;
            cols >> index >> owner >> client;
            if (!ours.count(client)) continue;
            ++n;
            if (line.find(" 8000Hz") == std::string::npos) atBridgeRate = false;
        }
        return n;
    };
    Streams s;
    s.playback = count("sink-inputs");
    s.capture = count("source-outputs");
    s.bridgeRate = atBridgeRate;
    return s;
}

// An RTP peer on a plain UDP socket: answers with PCMU and reads what arrives.
class RawPeer {
public:
    RawPeer() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~RawPeer() { close(fd); }

    std::string answer() const {
        return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
               "m=audio " + std::to_string(port) + " RTP/AVP 0\r\na=sendrecv\r\n";
    }

    // The payloads of the first `count` packets, decoded; fewer when `ms` pass first.
    std::vector<int16_t> receive(size_t count, int ms) {
        std::vector<int16_t> pcm;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        uint8_t buf[1500];
        for (size_t got = 0; got < count && Clock::now() < end;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 12) continue;
            for (ssize_t i = 12; i < n; ++i) pcm.push_back(g711_ulaw2pcm(buf[i]));
            ++got;
        }
        return pcm;
    }

    int fd = -1;
    uint16_t port = 0;
};

class SoundUsageTest : public PulseMediaTest {
protected:
    void releaseMedia() override {
        call.reset();
        mem_deref(sess);
        sess = nullptr;
    }

    // A call's audio to `peer`, connected to the sound device both ways as a call's is.
    void startCall(RawPeer& peer) {
        StackLock lk;
        sa laddr{};
        sa_set_str(&laddr, "127.0.0.1", 5060);
        ASSERT_EQ(sdp_session_alloc(&sess, &laddr), 0);
        call = AudioStream::create(sess, &laddr, false, nullptr);
        ASSERT_TRUE(call);
        mbuf* mb = nullptr;
        ASSERT_EQ(sdp_encode(&mb, sess, true), 0);
        mem_deref(mb);
        ASSERT_EQ(decodeSdp(sess, peer.answer(), false), 0);
        ASSERT_TRUE(call->update());
        SlotMedia media(call->confSlot());
        mgr.getCaptureDevMedia().startTransmit(media);
        media.startTransmit(mgr.getPlaybackDevMedia());
    }
    void endCall() {
        StackLock lk;
        call.reset();
    }

    sdp_session* sess = nullptr;
    std::unique_ptr<AudioStream> call;
};

TEST_F(SoundUsageTest, OpenWhileSlotZeroIsUsedAndClosedAboutASecondAfter) {
    const std::string wav = tempPath("tone.wav");
    writeToneWav(wav, 8000, 1, 700, 2.0);
    pj::AudioMediaPlayer player;
    player.createPlayer(wav, 0);
    RawPeer peer;
    pj::AudioMedia& dev = mgr.getPlaybackDevMedia();

    struct User {
        const char* name;
        std::function<void()> start, stop;
    };
    const User users[] = {
        {"microphone loopback", [&] { dev.startTransmit(dev); }, [&] { dev.stopTransmit(dev); }},
        {"player", [&] { player.startTransmit(dev); }, [&] { player.stopTransmit(dev); }},
        {"call", [&] { startCall(peer); }, [&] { endCall(); }},
    };
    const Streams none{0, 0}, both{1, 1};
    EXPECT_EQ(ourStreams(*server), none) << "idle after start";
    EXPECT_FALSE(sipstack::media::engine()->bridge.running());
    for (const User& u : users) {
        SCOPED_TRACE(u.name);
        u.start();
        EXPECT_TRUE(waitUntil([&] { return ourStreams(*server) == both; }, 5000))
            << ourStreams(*server);
        EXPECT_TRUE(ourStreams(*server).bridgeRate) << "the device opens at the bridge's rate";
        // The device thread starts the bridge once the streams are open; the record stream
        // clocks it, no clock thread of ours ticks beside the sound server.
        const auto e = sipstack::media::engine();
        EXPECT_TRUE(waitUntil([&] { return e->bridge.running() && e->sound->clocking(); }, 2000));
        const uint64_t t0 = e->bridge.tickCount();
        EXPECT_TRUE(waitUntil([&] { return e->bridge.tickCount() > t0 + 10; }, 3000));
        EXPECT_FALSE(threadNamed("media-clock"));
        // Only what the sound server needs is loaded: no ALSA plugin, no codec library.
        EXPECT_EQ(mappedObjects("libasound_module_pcm"), "");
        EXPECT_EQ(mappedObjects("libavcodec"), "");
        const auto stopped = Clock::now();
        u.stop();
        const bool open = ourStreams(*server) == both;
        if (Clock::now() - stopped < std::chrono::milliseconds(700)) EXPECT_TRUE(open);
        EXPECT_TRUE(waitUntil([&] { return ourStreams(*server) == none; }, 5000))
            << ourStreams(*server);
        EXPECT_GE(Clock::now() - stopped, std::chrono::milliseconds(900));
        EXPECT_TRUE(waitUntil([] { return !sipstack::media::engine()->bridge.running(); }, 2000));
    }
}

TEST_F(SoundUsageTest, ACallsFirst200MsOfMicrophoneReachThePeer) {
    ASSERT_TRUE(server->startTone(1000, 0.5));
    // Wait with the microphone test until the tone flows (the player takes a while), then let
    // the device close: the call opens it afresh.
    pj::AudioMedia& dev = mgr.getPlaybackDevMedia();
    dev.startTransmit(dev);
    ASSERT_TRUE(waitUntil([&] { return mgr.getCaptureDevMedia().getRxLevel() > 60; }, 8000));
    dev.stopTransmit(dev);
    ASSERT_TRUE(waitUntil([&] { return ourStreams(*server) == Streams{0, 0}; }, 5000));

    RawPeer peer;
    startCall(peer);
    const std::vector<int16_t> first = peer.receive(10, 3000);
    ASSERT_EQ(first.size(), 1600u);
    // 0.5 full scale throughout would give 0.25.
    EXPECT_GT(tonePower(first, 1000), 0.12) << tonePower(first, 1000);
    server->stopTone();
}

}  // namespace
