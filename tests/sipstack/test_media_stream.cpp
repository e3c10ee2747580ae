// RTP audio between two streams over loopback: negotiation, a tone across, hold, bad packets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <memory>

#include "Loop.h"
#include "Re.h"
#include "StackLock.h"
#include "PulseServer.h"
#include "media/AudioStreamImpl.h"
#include "media/MediaEngine.h"
#include "sipstack/AudioMediaPlayer.hpp"
#include "test_media_support.h"

using namespace mediatest;
using sipstack::StackLock;
using sipstack::media::AudioStream;
using sipstack::media::AudioStreamImpl;

namespace {

class SlotMedia : public pj::AudioMedia {
public:
    explicit SlotMedia(int slot) : pj::AudioMedia(slot) {}
};

// Two streams, A and B, in one process, each with its own SDP session, exchanging RTP over
// 127.0.0.1. The tests play both ends of the call, passing the SDP text from one session to the
// other themselves.
class StreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vorlane::test::PulseServer::disableForProcess(); }

    void SetUp() override {
        startStack();
        createStreams();
    }

    // Separate from createStreams so that a derived fixture can set things up between the two. The
    // library and the loop come first; media is then started under the stack lock.
    void startStack() {
        ASSERT_EQ(libre_init(), 0);
        ASSERT_EQ(sipstack::startLoop(), 0);
        StackLock lk;
        pj::MediaConfig cfg;
        cfg.clockRate = 8000;
        cfg.ecTailLen = 0;
        sipstack::media::startMedia(cfg);
    }

    void createStreams() {
        StackLock lk;
        sa_set_str(&laddr, "127.0.0.1", 5060);
        ASSERT_EQ(sdp_session_alloc(&sessA, &laddr), 0);
        ASSERT_EQ(sdp_session_alloc(&sessB, &laddr), 0);
        // The callbacks store their error code: -1 means not called yet, 0 means ready.
        a = AudioStream::create(sessA, &laddr, useIce, [this](int err) { readyA = err; });
        b = AudioStream::create(sessB, &laddr, useIce, [this](int err) { readyB = err; });
        ASSERT_TRUE(a && b);
        // A new stream has no bridge port; the slot is there once update() has applied a
        // negotiation.
        EXPECT_EQ(a->confSlot(), -1);
        if (!useIce) {  // without ICE, ready comes inside create
            EXPECT_EQ(readyA.load(), 0);
            EXPECT_EQ(readyB.load(), 0);
        }
    }

    void TearDown() override {
        {
            StackLock lk;
            // The streams go before the SDP sessions they were created on, and both before media
            // stops. The block ends the lock ahead of stopLoop, and libre is closed last.
            a.reset();
            b.reset();
            mem_deref(sessA);
            mem_deref(sessB);
            sipstack::media::stopMedia();
        }
        sipstack::stopLoop();
        libre_close();
    }

    // Offer from `off`, answer from `ans`, then both apply the result.
    void negotiate(sdp_session* off, sdp_session* ans) {
        StackLock lk;
        // The flag tells offer (true) from answer (false) and must match on the encoding and
        // decoding side. The answer can be encoded only after the offer has been decoded into that
        // session.
        ASSERT_EQ(decodeSdp(ans, encodeSdp(off, true), true), 0);
        ASSERT_EQ(decodeSdp(off, encodeSdp(ans, false), false), 0);
        // Decoding only fills the sessions; update() makes a stream act on the result, so both
        // need it after each exchange, whichever side offered.
        ASSERT_TRUE(a->update());
        ASSERT_TRUE(b->update());
    }

    // Returns a copy taken under the stack lock, so a test can poll it while the loop is working.
    pj::StreamStat statOf(AudioStream& s) {
        StackLock lk;
        return s.stat();
    }

    // Read by createStreams, so a derived fixture has to set it before that call.
    bool useIce = false;
    // Atomic because the test thread polls them while a callback may be storing its result.
    std::atomic<int> readyA{-1}, readyB{-1};
    sa laddr{};
    sdp_session* sessA = nullptr;
    sdp_session* sessB = nullptr;
    std::unique_ptr<AudioStream> a, b;
};

TEST_F(StreamTest, ToneSentByOneStreamArrivesAtTheOther) {
    {
        StackLock lk;
        const std::string offer = encodeSdp(sessA, true);
        EXPECT_NE(offer.find("m=audio"), std::string::npos);
        EXPECT_NE(offer.find("RTP/AVP 0 8 101"), std::string::npos) << offer;
        EXPECT_NE(offer.find("a=rtpmap:101 telephone-event/8000"), std::string::npos);
        EXPECT_NE(offer.find("a=ptime:20"), std::string::npos);
    }
    negotiate(sessA, sessB);
    // PCMU wins because the offer lists payload type 0 ahead of 8 and the answering side supports
    // both.
    EXPECT_EQ(a->codecName(), "PCMU/8000");
    EXPECT_TRUE(a->active());
    EXPECT_TRUE(b->active());
    ASSERT_GT(a->confSlot(), 0);
    ASSERT_GT(b->confSlot(), 0);

    const std::string wav = tempPath("tone.wav");
    writeToneWav(wav, 8000, 1, 600, 1.0, 0.5);
    pj::AudioMediaPlayer player;
    player.createPlayer(wav, 0);
    // The connection lives in the bridge under the slot numbers, so these temporary objects may
    // vanish right after the call.
    player.startTransmit(SlotMedia(a->confSlot()));
    auto rec = std::make_shared<RecorderPort>();
    const int recSlot = sipstack::media::engine()->bridge.addPort(rec);
    SlotMedia(b->confSlot()).startTransmit(SlotMedia(recSlot));

    SlotMedia bm(b->confSlot());
    // Waits until sound is really arriving; only then is the recording cleared, so the silence of
    // the start does not end up in the frequency measurement.
    ASSERT_TRUE(waitUntil([&] { return bm.getRxLevel() > 100; }, 3000)) << bm.getRxLevel();
    rec->clear();
    ASSERT_TRUE(waitUntil([&] { return rec->samples().size() >= 4000; }, 3000));
    EXPECT_NEAR(dominantFrequency(rec->samples(), 100, 3900, 10), 600, 15);

    const auto sa = statOf(*a), sb = statOf(*b);
    EXPECT_GT(sa.rtcp.txStat.pkt, 20u);
    // PCMU uses one byte per sample, so a 20 ms packet at 8000 Hz carries 160 bytes. The equality
    // also shows that RTP headers are not counted.
    EXPECT_EQ(sa.rtcp.txStat.bytes, sa.rtcp.txStat.pkt * 160);
    EXPECT_GT(sb.rtcp.rxStat.pkt, 20u);
    EXPECT_EQ(sb.rtcp.rxStat.discard, 0u);

    // Muting the call (tx level 0 on A's port) silences what B hears.
    SlotMedia(a->confSlot()).adjustTxLevel(0.0f);
    // Polled because frames sent before the change may still be on their way.
    EXPECT_TRUE(waitUntil([&] { return bm.getRxLevel() == 0; }, 2000));
}

TEST_F(StreamTest, GarbageAndRtpFromAWrongSourceAreDropped) {
    negotiate(sessA, sessB);
    const sa* target;
    {
        StackLock lk;
        // localRtp belongs to the implementation class; the reference cast throws if the stream
        // were of another type.
        target = dynamic_cast<AudioStreamImpl&>(*b).localRtp();
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sa_port(target));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // A socket of its own has a different source port from A's, which is what makes its packets
    // come from the wrong source.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);

    const char junk[] = "definitely not RTP";
    uint8_t rtp[12 + 160];
    for (int i = 0; i < 50; ++i) {
        sendto(fd, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // A well-formed loud PCMU packet, from the wrong address.
        rtp[0] = 0x80;
        rtp[1] = 0;
        // The sequence number, high byte first, rises by one per packet, so order gives no reason
        // to drop them.
        rtp[2] = uint8_t(i >> 8);
        rtp[3] = uint8_t(i);
        for (int k = 4; k < 12; ++k) rtp[k] = uint8_t(k);
        // 0x00 and 0x80 are the mu-law extremes of opposite sign. Switching every 8 samples gives
        // a 500 Hz square wave near full scale, which would show clearly in the level if it were
        // played.
        for (int k = 0; k < 160; ++k) rtp[12 + k] = (k & 8) ? 0x80 : 0x00;
        sendto(fd, rtp, sizeof rtp, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(fd);
    SlotMedia bm(b->confSlot());
    EXPECT_EQ(bm.getRxLevel(), 0u);  // A sends silence; the loud packets never played
    // Fifty rounds of two datagrams make 100, so each one has to be counted as discarded, the junk
    // as well as the well-formed RTP.
    EXPECT_TRUE(waitUntil([&] { return statOf(*b).rtcp.rxStat.discard >= 100; }, 2000))
        << statOf(*b).rtcp.rxStat.discard;
}

TEST_F(StreamTest, HoldMakesTheOfferSendonlyAndTheOtherSideSeesRemoteHold) {
    negotiate(sessA, sessB);
    // Both streams connected, as a call's audio is: the bridge clock runs.
    auto rec = std::make_shared<RecorderPort>();
    const int recSlot = sipstack::media::engine()->bridge.addPort(rec);
    SlotMedia(a->confSlot()).startTransmit(SlotMedia(recSlot));
    SlotMedia(b->confSlot()).startTransmit(SlotMedia(recSlot));
    {
        StackLock lk;
        // The hold shows in the next SDP at once, but the other side learns of it only through the
        // negotiation below.
        a->setHold(true);
        EXPECT_NE(encodeSdp(sessA, true).find("a=sendonly"), std::string::npos);
    }
    negotiate(sessA, sessB);
    EXPECT_TRUE(a->localHold());
    EXPECT_FALSE(a->remoteHold());
    EXPECT_TRUE(b->remoteHold());
    // active() is false on both ends, though only A asked for the hold; localHold and remoteHold
    // tell which end did.
    EXPECT_FALSE(a->active());
    EXPECT_FALSE(b->active());
    // B no longer sends to A.
    waitUntil([] { return false; }, 200);
    // The counter is read after a 200 ms pause, so packets sent around the change are already in
    // it. At one packet per 20 ms, a stream still sending would add about 15 in the next 300 ms.
    const unsigned before = statOf(*b).rtcp.txStat.pkt;
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(statOf(*b).rtcp.txStat.pkt, before);

    {
        StackLock lk;
        a->setHold(false);
    }
    // Clearing the flag alone does not resume the call; the new offer and answer do.
    negotiate(sessA, sessB);
    EXPECT_TRUE(a->active());
    EXPECT_TRUE(b->active());
    EXPECT_TRUE(waitUntil([&] { return statOf(*b).rtcp.txStat.pkt > before + 5; }, 2000));
}

TEST_F(StreamTest, CodecFollowsTheRemoteOfferAndNoCommonCodecFails) {
    struct Case {
        const char* formats;
        const char* rtpmaps;
        const char* addr;
        bool ok;
        const char* codec;
        bool remoteHold;
    };
    // The cases run in order on the same session and stream, so each offer replaces the one
    // before. The failing one comes last and therefore also shows that the earlier codec name is
    // cleared.
    const Case cases[] = {
        {"8 0 101", "a=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n",
         "127.0.0.1", true, "PCMA/8000", false},
        {"0", "", "127.0.0.1", true, "PCMU/8000", false},
        {"0", "a=inactive\r\n", "127.0.0.1", true, "PCMU/8000", true},
        {"0", "", "0.0.0.0", true, "PCMU/8000", true},  // the older form of hold
        {"9 18", "a=rtpmap:9 G722/8000\r\n", "127.0.0.1", false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.formats) + " " + c.rtpmaps + " " + c.addr);
        StackLock lk;
        const std::string offer = std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\n") +
                                  "c=IN IP4 " + c.addr + "\r\nt=0 0\r\nm=audio 40000 RTP/AVP " +
                                  c.formats + "\r\n" + c.rtpmaps;
        // Decoding succeeds even for the offer without a usable codec; it is update() that reports
        // the failure.
        ASSERT_EQ(decodeSdp(sessB, offer, true), 0);
        EXPECT_EQ(b->update(), c.ok);
        EXPECT_EQ(b->codecName(), c.codec);
        if (c.ok) EXPECT_EQ(b->remoteHold(), c.remoteHold);
        if (!c.ok) EXPECT_FALSE(b->active());
    }
}

// A STUN server on loopback that reports every client as 127.0.0.2 (same port), so the
// server-reflexive candidate differs from the host one.
class FakeStun {
public:
    // Port 0 lets the system choose a free port, which is read back afterwards for address().
    // Needs libre and the loop to be running.
    FakeStun() {
        StackLock lk;
        sa any;
        sa_set_str(&any, "127.0.0.1", 0);
        udp_listen(&us, &any, onPacket, this);
        udp_local_get(us, &local);
    }
    ~FakeStun() {
        // Closes the socket under the stack lock, as its callback uses this object.
        StackLock lk;
        mem_deref(us);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(sa_port(&local)); }
    // Counted in the socket's callback and read by the test thread, hence atomic.
    std::atomic<int> requests{0};

private:
    static void onPacket(const sa* src, mbuf* mb, void* arg) {
        auto* self = static_cast<FakeStun*>(arg);
        stun_msg* msg = nullptr;
        // On a decoding failure there is no message to release; on success the reference is
        // dropped at the end, whether a reply was sent or not.
        if (stun_msg_decode(&msg, mb, nullptr) != 0) return;
        if (stun_msg_method(msg) == STUN_METHOD_BINDING) {
            ++self->requests;
            sa mapped;
            // Keeps the sender's port and changes only the address.
            sa_set_str(&mapped, "127.0.0.2", sa_port(src));
            stun_reply(IPPROTO_UDP, self->us, src, 0, msg, nullptr, 0, false, 1,
                       STUN_ATTR_XOR_MAPPED_ADDR, &mapped);
        }
        mem_deref(msg);
    }
    udp_sock* us = nullptr;
    sa local{};
};

class IceStreamTest : public StreamTest {
protected:
    void SetUp() override {
        // The order matters: the flag and the STUN address must be set before the streams are
        // created, and the server needs the running stack to open its socket.
        useIce = true;
        startStack();
        stun = std::make_unique<FakeStun>();
        sipstack::media::setStunServers({stun->address()});
        createStreams();
    }
    void TearDown() override {
        // The server goes first because its destructor needs the stack that the base class shuts
        // down. The address list is emptied so that later tests do not inherit it.
        stun.reset();
        sipstack::media::setStunServers({});
        StreamTest::TearDown();
    }
    std::unique_ptr<FakeStun> stun;
};

TEST_F(IceStreamTest, GathersHostAndReflexiveCandidatesAndCarriesAudioAfterTheChecks) {
    // With ICE the ready callback comes after gathering, not inside create, so the offer is not
    // encoded until both have reported.
    ASSERT_TRUE(waitUntil([&] { return readyA.load() == 0 && readyB.load() == 0; }, 3000));
    // At least one binding request from each of the two streams.
    EXPECT_GE(stun->requests.load(), 2);
    {
        StackLock lk;
        const std::string offer = encodeSdp(sessA, true);
        EXPECT_NE(offer.find("a=ice-ufrag:"), std::string::npos) << offer;
        EXPECT_NE(offer.find("a=ice-pwd:"), std::string::npos);
        EXPECT_NE(offer.find("typ host"), std::string::npos);
        EXPECT_NE(offer.find("127.0.0.2"), std::string::npos);
        EXPECT_NE(offer.find("typ srflx"), std::string::npos);
    }
    negotiate(sessA, sessB);
    auto& ia = dynamic_cast<AudioStreamImpl&>(*a);
    auto& ib = dynamic_cast<AudioStreamImpl&>(*b);
    EXPECT_TRUE(waitUntil([&] {
        // Locked anew for each poll and released in between, so that the loop can carry on with
        // the connectivity checks.
        StackLock lk;
        return ia.iceComplete() && ib.iceComplete();
    }, 20000));

    const std::string wav = tempPath("tone.wav");
    writeToneWav(wav, 8000, 1, 700, 1.0, 0.5);
    pj::AudioMediaPlayer player;
    player.createPlayer(wav, 0);
    player.startTransmit(SlotMedia(a->confSlot()));
    SlotMedia bm(b->confSlot());
    EXPECT_TRUE(waitUntil([&] { return bm.getRxLevel() > 100; }, 3000)) << bm.getRxLevel();
}

}  // namespace
