// Fixture of the media tests on a private PulseAudio server: the server, the stack's loop and
// the media engine at 8 kHz with the canceller off, and the sound-device manager. A test's own
// media objects go in releaseMedia(), which runs under the stack lock before the engine stops.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Loop.h"
#include "PulseServer.h"
#include "Re.h"
#include "SoundServerGate.h"
#include "StackLock.h"
#include "media/MediaEngine.h"
#include "sipstack/AudDevManager.hpp"

namespace mediatest {

class PulseMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        VORLANE_GTEST_NEED_SOUND_SERVER();
        server = std::make_unique<vorlane::test::PulseServer>();
        ASSERT_TRUE(server->ok()) << server->error();
        ASSERT_EQ(libre_init(), 0);
        ASSERT_EQ(sipstack::startLoop(), 0);
        stackUp = true;
        pj::MediaConfig cfg;
        cfg.clockRate = 8000;
        cfg.ecTailLen = 0;
        sipstack::media::startMedia(cfg);
        mgr.refreshDevs();  // the sound system lives as long as the process: this server's list
    }
    void TearDown() override {
        if (stackUp) {
            {
                sipstack::StackLock lk;
                releaseMedia();
                sipstack::media::stopMedia();
            }
            sipstack::stopLoop();
            libre_close();
        }
        server.reset();
    }
    virtual void releaseMedia() {}

    std::unique_ptr<vorlane::test::PulseServer> server;
    bool stackUp = false;
    pj::AudDevManager mgr;
};

}  // namespace mediatest
