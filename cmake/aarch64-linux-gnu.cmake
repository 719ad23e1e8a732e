# SPDX-License-Identifier: BSD-3-Clause
# Cross build for 64-bit ARM Linux with Debian's GCC cross compiler (package
# g++-aarch64-linux-gnu), tested under QEMU's user-mode emulator (qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(LARGESUM_AARCH64_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${LARGESUM_AARCH64_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${LARGESUM_AARCH64_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${LARGESUM_AARCH64_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and tools run under QEMU with the target's C library and OpenMP
# runtime. QEMU reads the CPU model from QEMU_CPU: "max" (every feature, SVE
# with 512-bit vectors) unless a test sets another, such as
# max,sve-default-vector-length=16 or max,sve=off.
find_program(LARGESUM_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${LARGESUM_QEMU_AARCH64} -L /usr/${LARGESUM_AARCH64_PREFIX})
