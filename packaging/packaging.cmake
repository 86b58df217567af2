# Packages made by cpack from an installed build: on Linux a .deb with its debug package and a
# .tar.gz (linux.cmake), on Windows a .zip of the programs and one of their debug files
# (windows.cmake). Every package of one commit is the same, byte for byte, wherever and
# whenever it is built (reproducible.cmake).
set(CPACK_PACKAGE_NAME "linemerge-dirtree")
set(CPACK_PACKAGE_VENDOR "The linemerge and dirtree authors")
set(CPACK_PACKAGE_CONTACT "The linemerge and dirtree authors <maintainers@linemerge-dirtree.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [[
linemerge joins up to ten sources side by side, one piece of each per pass:
text files line by line, literal words and escape items such as a tab or a
line break. Every pass reaches the output whole, in one write.

dirtree lists every directory of the current drive, depth first from its
root, one line per directory, to a file or to the cleared screen. On more
than one processor it reads ahead on helper threads; the listing is exactly
that of one walk.]])
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
include(${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
endif()
