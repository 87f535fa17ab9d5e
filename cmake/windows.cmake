# Gives a Windows program the project's application manifest
# (cmake/windows/program.manifest): long paths, UTF-8 as the ANSI code page.
function(tkb_windows_program target)
  if(NOT WIN32)
    return()
  endif()
  set(TKB_MANIFEST ${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${TKB_MANIFEST})
endfunction()
