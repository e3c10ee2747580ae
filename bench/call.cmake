# Call benchmark over the core's SipService API (see bench/run_call_bench.sh).
add_executable(call_bench ${CMAKE_CURRENT_LIST_DIR}/call_bench.cpp)
target_link_libraries(call_bench PRIVATE vorlane_core Threads::Threads)
