# Window benchmark: the program's main driven through a series of calls (see
# bench/run_window_bench.sh).
if(TARGET vorlane_ui)
  add_executable(window_bench ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_main.cpp)
  target_link_libraries(window_bench PRIVATE vorlane_ui vorlane_app)
endif()
