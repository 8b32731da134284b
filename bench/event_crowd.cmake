# The client of bench/events/many_watchers: POST rounds and thousands of /events watchers.
add_executable(event_crowd ${CMAKE_CURRENT_LIST_DIR}/events/event_crowd.cpp)
target_link_libraries(event_crowd PRIVATE Threads::Threads)
