# Media side of the stack: conference bridge, WAV player, sound devices, RTP streams.
add_executable(test_media
  ${CMAKE_CURRENT_LIST_DIR}/test_media_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_media_player.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_media_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_audio_devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_sound_usage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_media_lsan.cpp)
target_include_directories(test_media PRIVATE ${CMAKE_SOURCE_DIR}/sipstack/src ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(test_media PRIVATE HAVE_INTTYPES_H HAVE_INET6 USE_OPENSSL)
target_link_libraries(test_media PRIVATE sipstack vorlane_testsupport PkgConfig::LIBRE PkgConfig::LIBREM PkgConfig::SPEEXDSP GTest::gtest_main)
gtest_discover_tests(test_media DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60)

# The echo loop measures a canceller against the sound server's real-time loop: alone, so that
# a loaded machine does not starve the server and the measurement with it.
add_executable(test_echo_loop ${CMAKE_CURRENT_LIST_DIR}/test_echo_loop.cpp)
target_include_directories(test_echo_loop PRIVATE ${CMAKE_SOURCE_DIR}/sipstack/src ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(test_echo_loop PRIVATE HAVE_INTTYPES_H HAVE_INET6 USE_OPENSSL)
target_link_libraries(test_echo_loop PRIVATE sipstack vorlane_testsupport PkgConfig::LIBRE PkgConfig::LIBREM GTest::gtest_main)
gtest_discover_tests(test_echo_loop DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
