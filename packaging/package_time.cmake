# Read by cpack before it makes each package: the time every package carries is the commit's,
# unless SOURCE_DATE_EPOCH says otherwise.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_SOURCE_TREE}" log -1 --format=%ct
    OUTPUT_VARIABLE commitTime RESULT_VARIABLE gitStatus OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(gitStatus EQUAL 0 AND commitTime MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commitTime}")
  endif()
endif()

# And a tool a generator needs that the machine lacks is named in one line.
include(${CMAKE_CURRENT_LIST_DIR}/cpack_checks.cmake)
