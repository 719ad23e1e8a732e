# SPDX-License-Identifier: BSD-3-Clause
# Run at every build: writes the commit that the source tree is at into a
# header, and touches it only when that changed, so that a rebuild after a
# new commit reports it and one without recompiles nothing.
# cmake -DGIT=<git or empty> -DSOURCE=<dir> -DOUT=<header> -P LargesumCommit.cmake
set(commit unknown)
set(modified -1)  # unknown
if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE} rev-parse --verify HEAD
        RESULT_VARIABLE rc OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
        set(commit ${head})
        # Edits to tracked files since that commit: the build is not the commit.
        execute_process(COMMAND ${GIT} -C ${SOURCE} status --porcelain --untracked-files=no
            RESULT_VARIABLE rc OUTPUT_VARIABLE changes ERROR_QUIET)
        if(rc EQUAL 0)
            if(changes STREQUAL "")
                set(modified 0)
            else()
                set(modified 1)
            endif()
        endif()
    endif()
endif()
set(text "// Written by the build (cmake/LargesumCommit.cmake).
#define LARGESUM_BUILD_COMMIT \"${commit}\"
#define LARGESUM_BUILD_SOURCE_MODIFIED ${modified}
")
if(EXISTS ${OUT})
    file(READ ${OUT} old)
    if(old STREQUAL text)
        return()
    endif()
endif()
file(WRITE ${OUT} "${text}")
