# Read by cpack for each generator it runs: a tool that the generator needs and the machine
# lacks is named in one line, rather than in the generator's own failure further on.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(fileTool file)
  if(NOT fileTool)
    message(FATAL_ERROR "cpack: the .deb needs the file tool, which is not installed (Debian: apt-get install file)")
  endif()
endif()
