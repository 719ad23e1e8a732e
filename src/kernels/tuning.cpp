// SPDX-License-Identifier: BSD-3-Clause
// The tuning file (see the header). A few lines of text that the library
// checks in full at every start, so that a file of another machine, CPU,
// microcode or version is never taken for this one's:
//
//   largesum-tuning 1
//   library 0.15.0
//   cpu AuthenticAMD 25 1 1
//   microcode 0xa0011d1
//   share avx2_fma 2
#include "tuning.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <variant>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cpu/cpu.h"
#include "largesum.h"
#include "share.h"
#include "shares.h"

namespace lsum {

namespace {

constexpr const char* kFormat = "largesum-tuning 1";
// Far more than a file of every kernel needs: a larger one is not ours.
constexpr size_t kMaxBytes = 4096;
// The model's choice over this many measurements, the most frequent kept: a
// single one can be moved by a busy host (on Zen 3, 3 processes of 12 beside
// other tests chose another share), the most frequent of 63 is not.
constexpr int kTuningRounds = 63;

std::string number_text(const CpuNumber& n) {
    if (const uint32_t* number = std::get_if<uint32_t>(&n)) return std::to_string(*number);
    if (const std::string* text = std::get_if<std::string>(&n)) return text->empty() ? "-" : *text;
    return "-";
}

// One word: what the system reports, spaces made underscores, or "-".
std::string word(std::string text) {
    if (text.empty()) return "-";
    for (char& c : text)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
    return text;
}

// The lines that name this machine, library and CPU, as the file has them.
std::string identity_lines() {
    const CpuIdentity& cpu = cpu_identity();
    return std::string("library ") + LARGESUM_VERSION + "\ncpu " + word(cpu.vendor.value_or("")) +
           " " + word(number_text(cpu.family)) + " " + word(number_text(cpu.model)) + " " +
           word(number_text(cpu.stepping)) + "\nmicrocode " + word(cpuinfo("microcode")) + "\n";
}

// The file's text, or why it cannot be read: a missing default file is no
// fault (`missing` says so), any other failure is.
std::string read_file(const std::string& path, std::string* text, bool* missing) {
#ifdef _WIN32
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *missing = errno == ENOENT;
        return std::strerror(errno);
    }
#else
    // Not blocking on a FIFO, nor reading a device without end.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT;
        return std::strerror(errno);
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return "not a regular file";
    }
    FILE* f = fdopen(fd, "rb");
    if (f == nullptr) {
        close(fd);
        return std::strerror(errno);
    }
#endif
    char buffer[kMaxBytes + 1];
    const size_t got = std::fread(buffer, 1, sizeof buffer, f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return "cannot read it";
    if (got > kMaxBytes) return "larger than " + std::to_string(kMaxBytes) + " bytes";
    text->assign(buffer, got);
    return "";
}

// A share line's kernel: one with shares, of this build and this CPU.
std::string share_line(const std::string& line, int eighths[]) {
    std::istringstream in(line);
    std::string key, name, value, rest;
    in >> key >> name >> value;
    if (key != "share" || value.size() != 1 || value[0] < '0' || value[0] > '8' || (in >> rest) ||
        line != key + " " + name + " " + value)
        return "'" + line.substr(0, 60) + "' is not a line 'share KERNEL 0-8'";
    const Kernel* k = find_kernel(name.c_str());
    if (k == nullptr || k->shares == nullptr || !supported(*k))
        return name.substr(0, 40) + " is no FMA kernel that this CPU runs";
    int count = 0;
    const int index = static_cast<int>(k - kernel_table(&count));
    if (eighths[index] >= 0) return name + " is given twice";
    eighths[index] = value[0] - '0';
    return "";
}

std::mutex warned;

void warn(const std::string& path, const std::string& why) {
    std::lock_guard<std::mutex> lock(warned);
    std::fprintf(stderr, "largesum: the tuning file %s is ignored: %s\n", path.c_str(),
                 why.c_str());
}

struct Tuned {
    int eighths[kMaxKernels];
};

Tuned read_tuning() {
    Tuned tuned{};
    for (int& e : tuned.eighths) e = -1;
    const char* named = std::getenv("LARGESUM_TUNING");
    const std::string path = tuning_path();
    if (path.empty()) return tuned;
    std::string text;
    bool missing = false;
    std::string why = read_file(path, &text, &missing);
    // No file at the default path is a machine not tuned; one named is asked for.
    if (missing && (named == nullptr || *named == '\0')) return tuned;
    if (why.empty()) why = parse_tuning(text, tuned.eighths);
    if (!why.empty()) {
        warn(path, why);
        for (int& e : tuned.eighths) e = -1;
    }
    return tuned;
}

// The share the model gives most often over kTuningRounds measurements;
// the smallest of equally frequent ones.
int most_frequent_share(const Kernel& k) {
    int votes[kShareGroup + 1] = {};
    const int anchor = measured_share(k.name);
    for (int round = 0; round < kTuningRounds; ++round) ++votes[model_share(k.floors, anchor)];
    int best = 0;
    for (int s = 1; s <= kShareGroup; ++s)
        if (votes[s] > votes[best]) best = s;
    return best;
}

}  // namespace

std::string tuning_path() {
    const char* named = std::getenv("LARGESUM_TUNING");
    if (named != nullptr && *named != '\0') return std::strcmp(named, "none") == 0 ? "" : named;
#ifdef LARGESUM_TUNING_FILE
    return LARGESUM_TUNING_FILE;
#else
    return "";
#endif
}

std::string parse_tuning(const std::string& text, int eighths[]) {
    int count = 0;
    kernel_table(&count);
    for (int i = 0; i < count; ++i) eighths[i] = -1;
    if (text.empty() || text.back() != '\n') return "truncated: its last line is not whole";
    // Printable ASCII lines alone: a NUL would end a name early for find_kernel().
    for (const char c : text)
        if ((c < ' ' || c > '~') && c != '\n') return "it holds a byte that is not printable text";
    const std::string head = std::string(kFormat) + "\n";
    if (text.compare(0, head.size(), head) != 0)
        return "not a tuning file (" + std::string(kFormat) + ")";
    // Another library version, CPU or microcode measured other code or
    // another core: its shares say nothing of this one's.
    const std::string identity = identity_lines();
    if (text.compare(head.size(), identity.size(), identity) != 0) {
        std::istringstream theirs(text.substr(head.size())), ours(identity);
        std::string a, b;
        bool more = true;
        while (std::getline(ours, b) && (more = static_cast<bool>(std::getline(theirs, a))) &&
               a == b) {
        }
        if (!more) return "truncated: it ends before '" + b + "'";
        return "made for '" + a.substr(0, 80) + "', this is '" + b + "'";
    }
    std::istringstream lines(text.substr(head.size() + identity.size()));
    std::string line;
    int shares = 0;
    while (std::getline(lines, line)) {
        if (const std::string why = share_line(line, eighths); !why.empty()) return why;
        ++shares;
    }
    return shares > 0 ? "" : "it gives no share";
}

int tuned_share(const char* kernel) {
    static const Tuned tuned = read_tuning();
    const Kernel* k = find_kernel(kernel);
    if (k == nullptr) return -1;
    int count = 0;
    return tuned.eighths[k - kernel_table(&count)];
}

std::string tuning_text() {
    if (!rounds_to_nearest()) return "";
    std::string text = std::string(kFormat) + "\n" + identity_lines();
    int count = 0;
    const Kernel* table = kernel_table(&count);
    for (int i = 0; i < count; ++i)
        if (table[i].shares != nullptr && supported(table[i]))
            text += std::string("share ") + table[i].name + " " +
                    std::to_string(most_frequent_share(table[i])) + "\n";
    return text;
}

}  // namespace lsum

extern "C" {

const char* largesum_tuning_file(void) {
    static const std::string path = lsum::tuning_path();
    return path.c_str();
}

int64_t largesum_tune(char* text, int64_t capacity) {
    const std::string made = lsum::tuning_text();
    if (made.empty()) return -1;
    const int64_t length = static_cast<int64_t>(made.size());
    if (text != nullptr && capacity > length) std::memcpy(text, made.c_str(), made.size() + 1);
    return length;
}

}  // extern "C"
