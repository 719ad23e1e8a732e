# SPDX-License-Identifier: BSD-3-Clause
# The kept libraries of the front ends and their records (never of the
# library itself): nlohmann-json and CLI11, header-only, and hwloc where the
# build has it.

# nlohmann-json and CLI11 hold no code for a target: a cross build that finds
# no copy under its root takes the build machine's headers, copied alone into
# the build folder, because adding the host's /usr/include would put the
# host's C library before the target's.
function(largesum_header_only package target header)
    find_package(${package} CONFIG QUIET)
    if(TARGET ${target})
        return()
    endif()
    if(CMAKE_CROSSCOMPILING)
        find_path(LARGESUM_HOST_${package} ${header} NO_CMAKE_FIND_ROOT_PATH
            PATHS /usr/include NO_DEFAULT_PATH)
        if(LARGESUM_HOST_${package})
            string(REGEX MATCH "^[^/]+" folder ${header})
            set(staged ${PROJECT_BINARY_DIR}/deps/include)
            file(COPY ${LARGESUM_HOST_${package}}/${folder} DESTINATION ${staged})
            add_library(${target} INTERFACE IMPORTED)
            set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${staged})
            return()
        endif()
    endif()
    message(FATAL_ERROR "${package} not found (Debian: ${ARGN}); the front ends need it")
endfunction()

largesum_header_only(nlohmann_json nlohmann_json::nlohmann_json nlohmann/json.hpp nlohmann-json3-dev)
largesum_header_only(CLI11 CLI11::CLI11 CLI/CLI.hpp libcli11-dev)

# hwloc: the machine's topology and the CPUs a process may use. A cross build
# would find the build machine's library through pkg-config: it goes without,
# and its records say null where hwloc would have answered.
set(LARGESUM_HWLOC_DEFAULT ON)
if(CMAKE_CROSSCOMPILING)
    set(LARGESUM_HWLOC_DEFAULT OFF)
endif()
option(LARGESUM_HWLOC "Describe the machine's topology with hwloc in the records" ${LARGESUM_HWLOC_DEFAULT})
if(LARGESUM_HWLOC)
    find_package(PkgConfig)
    if(PkgConfig_FOUND)
        pkg_check_modules(LARGESUM_HWLOC_PC IMPORTED_TARGET hwloc>=2)
    endif()
    if(NOT TARGET PkgConfig::LARGESUM_HWLOC_PC)
        message(STATUS "hwloc not found (Debian: libhwloc-dev): records say null for the topology")
    endif()
endif()
