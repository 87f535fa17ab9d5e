# Runs PROGRAM with ARGS (a ;-list) and writes what it prints to OUTPUT;
# an OUTPUT ending in .gz is compressed as Debian wants manual pages
# (gzip -9n: no name or time inside, so the same page gives the same file).
# Used by the build to write the completion scripts and the manual page.
#   cmake -DPROGRAM=... -DARGS=... -DOUTPUT=... -P write-output.cmake
cmake_minimum_required(VERSION 3.25)
set(plain "${OUTPUT}")
if(OUTPUT MATCHES "\\.gz$")
  string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
endif()
execute_process(COMMAND "${PROGRAM}" ${ARGS} OUTPUT_FILE "${plain}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${plain}")
  message(FATAL_ERROR "${PROGRAM} ${ARGS} failed: ${rc}")
endif()
if(NOT plain STREQUAL OUTPUT)
  find_program(GZIP gzip REQUIRED)
  execute_process(COMMAND "${GZIP}" -9n -f "${plain}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${plain} failed: ${rc}")
  endif()
endif()
