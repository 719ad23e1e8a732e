# SPDX-License-Identifier: BSD-3-Clause
# Per-target and per-source compiler flags, for GCC and Clang and for MSVC and
# clang-cl, which take the MSVC spelling.

if(MSVC)
    set(LARGESUM_FLAGS_AVX2 /arch:AVX2)
    set(LARGESUM_FLAGS_AVX2_FMA /arch:AVX2)
    set(LARGESUM_FLAGS_AVX512 /arch:AVX512)
    set(LARGESUM_FLAGS_AVX512VL_FMA /arch:AVX512)
else()
    set(LARGESUM_FLAGS_AVX2 -mavx2)
    set(LARGESUM_FLAGS_AVX2_FMA -mavx2 -mfma)
    set(LARGESUM_FLAGS_AVX512 -mavx512f)
    set(LARGESUM_FLAGS_AVX512VL_FMA -mavx2 -mfma -mavx512f -mavx512vl)
    set(LARGESUM_FLAGS_SVE -march=armv8-a+sve)
endif()

# Wider instructions for one kernel file only; the rest of the library stays
# at the baseline so that it runs on every x86-64 or AArch64 CPU.
# MinGW-w64 GCC spills 32- and 64-byte vectors with aligned moves to a stack
# that Win64 aligns to 16 bytes only (GCC bug 54412); binutils 2.38 and newer
# can turn every aligned vector move into an unaligned one.
function(largesum_isa_flags source isa)
    set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS ${LARGESUM_FLAGS_${isa}})
    if(MINGW AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS -Wa,-muse-unaligned-vector-move)
    endif()
endfunction()

# The kernels fix the order of every addition and must not fuse a multiply
# into one; these come after any user flags and take back a -ffast-math.
if(MSVC)
    # Since Visual Studio 2022, /fp:precise no longer contracts.
    set(LARGESUM_STRICT_FP_FLAGS /fp:precise)
else()
    set(LARGESUM_STRICT_FP_FLAGS -fno-fast-math -fno-associative-math -fno-reciprocal-math -ffp-contract=off)
endif()
function(largesum_strict_fp target)
    target_compile_options(${target} PRIVATE ${LARGESUM_STRICT_FP_FLAGS})
endfunction()

# Warnings, and the sanitizers of a sanitizer build.
function(largesum_common_options target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    endif()
    if(LARGESUM_SANITIZE AND NOT MSVC)
        target_compile_options(${target} PRIVATE -fsanitize=${LARGESUM_SANITIZE} -fno-sanitize-recover=all
            -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=${LARGESUM_SANITIZE})
    endif()
endfunction()
