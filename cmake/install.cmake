# What `cmake --install` puts where, in the places a distribution's package
# would use: the tool in bin, its PDF reader among the programs only other
# programs run (libexec/tolvo-kb, where the tool looks for it; beside the
# tool on Windows, as in the release zip), completions where each shell
# looks for them, the manual page, the licence and the README.
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS tolvo-kb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET tolvo-kb-pdf)
    install(TARGETS tolvo-kb-pdf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  return()
endif()

install(TARGETS tolvo-kb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET tolvo-kb-pdf)
  install(TARGETS tolvo-kb-pdf RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tolvo-kb)
endif()

# Written by the program itself at build time, from its command tree, so
# that they never disagree with it. A cross-build cannot run the program
# and installs none of them.
if(NOT CMAKE_CROSSCOMPILING)
  set(generated ${PROJECT_BINARY_DIR}/share)
  set(outputs)
  function(tkb_program_output output)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:tolvo-kb> "-DARGS=${ARGN}" -DOUTPUT=${output}
              -P ${PROJECT_SOURCE_DIR}/cmake/write-output.cmake
      DEPENDS tolvo-kb ${PROJECT_SOURCE_DIR}/cmake/write-output.cmake
      COMMENT "Writing ${output}"
      VERBATIM)
  endfunction()
  tkb_program_output(${generated}/bash/tolvo-kb completion bash)
  tkb_program_output(${generated}/zsh/_tolvo-kb completion zsh)
  tkb_program_output(${generated}/fish/tolvo-kb.fish completion fish)
  tkb_program_output(${generated}/man/tolvo-kb.1.gz __man)
  add_custom_target(tolvo-kb-docs ALL DEPENDS
    ${generated}/bash/tolvo-kb ${generated}/zsh/_tolvo-kb ${generated}/fish/tolvo-kb.fish
    ${generated}/man/tolvo-kb.1.gz)

  install(FILES ${generated}/bash/tolvo-kb DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${generated}/zsh/_tolvo-kb DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  install(FILES ${generated}/fish/tolvo-kb.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  install(FILES ${generated}/man/tolvo-kb.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
