// SPDX-License-Identifier: BSD-3-Clause
// The context of a run, read from the build and the OpenMP runtime.
#include "context.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define LARGESUM_HAVE_CPUID 1
#elif defined(_M_X64)
#include <intrin.h>
#define LARGESUM_HAVE_CPUID 1
#endif

#if defined(_WIN32)
#include <stdlib.h>  // _environ
#define LARGESUM_ENVIRON _environ
#else
// POSIX leaves it to the program to declare environ, so no header can be relied on for it.
extern char** environ;
#define LARGESUM_ENVIRON environ
#endif

namespace lsum_apps {

namespace {

std::string openmp_runtime() {
#ifdef LARGESUM_HAVE_DLADDR
    Dl_info info{};
    // The address of one OpenMP function is looked up among the loaded objects, and the path of
    // the object that holds it is the answer.
    if (dladdr(reinterpret_cast<void*>(&omp_get_wtime), &info) != 0 && info.dli_fname != nullptr)
        return info.dli_fname;
#endif
    return "linked statically";
}

std::string compiler() {
#if defined(__clang__)
    // Clang also defines __GNUC__, so it has to be tested before GCC. Its version string can end
    // in a space, which the loop below removes.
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
    // The array starts zeroed and gethostname is told of one byte less, so the last byte stays
    // zero and ends the string even when a long name is cut off.
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
#endif
    // Reached where gethostname was not compiled in, failed or gave an empty name.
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

std::string environment(const char* name) {
    // A variable that is set but empty gives an empty string, which keeps it distinct from one
    // that is not set.
    const char* value = std::getenv(name);
    return value != nullptr ? value : "(unset)";
}

// The processor's own name for itself: the CPUID brand string on x86-64,
// /proc/cpuinfo's "model name" elsewhere where it has one.
std::string cpu_model() {
    std::string model;
#ifdef LARGESUM_HAVE_CPUID
    // Three leaves of four 4-byte registers each make the 48 characters of the brand string. The
    // zeros matter: if a leaf is not supported the loop stops, and what was not filled in reads as
    // the end of the text.
    unsigned int regs[12] = {};
    for (unsigned int leaf = 0; leaf < 3; ++leaf) {
#if defined(_M_X64) && !defined(__GNUC__)
        int r[4];
        __cpuid(r, static_cast<int>(0x80000002u + leaf));
        std::memcpy(&regs[leaf * 4], r, sizeof r);
#else
        if (__get_cpuid(0x80000002u + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1],
                        &regs[leaf * 4 + 2], &regs[leaf * 4 + 3]) == 0)
            break;
#endif
    }
    // One byte longer than the registers, so a brand that uses all 48 characters is still
    // terminated.
    char brand[sizeof regs + 1] = {};
    std::memcpy(brand, regs, sizeof regs);
    model = brand;
#else
    std::ifstream info("/proc/cpuinfo");
    // Each logical CPU has its own "model name" line; the loop ends at the first that gives a
    // value.
    for (std::string line; model.empty() && std::getline(info, line);)
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos)
            model = line.substr(line.find(':') + 1);
#endif
    // The brand string may be padded with spaces, and the /proc/cpuinfo value follows its colon
    // with one. Text with nothing but spaces counts as unknown.
    const size_t first = model.find_first_not_of(' ');
    if (first == std::string::npos) return "unknown";
    model = model.substr(first);
    while (!model.empty() && model.back() == ' ') model.pop_back();
    return model;
}

// The settings that move a reduction's time, as set in the environment: the
// OpenMP ones and GCC's and LLVM's runtimes' own (spin counts, block times).
std::vector<ContextEntry> runtime_settings() {
    std::vector<ContextEntry> settings;
    for (char** entry = LARGESUM_ENVIRON; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The split is at the first '=', so a value that holds one itself stays whole: "OMP_X=a=b"
        // gives the value "a=b".
        const size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = text.substr(0, eq);
        // context() adds these two itself, set or not; taking them here too would repeat a key in
        // the JSON object.
        if (name == "OMP_PROC_BIND" || name == "OMP_PLACES") continue;  // always listed
        // rfind with position 0 matches only at the start of the name. GOMP_ and LIBOMP_ names
        // therefore do not also match OMP_, and no setting is added twice.
        for (const char* prefix : {"OMP_", "GOMP_", "KMP_", "LIBOMP_"})
            if (name.rfind(prefix, 0) == 0) settings.push_back({name, text.substr(eq + 1)});
    }
    // The environment has no order of its own; sorting makes the output of two runs comparable.
    std::sort(settings.begin(), settings.end(),
              [](const ContextEntry& a, const ContextEntry& b) { return a.key < b.key; });
    return settings;
}

}  // namespace

std::vector<ContextEntry> context() {
    char tick[32];
    std::snprintf(tick, sizeof tick, "%g", omp_get_wtick());
    std::vector<ContextEntry> entries = {
        {"host", host()},
        {"architecture", architecture()},
        {"cpu_model", cpu_model()},
        {"largesum_kernel", largesum_kernel()},
        {"largesum_fma_eighths", std::to_string(largesum_kernel_fma_eighths()), true},
        {"compiler", compiler()},
        {"openmp_runtime", openmp_runtime()},
        {"openmp_version", std::to_string(_OPENMP), true},
        {"omp_wtick_s", tick, true},
        {"omp_num_procs", std::to_string(omp_get_num_procs()), true},
        {"omp_proc_bind", proc_bind()},
        {"omp_num_places", std::to_string(omp_get_num_places()), true},
        {"OMP_PROC_BIND", environment("OMP_PROC_BIND")},
        {"OMP_PLACES", environment("OMP_PLACES")},
    };
    for (ContextEntry& setting : runtime_settings()) entries.push_back(std::move(setting));
    return entries;
}

// The length of the well-formed UTF-8 sequence at `s` (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0.
static size_t utf8_sequence(const unsigned char* s, size_t left) {
    // Reads a byte before looking at `left`, so the caller must have at least one left.
    const unsigned char c = s[0];
    size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    // 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF are continuation bytes, so
    // neither may lead.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // E0 A0 80 is U+0800, the first character that needs three bytes; ED 9F BF is U+D7FF, the
        // last before the surrogates.
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        // F0 90 80 80 is U+10000, the first that needs four bytes; F4 8F BF BF is U+10FFFF, the
        // last there is.
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off at the end of the text is refused without
    // reading past it.
    if (left < n || s[1] < low || s[1] > high) return 0;
    for (size_t i = 2; i < n; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    return n;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = bytes[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t n = utf8_sequence(bytes + i, text.size() - i); n > 0) {
            out.append(text, i, n);
            i += n;
        } else {
            // Only one byte is skipped, so a good character after a broken sequence survives: E2
            // 82 41 gives two replacements and then "A".
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

std::string context_json_members() {
    std::string members;
    for (const ContextEntry& entry : context()) {
        if (!members.empty()) members += ", ";
        // A value marked as a number is written as it stands, so its text must already be a valid
        // JSON number.
        members +=
            json_string(entry.key) + ": " + (entry.number ? entry.value : json_string(entry.value));
    }
    return members;
}

}  // namespace lsum_apps
