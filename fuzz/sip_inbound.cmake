# The inbound SIP path (parser, the stack's checks before it, request checks, answers to what
# libre refuses, datagrams and TCP streams, received-message view, module dispatch, Event
# header, URI check, multipart bodies, SDP offer parsing) under libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer. The
# stack's sources of that path are compiled into the target so that they carry the fuzzer's
# coverage; libre itself comes from its Debian package.
set(FUZZ_SIP_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
file(GLOB FUZZ_SIP_PJLIB CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sipstack/src/pjlib/*.cpp)
add_executable(fuzz_sip_inbound
  ${CMAKE_CURRENT_LIST_DIR}/fuzz_sip_inbound.cpp
  ${PROJECT_SOURCE_DIR}/sipstack/src/RxMessage.cpp
  ${PROJECT_SOURCE_DIR}/sipstack/src/SdpRepair.cpp
  ${PROJECT_SOURCE_DIR}/sipstack/src/SdpBody.cpp
  ${PROJECT_SOURCE_DIR}/sipstack/src/RequestCheck.cpp
  ${PROJECT_SOURCE_DIR}/sipstack/src/RawAnswer.cpp
  ${PROJECT_SOURCE_DIR}/sipstack/src/InboundCheck.cpp
  ${PROJECT_SOURCE_DIR}/sipstack/src/ClearTextGuard.cpp
  ${PROJECT_SOURCE_DIR}/sipstack/src/SipDecode.cpp
  ${PROJECT_SOURCE_DIR}/sipstack/src/DropLog.cpp
  ${PROJECT_SOURCE_DIR}/sipstack/src/SipModules.cpp
  ${PROJECT_SOURCE_DIR}/sipstack/src/SipUri.cpp
  ${PROJECT_SOURCE_DIR}/sipstack/src/StackLock.cpp
  ${PROJECT_SOURCE_DIR}/sipstack/src/Log.cpp
  ${FUZZ_SIP_PJLIB})
target_include_directories(fuzz_sip_inbound PRIVATE ${PROJECT_SOURCE_DIR}/sipstack/include ${PROJECT_SOURCE_DIR}/sipstack/src)
target_compile_definitions(fuzz_sip_inbound PRIVATE HAVE_INTTYPES_H HAVE_INET6 USE_OPENSSL USE_TLS)
target_compile_options(fuzz_sip_inbound PRIVATE ${FUZZ_SIP_FLAGS})
target_link_options(fuzz_sip_inbound PRIVATE ${FUZZ_SIP_FLAGS})
target_link_libraries(fuzz_sip_inbound PRIVATE PkgConfig::LIBRE Threads::Threads)
