# Media path benchmark: CPU of a running bridge with a call, and tone latency over RTP.
if(TARGET vorlane_testsupport)
  add_executable(media_bench ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp)
  target_include_directories(media_bench PRIVATE ${CMAKE_SOURCE_DIR}/sipstack/src)
  target_compile_definitions(media_bench PRIVATE HAVE_INTTYPES_H HAVE_INET6 USE_OPENSSL)
  target_link_libraries(media_bench PRIVATE sipstack vorlane_testsupport PkgConfig::LIBRE)
endif()
