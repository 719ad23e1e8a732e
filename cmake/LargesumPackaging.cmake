# SPDX-License-Identifier: BSD-3-Clause
# Packages of the installed tree with CPack: .tar.gz and .deb on Linux, .zip
# for Windows. Each holds the programs, the header, the library and the CMake
# package, so that another project can build against the unpacked archive.
set(CPACK_PACKAGE_NAME largesum)
set(CPACK_PACKAGE_VENDOR largesum)
set(CPACK_PACKAGE_CONTACT "largesum developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Also the archive's top folder. Kept apart: include(CPack) leaves the source
# package's name in CPACK_PACKAGE_FILE_NAME.
set(LARGESUM_PACKAGE_FILE_NAME largesum-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_PACKAGE_FILE_NAME ${LARGESUM_PACKAGE_FILE_NAME})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR TGZ DEB)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
    endif()
    set(CPACK_DEBIAN_PACKAGE_SECTION devel)
    # The OpenMP runtime (and MPI, for largesum_mpi) that the programs link:
    # dpkg-shlibdeps reads them off the binaries where it can run, natively.
    if(CMAKE_CROSSCOMPILING)
        set(CPACK_DEBIAN_PACKAGE_DEPENDS libgomp1)
    else()
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()
endif()

include(CPack)
