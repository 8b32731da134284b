add_executable(http_bare ${CMAKE_CURRENT_LIST_DIR}/http_bare.cpp)
target_link_libraries(http_bare PRIVATE http base Boost::boost fmt::fmt Threads::Threads)
