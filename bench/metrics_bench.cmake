# Metrics scrape benchmark: gather, text, gzip and delimited protobuf for a service-shaped registry.
find_package(benchmark REQUIRED)
add_executable(metrics_bench ${CMAKE_CURRENT_LIST_DIR}/metrics_bench.cpp)
target_link_libraries(metrics_bench PRIVATE prom benchmark::benchmark)
