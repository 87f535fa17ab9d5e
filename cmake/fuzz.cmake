# The libFuzzer build (TKB_FUZZ): every library instrumented for coverage
# and checked by AddressSanitizer and UndefinedBehaviorSanitizer; the targets
# themselves are listed in fuzz/CMakeLists.txt.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TKB_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16")
endif()
# Result<T> is std::expected, whose libstdc++ 12 implementation needs
# conditionally trivial special members; clang has them from version 16 on.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "TKB_FUZZ needs clang 16 or newer for std::expected; found ${CMAKE_CXX_COMPILER_VERSION}")
endif()
if(TKB_SANITIZE OR TKB_SANITIZE_THREAD)
  message(FATAL_ERROR "TKB_FUZZ brings its own sanitizers; leave TKB_SANITIZE and TKB_SANITIZE_THREAD off")
endif()
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  # Those versions implement what libstdc++ asks __cpp_concepts >= 202002
  # for, but still report 201907, which hides <expected> altogether.
  add_compile_options(-Wno-macro-redefined -Wno-builtin-macro-redefined -D__cpp_concepts=202002L)
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
