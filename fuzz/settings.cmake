# The settings-file reader (accounts store and audio section) under libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer. The reader's sources are compiled into the target so that they
# carry the fuzzer's coverage; the SIP stack is not involved.
set(FUZZ_SETTINGS_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_executable(fuzz_settings_reader
  ${CMAKE_CURRENT_LIST_DIR}/fuzz_settings_reader.cpp
  ${PROJECT_SOURCE_DIR}/core/SettingsFile.cpp
  ${PROJECT_SOURCE_DIR}/core/JsonNesting.cpp
  ${PROJECT_SOURCE_DIR}/core/AccountJson.cpp
  ${PROJECT_SOURCE_DIR}/core/ConfigManagerImpl.cpp
  ${PROJECT_SOURCE_DIR}/core/SettingsDocument.cpp
  ${PROJECT_SOURCE_DIR}/core/SaveError.cpp
  ${PROJECT_SOURCE_DIR}/core/SecretBox.cpp
  ${PROJECT_SOURCE_DIR}/core/SecretKey.cpp
  ${PROJECT_SOURCE_DIR}/core/SecretStore.cpp
  ${PROJECT_SOURCE_DIR}/core/AudioConfigFile.cpp)
target_include_directories(fuzz_settings_reader PRIVATE ${PROJECT_SOURCE_DIR}/core ${PROJECT_SOURCE_DIR}/sipstack/include)
target_compile_options(fuzz_settings_reader PRIVATE ${FUZZ_SETTINGS_FLAGS})
target_link_options(fuzz_settings_reader PRIVATE ${FUZZ_SETTINGS_FLAGS})
target_link_libraries(fuzz_settings_reader PRIVATE nlohmann_json::nlohmann_json PkgConfig::SODIUM PkgConfig::LIBSECRET)
