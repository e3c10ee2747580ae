# Test doubles shared by the application's and the widgets' tests: the fake SIP service and the
# Qt test environment helper (QtTestEnv.h) and a recorder of the worker's signals.
add_library(vorlane_fakesip STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FakeSipService.cpp ${CMAKE_CURRENT_LIST_DIR}/FakeSipService.h
  ${CMAKE_CURRENT_LIST_DIR}/QtTestEnv.h
  ${CMAKE_CURRENT_LIST_DIR}/WorkerRecorder.cpp ${CMAKE_CURRENT_LIST_DIR}/WorkerRecorder.h)
target_include_directories(vorlane_fakesip PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vorlane_fakesip PUBLIC vorlane_app Qt6::Test)
