# SPDX-License-Identifier: BSD-3-Clause
# Sourced by the other scripts: makes sure the Debian packages that a build
# needs are there, installing the missing ones when running as root.
# Usage: largesum_require [--no-install-recommends] PACKAGE...
largesum_require() {
    local missing=() pkg options=()
    if [[ ${1:-} == --no-install-recommends ]]; then
        options+=("$1")
        shift
    fi
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    ((${#missing[@]} == 0)) && return 0
    if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
        echo "installing missing Debian packages: ${missing[*]}"
        apt-get update -q >/dev/null &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${options[@]}" "${missing[@]}" >/dev/null &&
            return 0
        echo "error: could not install ${missing[*]}" >&2
        return 1
    fi
    echo "error: missing Debian packages: ${missing[*]}; install them with: sudo apt-get install ${missing[*]}" >&2
    return 1
}

# The compiler, build tools and libraries of the native builds, Open MPI for
# the MPI front end, and what makes and checks the packages' manual pages.
LARGESUM_NATIVE_PACKAGES=(cmake ninja-build g++ clang libomp-dev libgtest-dev libbenchmark-dev python3-matplotlib python3-scipy python3-hypothesis libbenchmark-tools
    nlohmann-json3-dev libcli11-dev libhwloc-dev pkgconf python3-jsonschema
    libopenmpi-dev openmpi-bin help2man lintian)

# The Windows cross build: MinGW-w64 GCC with libgomp, Wine to run its tests,
# and the GoogleTest sources to build for it.
LARGESUM_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 googletest)

# The AArch64 cross build: GCC for arm64 with libgomp, QEMU's user-mode
# emulator to run its tests, and the GoogleTest sources to build for it.
LARGESUM_ARM64_PACKAGES=(g++-aarch64-linux-gnu qemu-user googletest)

# The MPI presets: MPICH beside Open MPI, and a Slurm cluster of one machine
# to run both under (Slurm's PMIx plugin loads libpmix). Their
# recommendations add some thirty packages that nothing here uses.
LARGESUM_CLUSTER_PACKAGES=(mpich libmpich-dev libpmix-dev slurmctld slurmd slurm-client munge iproute2)

# The offload presets: GCC 12's offload compilers for NVIDIA and AMD with
# libgomp's plugins; Clang's offload runtime comes with libomp-dev.
LARGESUM_OFFLOAD_PACKAGES=(gcc-12-offload-nvptx gcc-12-offload-amdgcn libgomp-plugin-nvptx1 libgomp-plugin-amdgcn1)

# Every package that building the given presets needs, installed when missing.
# Usage: largesum_require_presets PRESET...
largesum_require_presets() {
    local packages=("${LARGESUM_NATIVE_PACKAGES[@]}")
    [[ " $*" == *" mingw"* ]] && packages+=("${LARGESUM_WINDOWS_PACKAGES[@]}")
    [[ " $* " == *" aarch64 "* ]] && packages+=("${LARGESUM_ARM64_PACKAGES[@]}")
    [[ " $* " == *" offload-gcc "* ]] && packages+=("${LARGESUM_OFFLOAD_PACKAGES[@]}")
    largesum_require "${packages[@]}" || return 1
    if [[ " $* " == *" openmpi "* || " $* " == *" mpich "* ]]; then
        largesum_require --no-install-recommends "${LARGESUM_CLUSTER_PACKAGES[@]}"
    fi
}

# Google Benchmark for the AArch64 build: Debian's arm64 packages, unpacked
# into build/deps/arm64 rather than installed, which would tie the host's C
# library to the arm64 one. Without it the AArch64 build has no sweep.
LARGESUM_ARM64_ROOT=build/deps/arm64
largesum_arm64_benchmark() {
    [[ -f $LARGESUM_ARM64_ROOT/usr/lib/aarch64-linux-gnu/cmake/benchmark/benchmarkConfig.cmake ]] && return 0
    if [[ $(id -u) != 0 ]] || ! command -v apt-get >/dev/null; then
        echo "note: no Google Benchmark for arm64 (run as root to fetch it): the AArch64 sweep is not built"
        return 0
    fi
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        dpkg --add-architecture arm64 && apt-get update -q >/dev/null || return 1
    fi
    local tmp
    tmp=$(mktemp -d) && chmod 755 "$tmp" || return 1
    (cd "$tmp" && apt-get download -q libbenchmark-dev:arm64 libbenchmark1debian:arm64 >/dev/null 2>&1) || {
        echo "error: could not fetch Debian's arm64 Google Benchmark packages" >&2
        rm -rf "$tmp"
        return 1
    }
    mkdir -p "$LARGESUM_ARM64_ROOT"
    for deb in "$tmp"/*.deb; do dpkg -x "$deb" "$LARGESUM_ARM64_ROOT"; done
    rm -rf "$tmp"
}
