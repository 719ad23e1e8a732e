# SPDX-License-Identifier: BSD-3-Clause
# Cross build for 64-bit Windows with MinGW-w64 GCC (POSIX threads variant,
# Debian package g++-mingw-w64-x86-64-posix), tested under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LARGESUM_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LARGESUM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LARGESUM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${LARGESUM_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LARGESUM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that need no DLL beside them: the C and C++ runtimes, winpthreads
# and the OpenMP runtime are linked statically. FindOpenMP would otherwise
# take libgomp's import library.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgomp.a
    OUTPUT_VARIABLE LARGESUM_LIBGOMP OUTPUT_STRIP_TRAILING_WHITESPACE)
if(EXISTS "${LARGESUM_LIBGOMP}")
    set(OpenMP_gomp_LIBRARY "${LARGESUM_LIBGOMP}" CACHE FILEPATH "static libgomp")
endif()

# Tests and tools run through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine.sh)
