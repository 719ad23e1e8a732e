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
# Each package's own copy, in its folder under share/doc.
set(packages ${LARGESUM_PACKAGES})
while(packages)
    list(POP_FRONT packages component package)
    install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endwhile()

set(pages "")
if(TARGET largesum_program)
    # The console program reads no arguments, so its page is written by hand.
    configure_file(docs/man/largesum.1 ${PROJECT_BINARY_DIR}/man/largesum.1 COPYONLY)
    largesum_gzip(${PROJECT_BINARY_DIR}/man/largesum.1)
    list(APPEND pages ${PROJECT_BINARY_DIR}/man/largesum.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/man/largesum.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT console)
endif()
# The others' pages are made from their --help, which they cannot drift from;
# that needs the programs to run here. Program | component | summary.
set(generated
    largesum_info console "the run's context of largesum as one JSON object"
    largesum_screen console "ask every CPU, with every vector unit it has, whether it computes right"
    largesum_mpi mpi "time the series sum of largesum over MPI ranks of OpenMP teams"
    largesum_bench console "the sweep of largesum's kernels, thread counts and sizes against the hardware's floors"
    largesum-tools console "largesum's node survey, comparisons, records and charts")
if(LARGESUM_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
    while(generated)
        list(POP_FRONT generated program component summary)
        if(program STREQUAL "largesum-tools")
            set(run ${PROJECT_SOURCE_DIR}/tools/largesum-tools)
            set(depends ${PROJECT_SOURCE_DIR}/tools/largesum_tools/cli.py)
        elseif(TARGET ${program})
            set(run $<TARGET_FILE:${program}>)
            set(depends ${program})
        else()
            continue()
        endif()
        set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
        add_custom_command(OUTPUT ${page}
            COMMAND ${LARGESUM_HELP2MAN} --no-info --no-discard-stderr
                --version-string=${PROJECT_VERSION} --name=${summary} --output=${page} ${run}
            DEPENDS ${depends} VERBATIM)
        largesum_gzip(${page})
        list(APPEND pages ${page}.gz)
        install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    endwhile()
elseif(NOT CMAKE_CROSSCOMPILING)
    message(STATUS "help2man not found (Debian: help2man): only largesum has a manual page")
endif()
add_custom_target(largesum_manuals ALL DEPENDS ${changelog}.gz ${pages})
