# Signalling half of the stack against real peers (kamailio, SIPp, coturn, baresip) on 127.0.0.1.
function(vorlane_sig_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE sipstack vorlane_testsupport GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 180 LABELS realpeer)
endfunction()

vorlane_sig_test(test_sig_endpoint
  ${CMAKE_CURRENT_LIST_DIR}/test_sig_endpoint.cpp)
vorlane_sig_test(test_sig_registration
  ${CMAKE_CURRENT_LIST_DIR}/test_sig_registration.cpp)
vorlane_sig_test(test_sig_modules
  ${CMAKE_CURRENT_LIST_DIR}/test_sig_modules.cpp)
vorlane_sig_test(test_sig_calls
  ${CMAKE_CURRENT_LIST_DIR}/test_sig_calls.cpp)
vorlane_sig_test(test_sig_stun
  ${CMAKE_CURRENT_LIST_DIR}/test_sig_stun.cpp)
vorlane_sig_test(test_sig_twoproc
  ${CMAKE_CURRENT_LIST_DIR}/test_sig_twoproc.cpp)
vorlane_sig_test(test_sig_inbound
  ${CMAKE_CURRENT_LIST_DIR}/test_sig_inbound.cpp)
vorlane_sig_test(test_sig_flood
  ${CMAKE_CURRENT_LIST_DIR}/test_sig_flood.cpp)
vorlane_sig_test(test_sig_answers
  ${CMAKE_CURRENT_LIST_DIR}/test_sig_answers.cpp)
vorlane_sig_test(test_sig_dialog_transport
  ${CMAKE_CURRENT_LIST_DIR}/test_sig_dialog_transport.cpp)
