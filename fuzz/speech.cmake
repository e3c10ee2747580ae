# Speech-service event parser (and the helpers it rests on) under libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer. The code under test is compiled into the target from its sources so
# that it carries the fuzzer's coverage instrumentation; the log comes from the stack's Log.cpp,
# with the drop log and the stack lock it rests on.
set(FUZZ_SPEECH_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
file(GLOB FUZZ_SPEECH_PJLIB CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sipstack/src/pjlib/*.cpp)
add_executable(fuzz_speech_event
  ${CMAKE_CURRENT_LIST_DIR}/fuzz_speech_event.cpp
  ${PROJECT_SOURCE_DIR}/speech/ai_port_openai.c
  ${PROJECT_SOURCE_DIR}/sipstack/src/Log.cpp
  ${PROJECT_SOURCE_DIR}/sipstack/src/DropLog.cpp
  ${PROJECT_SOURCE_DIR}/sipstack/src/StackLock.cpp
  ${FUZZ_SPEECH_PJLIB})
target_include_directories(fuzz_speech_event PRIVATE
  ${PROJECT_SOURCE_DIR}/sipstack/include ${PROJECT_SOURCE_DIR}/sipstack/src ${PROJECT_SOURCE_DIR}/speech)
target_compile_definitions(fuzz_speech_event PRIVATE HAVE_INTTYPES_H HAVE_INET6 USE_OPENSSL)
target_compile_options(fuzz_speech_event PRIVATE ${FUZZ_SPEECH_FLAGS})
target_link_options(fuzz_speech_event PRIVATE ${FUZZ_SPEECH_FLAGS})
target_link_libraries(fuzz_speech_event PRIVATE PkgConfig::LIBRE Threads::Threads)
