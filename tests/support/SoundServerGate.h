// Whether a test that needs a sound server runs, is skipped, or fails for the lack of one.
// Without the pulseaudio program such a test is skipped; with VORLANE_NO_SKIP=1 in the
// environment (set by scripts/test.sh, so CI skips nothing) the skip becomes a failure.
#pragma once

#include <string>

namespace vorlane::test {

enum class SoundServerGate { Run, Skip, Fail };

// The decision for this process; `why` gets the line to print when it is not Run.
SoundServerGate soundServerGate(std::string* why = nullptr);

// For a test with its own main(): -1 when it runs; otherwise prints the line and gives the
// exit code, 0 for a skip, 1 for a failure.
int soundServerGateExitCode();

}  // namespace vorlane::test

// For GoogleTest bodies and SetUp(): returns from the test as skipped or failed.
#define VORLANE_GTEST_NEED_SOUND_SERVER()                                                   \
    do {                                                                                    \
        std::string vorlaneWhy_;                                                            \
        switch (::vorlane::test::soundServerGate(&vorlaneWhy_)) {                           \
        case ::vorlane::test::SoundServerGate::Skip: GTEST_SKIP() << vorlaneWhy_;           \
        case ::vorlane::test::SoundServerGate::Fail: FAIL() << vorlaneWhy_;                 \
        case ::vorlane::test::SoundServerGate::Run: break;                                  \
        }                                                                                   \
    } while (0)

// For Qt Test functions (initTestCase included).
#define VORLANE_QTEST_NEED_SOUND_SERVER()                                                   \
    do {                                                                                    \
        std::string vorlaneWhy_;                                                            \
        switch (::vorlane::test::soundServerGate(&vorlaneWhy_)) {                           \
        case ::vorlane::test::SoundServerGate::Skip: QSKIP(vorlaneWhy_.c_str());            \
        case ::vorlane::test::SoundServerGate::Fail: QFAIL(vorlaneWhy_.c_str());            \
        case ::vorlane::test::SoundServerGate::Run: break;                                  \
        }                                                                                   \
    } while (0)
