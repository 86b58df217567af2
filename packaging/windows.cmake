# The Windows package: a .zip whose top folder holds linemerge.exe, dirtree.exe, the two
# manuals as plain ASCII text with CR LF line ends (a Windows console shows anything else in
# its own code page), README.txt and LICENSE.txt.
find_program(GROFF groff)
foreach(program linemerge dirtree)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  set(text ${CMAKE_BINARY_DIR}/man/${program}.txt)
  if(GROFF)
    add_custom_command(OUTPUT ${text}
      COMMAND ${GROFF} -man -Tascii -P-cbou ${page} | sed "s/$/\\r/" > ${text}
      DEPENDS ${page} VERBATIM)
  else()
    message(WARNING "groff is not installed: the package holds the manuals' sources")
    configure_file(${page} ${text} COPYONLY)
  endif()
  list(APPEND manuals ${text})
endforeach()
add_custom_target(manuals ALL DEPENDS ${manuals})
install(FILES ${manuals} DESTINATION .)
configure_file(${CMAKE_CURRENT_LIST_DIR}/README-Windows.txt.in ${CMAKE_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .)

set(CPACK_GENERATOR "ZIP")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}")
include(CPack)
