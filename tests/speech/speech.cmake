# Speech-service message layer.
add_executable(test_speech_messages ${CMAKE_CURRENT_LIST_DIR}/test_ai_port_openai.cpp)
target_link_libraries(test_speech_messages PRIVATE vorlane_speech GTest::gtest_main)
gtest_discover_tests(test_speech_messages DISCOVERY_TIMEOUT 30)
