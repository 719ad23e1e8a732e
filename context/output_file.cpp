// SPDX-License-Identifier: BSD-3-Clause
// Whole-file outputs (see the header). POSIX only: no Windows program of the
// build writes one.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lsum::context {

namespace {

// The signals that end a run from outside, then those whose default ends
// it without a word (kAlsoFrom on: taken over only where nobody handles
// them); the temporary's name lives in a fixed buffer, so that the handler
// reads it without allocating.
constexpr int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,
                            SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ};
constexpr size_t kAlsoFrom = 3;
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
char g_temporary[PATH_MAX];
volatile sig_atomic_t g_armed = 0;
struct sigaction g_previous[kSignalCount];
bool g_replaced[kSignalCount];

// Async-signal-safe: unlink, then the signal again under its default action
// (SA_RESETHAND restored it, SA_NODEFER lets it through), so that the exit
// status still names the signal.
extern "C" void remove_temporary(int signal) {
    if (g_armed) unlink(g_temporary);
    g_armed = 0;
    raise(signal);
}

// A library that ends the process with exit() (Google Benchmark, on a file
// it cannot open) passes by every destructor, but not by this.
extern "C" void remove_at_exit() {
    if (g_armed) unlink(g_temporary);
    g_armed = 0;
}

// Before the temporary is made: a signal between mkstemp and handlers
// installed after it would leave the file.
void install_handlers() {
    static const bool registered = std::atexit(remove_at_exit) == 0;
    (void)registered;
    for (size_t k = 0; k < kSignalCount; ++k) {
        struct sigaction action {};
        action.sa_handler = remove_temporary;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        g_replaced[k] = false;
        // A signal ignored by the caller (nohup's SIGHUP) stays ignored.
        if (sigaction(kSignals[k], nullptr, &g_previous[k]) != 0 ||
            g_previous[k].sa_handler == SIG_IGN ||
            (k >= kAlsoFrom && g_previous[k].sa_handler != SIG_DFL))
            continue;
        g_replaced[k] = sigaction(kSignals[k], &action, nullptr) == 0;
    }
}

void arm(const std::string& temporary) {
    std::memcpy(g_temporary, temporary.c_str(), temporary.size() + 1);
    g_armed = 1;
}

void disarm() {
    g_armed = 0;
    for (size_t k = 0; k < kSignalCount; ++k)
        if (g_replaced[k]) sigaction(kSignals[k], &g_previous[k], nullptr);
}

// The descriptor that /dev/stdout or /dev/stderr (/dev/fd/1, /dev/fd/2) names,
// or -1: links the system makes to what the caller opened, named on purpose,
// unlike a link of the user's. Other numbers may be the MPI runtime's own.
int named_descriptor(const std::string& path) {
    for (const char* out : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"})
        if (path == out) return 1;
    for (const char* err : {"/dev/stderr", "/dev/fd/2", "/proc/self/fd/2"})
        if (path == err) return 2;
    return -1;
}

// The umask, read where Linux says it: setting it to read it back would give
// a file that another thread (an MPI runtime's) makes meanwhile mode 0666.
mode_t current_umask() {
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

const char* kind_refused(mode_t mode) {
    if (S_ISLNK(mode))
        return "is a symbolic link, which is neither followed nor replaced; name the file itself";
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISSOCK(mode)) return "is a socket";
    if (S_ISBLK(mode)) return "is a block device";
    if (!S_ISREG(mode) && !S_ISCHR(mode) && !S_ISFIFO(mode)) return "is not a file";
    return nullptr;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

int OutputFile::fail(int status, const std::string& why) const {
    std::fprintf(stderr, "%s: %s %s: %s\n", program_.c_str(), option_.c_str(), path_.c_str(),
                 why.c_str());
    return status;
}

int OutputFile::cannot_write(int error) const {
    return fail(1, std::string("cannot write: ") + std::strerror(error));
}

int OutputFile::open(const std::string& program, const std::string& option,
                     const std::string& path) {
    program_ = program;
    option_ = option;
    path_ = path;
    if (path.empty()) return fail(2, "names no file");
    if (const int descriptor = named_descriptor(path); descriptor >= 0)
        return open_descriptor(descriptor);
    struct stat existing {};
    if (lstat(path.c_str(), &existing) != 0) {
        if (errno != ENOENT) return cannot_write(errno);
        return open_temporary();
    }
    if (const char* why = kind_refused(existing.st_mode)) return fail(2, why);
    if (!S_ISREG(existing.st_mode)) return open_in_place(existing.st_dev, existing.st_ino);
    // A file its owner made read-only is not replaced behind its back.
    if (access(path.c_str(), W_OK) != 0) return cannot_write(errno);
    return open_temporary();
}

int OutputFile::open_temporary() {
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // Hidden, and not ending in the target's suffix: a collector that reads
    // *.prom from the folder never reads half a file.
    // At most 200 bytes of the name: one near the system's 255 would leave
    // no room for the temporary's own characters.
    std::string temporary = folder + "." + name.substr(0, 200) + ".XXXXXX";
    if (temporary.size() >= PATH_MAX) return fail(1, "cannot write: the name is too long");
    install_handlers();
    fd_ = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        disarm();
        return cannot_write(error);
    }
    temporary_ = temporary;
    arm(temporary_);
    // mkstemp makes it 0600; the output gets what a new file would get.
    if (fchmod(fd_, 0666 & ~current_umask()) != 0) {
        const int error = errno;
        discard();
        return cannot_write(error);
    }
    return -1;
}

int OutputFile::open_in_place(unsigned long device, unsigned long inode) {
    // No O_CREAT and no O_TRUNC: what opens must be the node just seen, and
    // O_NOFOLLOW keeps a link put there since from being followed.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) return cannot_write(errno);
    struct stat opened {};
    if (fstat(fd_, &opened) != 0 || opened.st_dev != device || opened.st_ino != inode) {
        discard();
        return fail(1, "cannot write: it changed while it was opened");
    }
    return -1;
}

int OutputFile::open_descriptor(int descriptor) {
    // Through a copy of the descriptor itself: opened again by name, a file
    // that standard output was redirected to would be written from its start.
    struct stat target {};
    if (fstat(descriptor, &target) != 0) return cannot_write(errno);
    if (S_ISDIR(target.st_mode)) return fail(2, "is a folder");
    fd_ = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) return cannot_write(errno);
    return -1;
}

bool OutputFile::write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            cannot_write(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int OutputFile::commit() {
    if (fd_ < 0) return fail(1, "cannot write: not open");
    if (in_place()) {
        const int closed = close(fd_);
        fd_ = -1;
        if (closed != 0 && errno != EINTR) return cannot_write(errno);
        return 0;
    }
    // A rename before the data reach the disk can leave an empty file after
    // a crash, in place of the old one.
    if (fsync(fd_) != 0 || close(fd_) != 0) {
        const int error = errno;
        fd_ = -1;
        discard();
        return cannot_write(error);
    }
    fd_ = -1;
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        discard();
        return cannot_write(error);
    }
    disarm();
    temporary_.clear();
    return 0;
}

void OutputFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (temporary_.empty()) return;
    unlink(temporary_.c_str());
    disarm();
    temporary_.clear();
}

}  // namespace lsum::context
