# The Windows package: a .zip whose top folder holds linemerge.exe and dirtree.exe (stripped,
# each with its version resource and manifest), the two manuals in their Windows form (the
# pages' own register, groff -rwindows=1) as plain ASCII text with CR LF line ends (a Windows
# console shows anything else in its own code page), README.txt and LICENSE.txt; and a second
# .zip of the programs' debug files, to put beside them.
string(REPLACE "." "," versionCommas "${PROJECT_VERSION}.0")
set(WINDOWS_VERSION "${PROJECT_VERSION}.0")
set(WINDOWS_VERSION_COMMAS "${versionCommas}")
foreach(PROGRAM linemerge dirtree)
  if(PROGRAM STREQUAL "linemerge")
    set(DESCRIPTION "linemerge: joins text side by side")
  else()
    set(DESCRIPTION "dirtree: lists every directory of a drive")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/program.manifest.in ${CMAKE_BINARY_DIR}/resources/${PROGRAM}.manifest @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/program.rc.in ${CMAKE_BINARY_DIR}/resources/${PROGRAM}.rc @ONLY)
  target_sources(${PROGRAM} PRIVATE ${CMAKE_BINARY_DIR}/resources/${PROGRAM}.rc)
endforeach()

find_program(GROFF groff)
foreach(program linemerge dirtree)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  set(text ${CMAKE_BINARY_DIR}/man/${program}.txt)
  if(GROFF)
    add_custom_command(OUTPUT ${text}
      COMMAND ${GROFF} -man -Tascii -P-cbou -rwindows=1 ${page} | sed "s/$/\\r/" > ${text}
      DEPENDS ${page} VERBATIM)
  else()
    message(WARNING "groff is not installed: the package holds the manuals' sources")
    configure_file(${page} ${text} COPYONLY)
  endif()
  list(APPEND manuals ${text})
endforeach()
add_custom_target(manuals ALL DEPENDS ${manuals})
install(FILES ${manuals} DESTINATION . COMPONENT programs)
configure_file(${CMAKE_CURRENT_LIST_DIR}/README-Windows.txt.in ${CMAKE_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION . COMPONENT programs)

set(CPACK_GENERATOR "ZIP")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL programs debug)
set(CPACK_ARCHIVE_PROGRAMS_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}")
set(CPACK_ARCHIVE_DEBUG_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-debug")
include(CPack)
