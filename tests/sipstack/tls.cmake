# Which names a TLS server must present: no peer, no stack started.
add_executable(test_tls_names ${CMAKE_CURRENT_LIST_DIR}/test_tls_names.cpp)
target_link_libraries(test_tls_names PRIVATE sipstack GTest::gtest_main)
target_include_directories(test_tls_names PRIVATE ${CMAKE_SOURCE_DIR}/sipstack/src)
gtest_discover_tests(test_tls_names DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 30)
