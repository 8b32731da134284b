add_executable(redis_bench ${CMAKE_CURRENT_LIST_DIR}/redis_bench.cpp)
target_link_libraries(redis_bench PRIVATE redis redis_testing Threads::Threads)
