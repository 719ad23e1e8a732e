# SPDX-License-Identifier: BSD-3-Clause
# OpenMP target offload for largesum_offload alone: which devices its code is
# compiled for, and the flags. FindOpenMP knows none of them, and links the
# runtime without -fopenmp, which drops GCC's offload tables and Clang's
# device images: the program takes these at its compile and at its link.
#
#   GCC 12 (Debian gcc-12-offload-nvptx, gcc-12-offload-amdgcn): NVIDIA PTX
#   and AMD GCN; without a device the region runs on the host.
#   Clang 14 (libomp-14-dev): the x86_64 host offload device, which runs the
#   region through the whole offload path; NVIDIA where CUDA is installed,
#   AMD (no ROCm needed to build).
set(LARGESUM_OFFLOAD_NVPTX_ARCH sm_80 CACHE STRING
    "NVIDIA architecture (today's ptxas refuses GCC's default sm_35)")
set(LARGESUM_OFFLOAD_GCN_ARCH "" CACHE STRING "AMD architecture (default: gfx906 for GCC 12, gfx90a for Clang)")
set(LARGESUM_CUDA_PATH /usr/local/cuda CACHE PATH "CUDA for Clang's NVIDIA offload")

set(LARGESUM_OFFLOAD_FLAGS "")
set(LARGESUM_OFFLOAD_DEVICES "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(gcn ${LARGESUM_OFFLOAD_GCN_ARCH})
    if(NOT gcn)
        set(gcn gfx906)  # GCC 12: fiji, gfx900, gfx906; gfx908 fails to link against Debian's libgomp
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -v ERROR_VARIABLE gcc_config OUTPUT_QUIET)
    foreach(device nvptx-none amdgcn-amdhsa)
        if(NOT gcc_config MATCHES "OFFLOAD_TARGET_NAMES=[^ \n]*${device}")
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} offloads to no ${device} (Debian: gcc-12-offload-nvptx gcc-12-offload-amdgcn)")
        endif()
    endforeach()
    list(APPEND LARGESUM_OFFLOAD_FLAGS -fopenmp
        -foffload=nvptx-none -foffload-options=nvptx-none=-misa=${LARGESUM_OFFLOAD_NVPTX_ARCH}
        -foffload=amdgcn-amdhsa -foffload-options=amdgcn-amdhsa=-march=${gcn})
    set(LARGESUM_OFFLOAD_DEVICES "nvptx:${LARGESUM_OFFLOAD_NVPTX_ARCH}" "amdgcn:${gcn}")
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(gcn ${LARGESUM_OFFLOAD_GCN_ARCH})
    if(NOT gcn)
        set(gcn gfx90a)
    endif()
    set(targets x86_64-pc-linux-gnu)
    set(arch_flags "")
    set(LARGESUM_OFFLOAD_DEVICES host-x86_64)
    if(EXISTS ${LARGESUM_CUDA_PATH}/nvvm/libdevice)
        list(APPEND targets nvptx64-nvidia-cuda)
        list(APPEND arch_flags -Xopenmp-target=nvptx64-nvidia-cuda -march=${LARGESUM_OFFLOAD_NVPTX_ARCH}
            --cuda-path=${LARGESUM_CUDA_PATH} -Wno-unknown-cuda-version)
        list(APPEND LARGESUM_OFFLOAD_DEVICES "nvptx:${LARGESUM_OFFLOAD_NVPTX_ARCH}")
    else()
        message(STATUS "largesum_offload: no CUDA at ${LARGESUM_CUDA_PATH} (LARGESUM_CUDA_PATH): no NVIDIA device code")
    endif()
    list(APPEND targets amdgcn-amd-amdhsa)
    list(APPEND arch_flags -Xopenmp-target=amdgcn-amd-amdhsa -march=${gcn})
    list(APPEND LARGESUM_OFFLOAD_DEVICES "amdgcn:${gcn}")
    list(JOIN targets "," targets)
    list(APPEND LARGESUM_OFFLOAD_FLAGS -fopenmp -fopenmp-targets=${targets} ${arch_flags})
else()
    message(FATAL_ERROR "largesum_offload is built with GCC or Clang, not ${CMAKE_CXX_COMPILER_ID}")
endif()
message(STATUS "largesum_offload: device code for ${LARGESUM_OFFLOAD_DEVICES}")

# `target`'s device code: `source` is compiled for the devices, and the link
# embeds the images. GCC's images need a link without PIE (text relocations).
function(largesum_offload_target target source)
    set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS ${LARGESUM_OFFLOAD_FLAGS})
    target_link_options(${target} PRIVATE ${LARGESUM_OFFLOAD_FLAGS})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_link_options(${target} PRIVATE -no-pie)
    endif()
endfunction()
