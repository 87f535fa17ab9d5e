# Warnings for our own code and tests only; third-party code is left alone.
add_library(tkb_warnings INTERFACE)
target_compile_options(tkb_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
if(TKB_WERROR)
  target_compile_options(tkb_warnings INTERFACE -Werror)
endif()
