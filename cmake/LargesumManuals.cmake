# SPDX-License-Identifier: BSD-3-Clause
# What a Unix install carries beside the programs: their manual pages and a
# changelog, compressed as Debian's policy wants them (gzip -9n: no name or
# time stamp inside, so the same build gives the same bytes).
find_program(LARGESUM_GZIP gzip)
find_program(LARGESUM_HELP2MAN help2man)
if(NOT LARGESUM_GZIP)
    message(STATUS "gzip not found: no manual pages or changelog in the install")
    return()
endif()

# largesum_gzip(<file in the build folder>): file.gz beside it, kept up to date
function(largesum_gzip file)
    add_custom_command(OUTPUT ${file}.gz
        COMMAND ${LARGESUM_GZIP} -9nkf ${file}
        DEPENDS ${file} VERBATIM)
endfunction()

set(changelog ${PROJECT_BINARY_DIR}/doc/changelog)
configure_file(cmake/changelog.in ${changelog} @ONLY)
largesum_gzip(${changelog})
install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(pages "")
if(TARGET largesum_program)
    # The console program reads no arguments, so its page is written by hand.
    configure_file(docs/man/largesum.1 ${PROJECT_BINARY_DIR}/man/largesum.1 COPYONLY)
    largesum_gzip(${PROJECT_BINARY_DIR}/man/largesum.1)
    list(APPEND pages ${PROJECT_BINARY_DIR}/man/largesum.1.gz)
endif()
# The others' pages are made from their --help, which they cannot drift from;
# that needs the programs to run here.
set(generated largesum_info "the run's context of largesum as one JSON object"
    largesum_mpi "time the series sum of largesum over MPI ranks of OpenMP teams")
if(LARGESUM_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
    while(generated)
        list(POP_FRONT generated program summary)
        if(NOT TARGET ${program})
            continue()
        endif()
        set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
        add_custom_command(OUTPUT ${page}
            COMMAND ${LARGESUM_HELP2MAN} --no-info --no-discard-stderr
                --version-string=${PROJECT_VERSION} --name=${summary} --output=${page}
                $<TARGET_FILE:${program}>
            DEPENDS ${program} VERBATIM)
        largesum_gzip(${page})
        list(APPEND pages ${page}.gz)
    endwhile()
elseif(NOT CMAKE_CROSSCOMPILING)
    message(STATUS "help2man not found (Debian: help2man): only largesum has a manual page")
endif()
add_custom_target(largesum_manuals ALL DEPENDS ${changelog}.gz ${pages})
install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
