# shellcheck shell=bash
# SPDX-License-Identifier: BSD-3-Clause
# Sourced by the other scripts: the Debian packages that each preset needs,
# and the functions that install the missing ones when running as root.
# Usage: largesum_packages PRESET       the preset's packages, one a line
#        largesum_require_presets PRESET...
#        largesum_require [--no-install-recommends] PACKAGE...

# The presets' packages. A test of each preset (deps_truth) holds its list to
# what its configure and build really read, by dpkg -S; the lists share rows
# so that a row changes in one place.
largesum_packages() {
    # What a native build of the console program and the library reads: the
    # compiler, the build tools, the front ends' kept libraries, and git for
    # the commit that the records name.
    local program=(cmake ninja-build g++ nlohmann-json3-dev libcli11-dev libhwloc-dev pkgconf git)
    # The tests of every native build: GoogleTest, the sweep's Google
    # Benchmark, the records' schema, Open MPI for the MPI front end, and what
    # makes and checks the packages' manual pages.
    local native=("${program[@]}" libgtest-dev libbenchmark-dev python3-jsonschema libopenmpi-dev openmpi-bin
        help2man lintian)
    # A cross build copies the front ends' headers from the build machine and
    # builds GoogleTest from Debian's sources for its target; it has no MPI.
    local cross=(cmake ninja-build nlohmann-json3-dev libcli11-dev googletest python3-jsonschema git)
    case $1 in
    program) printf '%s\n' "${program[@]}" ;;
    # The Python tools' tests, house checks and charts, the sweep's
    # comparison tool, QEMU for the x86 CPUs this machine may lack,
    # mmdebstrap for the run in a fresh Debian root, and the node exporter
    # that serves the screen's gauges.
    release) printf '%s\n' "${native[@]}" python3-matplotlib python3-scipy python3-hypothesis python3-pytest \
        mypy shellcheck libbenchmark-tools qemu-user mmdebstrap prometheus-node-exporter ;;
    debug | asan) printf '%s\n' "${native[@]}" ;;
    # Clang with the LLVM OpenMP runtime; CMake also finds LLVM's archiver;
    # libFuzzer's runtime for the command lines' fuzz target.
    clang) printf '%s\n' "${native[@]}" clang libomp-dev llvm-14 libclang-rt-14-dev ;;
    # MPICH beside Open MPI, and a Slurm cluster of one machine to run both
    # under (Slurm's PMIx plugin loads libpmix); SciPy for the node survey's
    # rank test, which its two-node survey on that cluster takes.
    openmpi | mpich) printf '%s\n' "${native[@]}" "${LARGESUM_CLUSTER_PACKAGES[@]}" python3-scipy ;;
    # MinGW-w64 GCC with libgomp, and Wine to run its tests.
    mingw | mingw-debug) printf '%s\n' "${cross[@]}" g++-mingw-w64-x86-64-posix wine64 ;;
    # GCC for arm64 with libgomp, and QEMU's user-mode emulator to run its tests.
    aarch64) printf '%s\n' "${cross[@]}" g++-aarch64-linux-gnu qemu-user help2man lintian ;;
    # GCC 12's offload compilers for NVIDIA and AMD with libgomp's plugins.
    offload-gcc) printf '%s\n' "${program[@]}" libgtest-dev python3-jsonschema \
        gcc-12-offload-nvptx gcc-12-offload-amdgcn libgomp-plugin-nvptx1 libgomp-plugin-amdgcn1 ;;
    # Clang's offload runtime comes with libomp-dev; its driver runs
    # clang-offload-bundler, which clang-tools-14 holds, and links AMD's
    # device code with lld.
    offload-clang) printf '%s\n' "${program[@]}" libgtest-dev python3-jsonschema clang libomp-dev llvm-14 clang-tools-14 lld-14 ;;
    *)
        echo "error: no preset named $1" >&2
        return 2
        ;;
    esac
}

# Installed without their recommendations, which add some thirty packages
# that nothing here uses.
LARGESUM_CLUSTER_PACKAGES=(mpich libmpich-dev libpmix-dev slurmctld slurmd slurm-client munge iproute2)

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

# Every package that building and testing the given presets needs, installed
# when missing; an unknown preset is refused before anything is installed.
largesum_require_presets() {
    local preset pkg list cluster=" ${LARGESUM_CLUSTER_PACKAGES[*]} " packages=() plain=() bare=()
    for preset in "$@"; do
        list=$(largesum_packages "$preset") || return 2
        mapfile -t -O ${#packages[@]} packages <<<"$list"
    done
    for pkg in $(printf '%s\n' "${packages[@]}" | sort -u); do
        if [[ $cluster == *" $pkg "* ]]; then bare+=("$pkg"); else plain+=("$pkg"); fi
    done
    largesum_require "${plain[@]}" || return 1
    ((${#bare[@]} == 0)) || largesum_require --no-install-recommends "${bare[@]}"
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

# Run as a program: one preset's packages.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
    case ${1:-} in
    -h | --help)
        sed -n '3,/^#        largesum_require /s/^# \{0,1\}//p' "$0"
        echo "As a program: tools/deps.sh PRESET   prints the preset's packages"
        exit 0 ;;
    "" | -*) echo "deps.sh: name a preset (see --help)" >&2; exit 2 ;;
    *) largesum_packages "$1"; exit ;;
    esac
fi
