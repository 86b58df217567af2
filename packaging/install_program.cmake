# install_program(NAME): installs the program NAME. On Windows the installed program is a
# stripped copy that names its debug information, which is installed beside it as NAME.debug in
# a component of its own (the debug package); addr2line, given the program with that file beside
# it, names a report's line as it does for the program as built. On Linux cpack's .deb generator
# does the same split itself.
function(install_program name)
  if(NOT WIN32)
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    return()
  endif()
  set(stripped ${CMAKE_BINARY_DIR}/stripped/${name}.exe)
  set(debug ${CMAKE_BINARY_DIR}/stripped/${name}.debug)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/stripped)
  # objcopy writes the time into the images it makes unless told one; the linker writes none.
  set(noTime SOURCE_DATE_EPOCH=0)
  add_custom_command(OUTPUT ${stripped} ${debug}
    COMMAND ${CMAKE_COMMAND} -E env ${noTime} ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${name}> ${debug}
    COMMAND ${CMAKE_COMMAND} -E env ${noTime}
            ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${name}.debug $<TARGET_FILE:${name}> ${stripped}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/stripped
    DEPENDS ${name} VERBATIM)
  add_custom_target(${name}_stripped ALL DEPENDS ${stripped} ${debug})
  install(PROGRAMS ${stripped} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  install(FILES ${debug} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT debug)
endfunction()
