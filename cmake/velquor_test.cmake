# velquor_test(NAME name SOURCES ... LIBS ... [LABEL label])
# One GoogleTest executable, its cases registered with ctest one by one.
function(velquor_test)
  if(NOT VELQUOR_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(properties TIMEOUT 300)
  if(T_LABEL)
    list(APPEND properties LABELS ${T_LABEL})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
