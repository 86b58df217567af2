# Every package of one commit is the same, byte for byte. The programs hold no build folder's
# path (the top CMakeLists.txt maps them away) and no time; at package time the files' times
# are the commit's (SOURCE_DATE_EPOCH, which the .deb generator also reads), unless the caller
# gave one.
set(CPACK_SOURCE_TREE "${PROJECT_SOURCE_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/package_time.cmake")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/staged_times.cmake")
