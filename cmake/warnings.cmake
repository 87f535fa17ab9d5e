# Warnings for our own code and tests only; third-party code is left alone.
add_library(tkb_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The fuzz build's compiler: its name for GCC's -Wshadow=local.
  target_compile_options(tkb_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow-uncaptured-local -Wnon-virtual-dtor)
else()
  target_compile_options(tkb_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
endif()
if(TKB_WERROR)
  target_compile_options(tkb_warnings INTERFACE -Werror)
endif()
