# Sourced by the other scripts: makes sure the Debian packages that a build
# needs are there, installing the missing ones when running as root.
# Usage: largesum_require PACKAGE...
largesum_require() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    ((${#missing[@]} == 0)) && return 0
    if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
        echo "installing missing Debian packages: ${missing[*]}"
        apt-get update -q >/dev/null &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null &&
            return 0
        echo "error: could not install ${missing[*]}" >&2
        return 1
    fi
    echo "error: missing Debian packages: ${missing[*]}; install them with: sudo apt-get install ${missing[*]}" >&2
    return 1
}

# The compiler, build tools and libraries of the native builds, and Open MPI
# for the MPI front end.
LARGESUM_NATIVE_PACKAGES=(cmake ninja-build g++ clang libomp-dev libgtest-dev libbenchmark-dev python3-matplotlib
    libopenmpi-dev openmpi-bin)

# The Windows cross build: MinGW-w64 GCC with libgomp, Wine to run its tests,
# and the GoogleTest sources to build for it.
LARGESUM_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 googletest)
