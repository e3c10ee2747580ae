# The sound-server gate itself, on the device tests with no pulseaudio on PATH: skipped by
# default, a failure when VORLANE_NO_SKIP=1 (what scripts/test.sh sets), so CI cannot pass
# with the sound tests silently skipped.
add_test(NAME sound_server_gate_skips COMMAND test_media --gtest_filter=PulseDeviceTest.*)
set_tests_properties(sound_server_gate_skips PROPERTIES TIMEOUT 60
  ENVIRONMENT "PATH=/nonexistent;VORLANE_NO_SKIP="
  PASS_REGULAR_EXPRESSION "pulseaudio is not installed: skipped")
add_test(NAME sound_server_gate_fails_without_skips COMMAND test_media --gtest_filter=PulseDeviceTest.*)
set_tests_properties(sound_server_gate_fails_without_skips PROPERTIES TIMEOUT 60
  ENVIRONMENT "PATH=/nonexistent;VORLANE_NO_SKIP=1"
  PASS_REGULAR_EXPRESSION "VORLANE_NO_SKIP forbids skipping")
