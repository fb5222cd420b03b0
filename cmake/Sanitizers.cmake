if(QVN_SANITIZE)
  # -O1 keeps every check the sanitizers make and runs the suite a few times
  # faster than -O0; asserts stay on (the build type defines no NDEBUG).
  add_compile_options(-O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QVN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QVN_FUZZ needs clang (libFuzzer)")
  endif()
  # Instrument everything for coverage; the fuzzer's main comes only with the targets.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
