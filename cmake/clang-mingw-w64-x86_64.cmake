# The Windows build's sources compiled by Clang for mingw-w64, over mingw-w64's headers and its
# libstdc++ (Debian: clang, g++-mingw-w64-x86-64-posix), so that Clang's thread-safety analysis
# checks the Windows host too. Nothing is linked: the preset windows-thread-safety builds the
# runtime library alone.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# mingw-w64's own libstdc++, the one its g++ uses (the posix threads model): Clang's search for
# it finds another one's, or none, and stops in <atomic>.
file(GLOB mingwGcc LIST_DIRECTORIES true /usr/lib/gcc/x86_64-w64-mingw32/*-posix)
if(NOT mingwGcc)
  message(FATAL_ERROR "mingw-w64's libstdc++ is missing (Debian: g++-mingw-w64-x86-64-posix)")
endif()
list(GET mingwGcc 0 mingwGcc)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${mingwGcc}/include/c++ -isystem ${mingwGcc}/include/c++/x86_64-w64-mingw32 -isystem ${mingwGcc}/include/c++/backward")
