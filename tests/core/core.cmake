# Tests of the SIP core. Each test case runs as its own CTest test (gtest_discover_tests), so
# the real-peer cases run in parallel, each with its own peers on free ports.
set(CORE_TEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/core)

add_library(vorlane_core_testutil STATIC ${CORE_TEST_DIR}/CoreTestUtil.cpp)
target_include_directories(vorlane_core_testutil PUBLIC ${CORE_TEST_DIR} ${PROJECT_SOURCE_DIR}/core)
target_link_libraries(vorlane_core_testutil PUBLIC vorlane_core vorlane_testsupport GTest::gtest Threads::Threads)

function(vorlane_core_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vorlane_core_testutil vorlane_core nlohmann_json::nlohmann_json
                        GTest::gtest_main ${T_LIBS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "core."
                       PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "core;${T_LABELS}")
endfunction()

# The settings file and its secrets: no SIP stack involved.
vorlane_core_test(core_settings_test
  SOURCES ${CORE_TEST_DIR}/SettingsFileTest.cpp ${CORE_TEST_DIR}/SecretTest.cpp
  LIBS PkgConfig::SODIUM)

# The settings key in a real Secret Service (gnome-keyring on a private session bus).
vorlane_core_test(core_secretservice_test SOURCES ${CORE_TEST_DIR}/SecretServiceTest.cpp)

# Registry, texts of calls, the audio section: the stack is linked but not started.
vorlane_core_test(core_unit_test
  SOURCES ${CORE_TEST_DIR}/RegistryTest.cpp ${CORE_TEST_DIR}/CallTextTest.cpp ${CORE_TEST_DIR}/AudioConfigTest.cpp)

# The service's life cycle and the sound-device helper (null device, and a private PulseAudio).
vorlane_core_test(core_service_test
  SOURCES ${CORE_TEST_DIR}/ServiceTest.cpp ${CORE_TEST_DIR}/AudioDeviceHelperTest.cpp
  LIBS vorlane_testsupport
  TIMEOUT 120)

# Registration, NOTIFY and calls through the SipService API against kamailio, coturn, SIPp
# and baresip on 127.0.0.1.
set(CORE_PEER_SOURCES ${CORE_TEST_DIR}/PeerTest.cpp ${CORE_TEST_DIR}/RegistrationTest.cpp ${CORE_TEST_DIR}/NotifyTest.cpp)
if(EXISTS ${CORE_TEST_DIR}/CallTest.cpp)
  list(APPEND CORE_PEER_SOURCES ${CORE_TEST_DIR}/CallTest.cpp)
endif()
if(TARGET vorlane_testsupport)
  vorlane_core_test(core_peer_test
    SOURCES ${CORE_PEER_SOURCES}
    LIBS vorlane_testsupport
    LABELS peers
    TIMEOUT 180)
endif()
