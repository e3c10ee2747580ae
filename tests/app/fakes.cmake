# Test doubles shared by the application's and the widgets' tests: the fake SIP service and the
# Qt test environment helper (QtTestEnv.h), a recorder of the worker's signals and a barrier
# through the worker.
add_library(vorlane_fakesip STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FakeSipService.cpp ${CMAKE_CURRENT_LIST_DIR}/FakeSipService.h
  ${CMAKE_CURRENT_LIST_DIR}/QtTestEnv.h
  ${CMAKE_CURRENT_LIST_DIR}/WorkerRecorder.cpp ${CMAKE_CURRENT_LIST_DIR}/WorkerRecorder.h
  ${CMAKE_CURRENT_LIST_DIR}/WorkerBarrier.cpp ${CMAKE_CURRENT_LIST_DIR}/WorkerBarrier.h)
target_include_directories(vorlane_fakesip PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vorlane_fakesip PUBLIC vorlane_app Qt6::Test)
