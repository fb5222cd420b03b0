# One GoogleTest program per test folder; every *.cpp in it is part of it.
# Tests are discovered when ctest runs, so a build never runs test code.
include(GoogleTest)
function(qvn_test_area name label dir)
  file(GLOB _sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _sources)
    return()
  endif()
  add_executable(test_${name} ${_sources})
  qvn_warnings(test_${name})
  target_link_libraries(test_${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock)
  # Header-only helpers of tests/support are included as "support/...".
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(NOT EXISTS ${dir}/main.cpp)
    target_link_libraries(test_${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(test_${name} PRIVATE
    QVN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QVN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
