# Window and call-flow tests: widgets on their own, the call flow against a fake core behind
# the real worker, the real core against kamailio and baresip, and the program's start-up.
add_library(vorlane_windowtest STATIC
  ${CMAKE_CURRENT_LIST_DIR}/WindowTestLook.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowTestLook.h
  ${CMAKE_CURRENT_LIST_DIR}/WindowFixture.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowFixture.h)
target_include_directories(vorlane_windowtest PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vorlane_windowtest PUBLIC vorlane_ui vorlane_fakesip Qt6::Test)

function(vorlane_window_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE vorlane_windowtest)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=UTC" TIMEOUT 120)
endfunction()

vorlane_window_test(test_window_widgets ${CMAKE_CURRENT_LIST_DIR}/test_window_widgets.cpp)
vorlane_window_test(test_window_flow ${CMAKE_CURRENT_LIST_DIR}/test_window_flow.cpp)

# Screenshots for the documentation: `window_screenshots DIR` writes dial-page.png,
# incoming-call.png and call-page.png; the test only checks that they are written.
add_executable(window_screenshots ${CMAKE_CURRENT_LIST_DIR}/window_screenshots.cpp)
target_link_libraries(window_screenshots PRIVATE vorlane_windowtest)
add_test(NAME window_screenshots COMMAND window_screenshots ${CMAKE_CURRENT_BINARY_DIR}/window-shots)
set_tests_properties(window_screenshots PROPERTIES TIMEOUT 60)

# The program's main run in-process: a first run; a call ended by closing the window.
add_executable(test_window_startup ${CMAKE_CURRENT_LIST_DIR}/test_window_startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_main.cpp)
target_link_libraries(test_window_startup PRIVATE vorlane_windowtest vorlane_testsupport)
add_test(NAME test_window_startup COMMAND test_window_startup first-run)
add_test(NAME test_window_startup_call COMMAND test_window_startup call)
add_test(NAME test_window_startup_sigterm COMMAND test_window_startup sigterm)
add_test(NAME test_window_startup_hostile COMMAND test_window_startup hostile)
set_tests_properties(test_window_startup test_window_startup_call test_window_startup_sigterm
  test_window_startup_hostile PROPERTIES TIMEOUT 90)
set_tests_properties(test_window_startup_call test_window_startup_sigterm PROPERTIES
  SKIP_REGULAR_EXPRESSION "pulseaudio is not installed: skipped")

# The window over the real core against kamailio, baresip and a private PulseAudio server.
vorlane_window_test(test_window_peers ${CMAKE_CURRENT_LIST_DIR}/test_window_peers.cpp)
target_link_libraries(test_window_peers PRIVATE vorlane_testsupport)
set_tests_properties(test_window_peers PROPERTIES TIMEOUT 180
  SKIP_REGULAR_EXPRESSION "pulseaudio is not installed: skipped")

# The program's main run in-process against read-only and full disks, signals, a second start,
# a umask of 000 and a huge history file (mount scenarios need root: exit 77 skips).
add_executable(test_window_saves ${CMAKE_CURRENT_LIST_DIR}/test_window_saves.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_main.cpp)
target_link_libraries(test_window_saves PRIVATE vorlane_windowtest vorlane_testsupport)
foreach(scenario readonly fulldisk second-start sighup umask big-history)
  add_test(NAME test_window_saves_${scenario} COMMAND test_window_saves ${scenario})
  set_tests_properties(test_window_saves_${scenario} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=UTC")
endforeach()
set_tests_properties(test_window_saves_sighup PROPERTIES
  SKIP_REGULAR_EXPRESSION "pulseaudio is not installed: skipped")
