# The Linux packages: a .deb of the stripped programs, their manual pages (compressed, as man
# reads them), the changelog and the licence, with the programs' debug information in a package
# of its own (linemerge-dirtree-dbgsym, found by build ID under /usr/lib/debug); and a .tar.gz
# of the same tree with the programs as built.
set(docs ${CMAKE_INSTALL_DATAROOTDIR}/doc/linemerge-dirtree)
find_program(GZIP gzip)
foreach(page ${CMAKE_BINARY_DIR}/man/linemerge.1 ${CMAKE_BINARY_DIR}/man/dirtree.1
             ${PROJECT_SOURCE_DIR}/packaging/changelog)
  get_filename_component(name ${page} NAME)
  if(GZIP)
    # -n: no name or time in the header, so that every build gives the same bytes.
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${name}.gz
      COMMAND ${GZIP} -9 -n -c ${page} > ${CMAKE_BINARY_DIR}/man/${name}.gz
      DEPENDS ${page} VERBATIM)
    list(APPEND compressed ${CMAKE_BINARY_DIR}/man/${name}.gz)
    set(installed ${CMAKE_BINARY_DIR}/man/${name}.gz)
  else()
    set(installed ${page})
  endif()
  if(name STREQUAL "changelog")
    install(FILES ${installed} DESTINATION ${docs})
  else()
    install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(GZIP)
  add_custom_target(compressed_pages ALL DEPENDS ${compressed})
else()
  message(WARNING "gzip is not installed: the manual pages and the changelog are installed uncompressed")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${docs} RENAME copyright)

# The tarball first: a .deb that cannot be made (cpack_checks.cmake, read with the package's
# time) leaves it made.
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_LICENSE "MIT")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debug_package.cmake")
# The dependencies are read off the programs themselves where dpkg-shlibdeps is there.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0)")
endif()
include(CPack)
