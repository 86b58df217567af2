# Run by cpack once the files are staged, before they are archived: each file and folder takes
# the package's time, so that a .tar.gz or .zip holds no time of the build.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND CMAKE_HOST_UNIX)
  execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
    RESULT_VARIABLE touchStatus)
  if(NOT touchStatus EQUAL 0)
    message(FATAL_ERROR "the staged files' times could not be set")
  endif()
endif()
