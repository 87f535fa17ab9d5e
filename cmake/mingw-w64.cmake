# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix
# flavour, which has std::thread) and runs what it builds under Wine.
# The libraries come from the prefix that scripts/install-deps-windows fills:
# $TKB_MINGW_PREFIX, else ~/.cache/tkb-mingw.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TKB_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TKB_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TKB_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TKB_MINGW_HOST}-windres)

if(DEFINED ENV{TKB_MINGW_PREFIX})
  set(TKB_MINGW_PREFIX $ENV{TKB_MINGW_PREFIX} CACHE PATH "Prefix of the Windows libraries")
else()
  set(TKB_MINGW_PREFIX $ENV{HOME}/.cache/tkb-mingw CACHE PATH "Prefix of the Windows libraries")
endif()

set(CMAKE_FIND_ROOT_PATH ${TKB_MINGW_PREFIX} /usr/${TKB_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH ${TKB_MINGW_PREFIX})
# pkg-config must see only the Windows libraries, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} ${TKB_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# One .exe to copy: the C++ runtime, winpthread and every library inside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Static libraries only; the import libraries (.dll.a) would pull in DLLs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
