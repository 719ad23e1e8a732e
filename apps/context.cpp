// The context of a run, read from the build and the OpenMP runtime.
#include "context.h"

#include <omp.h>

#include <cstdio>
#include <cstdlib>

#include "largesum.h"

#if defined(__has_include)
#if __has_include(<dlfcn.h>)
#include <dlfcn.h>
#define LARGESUM_HAVE_DLADDR 1
#endif
#if __has_include(<unistd.h>) && !defined(_WIN32)
#include <unistd.h>
#define LARGESUM_HAVE_GETHOSTNAME 1
#endif
#endif

namespace lsum_apps {

namespace {

// Looks up which loaded object holds the address of omp_get_wtime, so the record names the runtime
// in use by its path. The fixed text is the answer when that lookup yields no name or the platform
// has no dladdr.
std::string openmp_runtime() {
#ifdef LARGESUM_HAVE_DLADDR
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&omp_get_wtime), &info) != 0 && info.dli_fname != nullptr)
        return info.dli_fname;
#endif
    return "linked statically";
}

// Clang is tested before GCC because it usually defines __GNUC__ as well and would otherwise be
// recorded as gcc.
std::string compiler() {
#if defined(__clang__)
    // Clang's version macro can end in a space, which the loop strips.
    std::string version = "clang " __clang_version__;
    while (!version.empty() && version.back() == ' ') version.pop_back();
    return version;
#elif defined(__GNUC__)
    return "gcc " __VERSION__;
#elif defined(_MSC_VER)
    return "msvc " + std::to_string(_MSC_VER);
#else
    return "unknown";
#endif
}

std::string architecture() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#else
    return "other";
#endif
}

std::string host() {
#ifdef LARGESUM_HAVE_GETHOSTNAME
    // The zeroed buffer and the length one short of it keep the last byte zero, so a truncated
    // host name still ends in a terminator.
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
#endif
    const char* windows = std::getenv("COMPUTERNAME");
    return windows != nullptr ? windows : "unknown";
}

std::string proc_bind() {
    switch (omp_get_proc_bind()) {
        case omp_proc_bind_false:
            return "false";
        case omp_proc_bind_true:
            return "true";
        case omp_proc_bind_close:
            return "close";
        case omp_proc_bind_spread:
            return "spread";
        default:
            return "primary";  // named master before OpenMP 5.1
    }
}

// An unset variable reads "(unset)", while one set to nothing gives empty text, so the two stay
// distinct.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "(unset)";
}

}  // namespace

// omp_proc_bind is the policy the runtime reports; OMP_PROC_BIND is the raw request from the
// environment, kept beside it for comparison.
std::vector<std::pair<std::string, std::string>> context() {
    char tick[32];
    std::snprintf(tick, sizeof tick, "%g", omp_get_wtick());
    return {
        {"host", host()},
        {"architecture", architecture()},
        {"largesum_kernel", largesum_kernel()},
        {"compiler", compiler()},
        {"openmp_runtime", openmp_runtime()},
        {"openmp_version", std::to_string(_OPENMP)},
        {"omp_wtick_s", tick},
        {"omp_num_procs", std::to_string(omp_get_num_procs())},
        {"omp_proc_bind", proc_bind()},
        {"omp_num_places", std::to_string(omp_get_num_places())},
        {"OMP_PROC_BIND", environment("OMP_PROC_BIND")},
        {"OMP_PLACES", environment("OMP_PLACES")},
    };
}

// Bytes from 0x80 up pass through unchanged, so UTF-8 text survives. The cast to unsigned char
// stops them, negative where char is signed, from being taken for control characters.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string context_json_members() {
    std::string members;
    for (const auto& [key, value] : context()) {
        if (!members.empty()) members += ", ";
        members += json_string(key) + ": " + json_string(value);
    }
    return members;
}

}  // namespace lsum_apps
