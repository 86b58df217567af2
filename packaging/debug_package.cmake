# Run by cpack after it made the packages, before it copies them out: the debug package it made
# beside the .deb is made again as Debian's own -dbgsym packages are. Its file list names the
# files as installed (cpack wrote its staging folder's paths there), its debug files are not
# executable, and its documentation folder is a link to the programs' package's.
foreach(made IN LISTS CPACK_PACKAGE_FILES)
  if(NOT made MATCHES "-dbgsym_.*\\.ddeb$")
    continue()
  endif()
  find_program(DPKG_DEB dpkg-deb)
  if(NOT DPKG_DEB)
    message(WARNING "dpkg-deb is not installed: ${made} is left as cpack made it")
    return()
  endif()
  get_filename_component(name "${made}" NAME_WE)
  set(tree "${made}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${DPKG_DEB} --raw-extract "${made}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  file(GLOB_RECURSE debugFiles RELATIVE "${tree}" "${tree}/usr/*")
  list(SORT debugFiles)
  set(sums "")
  foreach(file IN LISTS debugFiles)
    file(CHMOD "${tree}/${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 "${tree}/${file}" sum)
    string(APPEND sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")

  string(REGEX REPLACE "-dbgsym_.*" "" package "${name}")
  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK "${package}" "${tree}/usr/share/doc/${package}-dbgsym" SYMBOLIC)

  file(REMOVE "${made}")
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz --build "${tree}" "${made}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
