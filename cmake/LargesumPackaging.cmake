# SPDX-License-Identifier: BSD-3-Clause
# Packages of the installed tree with CPack: .tar.gz and .deb on Linux, .zip
# for Windows. An archive holds everything, so that another project can build
# against the unpacked archive; the .deb packages split it as Debian splits a
# project, per audience: largesum (the console program, the sweep and the
# tools, no MPI), largesum-mpi (the MPI front end) and largesum-dev (the
# header, the library, the CMake and pkg-config files).
set(CPACK_PACKAGE_NAME largesum)
set(CPACK_PACKAGE_VENDOR largesum)
# Who answers for a package is whoever builds and ships it: Debian's own
# DEBFULLNAME and DEBEMAIL when set, or -DLARGESUM_PACKAGE_MAINTAINER. The
# fallback is in the proper form but at a reserved domain that takes no mail.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
    set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
    set(maintainer "largesum developers <largesum@example.invalid>")
endif()
set(LARGESUM_PACKAGE_MAINTAINER "${maintainer}" CACHE STRING
    "The packages' maintainer, as: Name <address>")
set(CPACK_PACKAGE_CONTACT "${LARGESUM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [=[
A console benchmark that adds the first 100,000,000 terms of the series
1/1^2 + 1/2^2 + ... as an OpenMP parallel loop with a sum reduction, and
prints the sum and the wall-clock seconds. Every vector kernel gives the
same bits, so that machines, compilers and OpenMP runtimes compare on the
same work.
]=])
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
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL console dev)
    if(TARGET largesum_mpi)
        list(APPEND CPACK_COMPONENTS_ALL mpi)
    endif()
    set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME largesum)
    set(CPACK_DEBIAN_MPI_PACKAGE_NAME largesum-mpi)
    set(CPACK_DEBIAN_DEV_PACKAGE_NAME largesum-dev)
    set(CPACK_DEBIAN_CONSOLE_PACKAGE_SECTION science)
    set(CPACK_DEBIAN_MPI_PACKAGE_SECTION science)
    set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
    # CPack puts the one summary above each (its first line, the synopsis).
    string(STRIP "${CPACK_PACKAGE_DESCRIPTION}" about)
    set(CPACK_DEBIAN_CONSOLE_DESCRIPTION "${about}
.
This package: the console program (largesum), the run's context as JSON
(largesum_info), the per-CPU screen that names a CPU computing wrong
(largesum_screen), the sweep of every kernel against the hardware's floors
(largesum_bench) and the tools (largesum-tools: the node survey of a Slurm
cluster, comparisons of builds and machines, records and charts).")
    set(CPACK_DEBIAN_MPI_DESCRIPTION "${about}
.
This package: largesum_mpi, the same series sum over MPI ranks of OpenMP
teams, under mpiexec or srun.")
    set(CPACK_DEBIAN_DEV_DESCRIPTION "${about}
.
This package: the library routine behind the console program, with its C
header, CMake package (largesum::largesum) and pkg-config file.")
    # The tools run on Debian's Python with NumPy (the fixed order's sums);
    # SciPy (small groups, comparisons) and Matplotlib (charts) where used.
    set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "python3, python3-numpy")
    set(CPACK_DEBIAN_CONSOLE_PACKAGE_RECOMMENDS "python3-scipy, python3-matplotlib")
    # largesum_mpi is started by its library's own launcher.
    get_property(launcher GLOBAL PROPERTY LARGESUM_MPI_LAUNCHER_PACKAGE)
    if(launcher)
        set(CPACK_DEBIAN_MPI_PACKAGE_RECOMMENDS ${launcher})
    endif()
    # The OpenMP runtime (and MPI, for largesum_mpi) that the programs link:
    # dpkg-shlibdeps reads them off the binaries where it can run, natively.
    if(CMAKE_CROSSCOMPILING)
        # dpkg-shlibdeps cannot read a foreign architecture's binaries: these
        # are what it reads off the native build of the same toolchain.
        set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS
            "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libgomp1 (>= 6), libstdc++6 (>= 5.2), python3, python3-numpy")
    else()
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()
endif()

include(CPack)
