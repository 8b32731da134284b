# Request metrics benchmark: what counting and timing adds to one dispatch of GET /health.
find_package(benchmark REQUIRED)
add_executable(http_metrics_bench ${CMAKE_CURRENT_LIST_DIR}/http_metrics_bench.cpp)
target_link_libraries(http_metrics_bench PRIVATE velquor_service benchmark::benchmark)
