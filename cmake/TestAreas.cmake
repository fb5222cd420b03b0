# One GoogleTest program per test folder; every *.cpp in it is part of it.
# Tests are discovered when ctest runs, so a build never runs test code.
# They run without a display (Qt's offscreen platform) unless PLATFORM names
# another Qt platform: qvn_test_area(name label dir libs... [PLATFORM xcb]).
include(GoogleTest)
function(qvn_test_area name label dir)
  cmake_parse_arguments(PARSE_ARGV 3 _area "" "PLATFORM" "")
  if(NOT _area_PLATFORM)
    set(_area_PLATFORM offscreen)
  endif()
  file(GLOB _sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _sources)
    return()
  endif()
  add_executable(test_${name} ${_sources})
  qvn_warnings(test_${name})
  target_link_libraries(test_${name} PRIVATE ${_area_UNPARSED_ARGUMENTS} qvn_test_paths GTest::gtest GTest::gmock)
  # Header-only helpers of tests/support are included as "support/...".
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(NOT EXISTS ${dir}/main.cpp)
    target_link_libraries(test_${name} PRIVATE GTest::gtest_main)
  endif()
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} ENVIRONMENT "QT_QPA_PLATFORM=${_area_PLATFORM}")
endfunction()
