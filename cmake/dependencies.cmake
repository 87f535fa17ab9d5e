# Every third-party library comes from Debian's packages (scripts/install-deps),
# or for Windows from Debian's source packages built by
# scripts/install-deps-windows.
if(WIN32)
  # The toolchain file asks for static libraries only, but CMake's Windows-GNU
  # platform module puts the import libraries (.dll.a) back after it ran: a
  # pkg-config "-lz" then found libz.dll.a, and the program needed a
  # zlib1.dll that a clean Windows machine does not have.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
if(WIN32)
  # A static libcrypto needs the system libraries its DLL would have named.
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)
endif()
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# The stream formats of single compressed files (.gz, .bz2, .xz, .zst).
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# poppler-cpp is built for Windows too, with FreeType alone
# (scripts/install-deps-windows); a build without it reads PDFs through the
# helper programs only.
option(TKB_WITH_POPPLER "Read PDFs with poppler-cpp in tolvo-kb-pdf (else pdftotext only)" ON)
if(TKB_WITH_POPPLER)
  pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
endif()
if(TKB_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TKB_BENCH)
  find_package(benchmark REQUIRED)
endif()
