# SPDX-License-Identifier: BSD-3-Clause
# Builds the project's packages with CPack, checks that the archive, and the
# .deb packages together, hold the programs, the header, the library and the
# CMake package, and unpacks the
# archive (.tar.gz or .zip) for a consumer to build against.
# cmake -DCPACK=<cpack> -DCONFIG=<CPackConfig.cmake> -DOUT=<dir> -DTOP=<archive's top folder>
#       -DFILES=<path;...> -P package_archive_test.cmake
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${OUT} RESULT_VARIABLE rc OUTPUT_VARIABLE log
    ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${log}")
endif()

function(expect_files package listing prefix)
    foreach(path IN LISTS FILES)
        if(NOT listing MATCHES "(^|\n)(\\./)?${prefix}${path}\n")
            message(FATAL_ERROR "${package} lacks ${prefix}${path}; it holds:\n${listing}")
        endif()
    endforeach()
    message(STATUS "${package}: every expected file")
endfunction()

file(GLOB archives ${OUT}/*.tar.gz ${OUT}/*.zip)
list(LENGTH archives count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "want one .tar.gz or .zip in ${OUT}, got: ${archives}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${archives} OUTPUT_VARIABLE listing)
expect_files(${archives} "${listing}" "${TOP}/")
file(MAKE_DIRECTORY ${OUT}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${archives} WORKING_DIRECTORY ${OUT}/unpacked)

# The .deb packages split the tree per audience: together they hold it all.
file(GLOB debs ${OUT}/*.deb)
set(listing "")
foreach(deb IN LISTS debs)
    find_program(DPKG_DEB dpkg-deb REQUIRED)
    execute_process(COMMAND ${DPKG_DEB} --contents ${deb} OUTPUT_VARIABLE contents)
    # One path a line, as dpkg-deb's last column.
    string(REGEX REPLACE "[^\n]* \\./" "" one "${contents}")
    string(APPEND listing "${one}")
endforeach()
if(debs)
    expect_files("the .deb packages" "${listing}" "usr/")
endif()
