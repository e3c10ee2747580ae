# pjlib-style helpers of the stack: pools, counted strings, HTTP header list, base64, JSON.
add_executable(test_pjlib
  ${CMAKE_CURRENT_LIST_DIR}/test_pjlib_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_pjlib_string.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_pjlib_base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_pjlib_json.cpp)
target_link_libraries(test_pjlib PRIVATE sipstack GTest::gtest_main)
gtest_discover_tests(test_pjlib DISCOVERY_TIMEOUT 30)
