# Tests of the desktop application's spine: resources, log file, call history, and the worker
# (with the fake SIP service, and with the real core on the null sound device and real peers).
set(APP_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(APP_SRC_DIR ${PROJECT_SOURCE_DIR}/app)

function(vorlane_app_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${APP_TEST_DIR} ${APP_SRC_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test Qt6::Widgets)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "app;${T_LABELS}")
endfunction()

# Resources only: no SIP core needed.
vorlane_app_test(test_app_resources SOURCES ${APP_TEST_DIR}/test_app_resources.cpp
  LIBS vorlane_resources)

# The history file on its own.
vorlane_app_test(test_app_history SOURCES ${APP_TEST_DIR}/test_app_history.cpp
  ${APP_SRC_DIR}/CallHistory.cpp ${PROJECT_SOURCE_DIR}/core/JsonNesting.cpp
  ${PROJECT_SOURCE_DIR}/core/SaveError.cpp)
target_include_directories(test_app_history PRIVATE ${PROJECT_SOURCE_DIR}/core)

# The log file on its own, with a child process for the end of the process.
add_executable(test_app_log_helper ${APP_TEST_DIR}/log_helper.cpp ${APP_SRC_DIR}/LogManager.cpp)
target_include_directories(test_app_log_helper PRIVATE ${APP_SRC_DIR})
target_link_libraries(test_app_log_helper PRIVATE Qt6::Core Threads::Threads)
vorlane_app_test(test_app_logfile SOURCES ${APP_TEST_DIR}/test_app_logfile.cpp
  ${APP_SRC_DIR}/LogManager.cpp LIBS Threads::Threads)
target_compile_definitions(test_app_logfile PRIVATE
  VORLANE_LOG_HELPER="$<TARGET_FILE:test_app_log_helper>")
add_dependencies(test_app_logfile test_app_log_helper)

# The worker over the fake SIP service.
vorlane_app_test(test_app_worker_fake SOURCES ${APP_TEST_DIR}/test_app_worker_fake.cpp
  LIBS vorlane_fakesip vorlane_app TIMEOUT 300)

# Audio tasks with the real core: on the null sound device, and on a private PulseAudio server.
vorlane_app_test(test_app_audio SOURCES ${APP_TEST_DIR}/test_app_audio.cpp
  LIBS vorlane_fakesip vorlane_app vorlane_testsupport TIMEOUT 180)
add_test(NAME test_app_audio_pulse COMMAND test_app_audio pulse)
set_tests_properties(test_app_audio_pulse PROPERTIES TIMEOUT 180 LABELS "app;realpeer"
  SKIP_REGULAR_EXPRESSION "pulseaudio is not installed: skipped")

# The worker with the real core against kamailio and baresip (loopback only).
vorlane_app_test(test_app_worker_peers SOURCES ${APP_TEST_DIR}/test_app_worker_peers.cpp
  LIBS vorlane_fakesip vorlane_app vorlane_testsupport TIMEOUT 180 LABELS realpeer)

# Saves on a full disk (a filled tmpfs in a private mount namespace; skipped without root).
add_executable(test_app_fulldisk ${APP_TEST_DIR}/test_app_fulldisk.cpp)
target_include_directories(test_app_fulldisk PRIVATE ${APP_TEST_DIR} ${APP_SRC_DIR})
target_link_libraries(test_app_fulldisk PRIVATE vorlane_app vorlane_testsupport Qt6::Widgets Qt6::Test)
add_test(NAME test_app_fulldisk COMMAND test_app_fulldisk)
set_tests_properties(test_app_fulldisk PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 LABELS "app")
