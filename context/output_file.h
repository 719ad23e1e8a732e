// SPDX-License-Identifier: BSD-3-Clause
// A whole-file output of a program (the screen's gauges, the MPI report, the
// sweep's rows), written one way for all. A regular file, or a name that does
// not exist yet, gets a temporary beside it (mkstemp: never a planted link),
// renamed over it once written whole, with the mode a new file would get. A
// character device or a FIFO (/dev/null) is written in place, and so is a
// descriptor named as /dev/stdout or /dev/stderr. Any other
// symbolic link, a folder, a socket or a block device is refused before any
// work. SIGINT, SIGTERM, SIGHUP (and SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
// SIGXCPU, SIGXFSZ where unhandled) while the temporary exists removes it and
// ends the program by that signal: the old file stays, or the whole new one.
#ifndef LARGESUM_CONTEXT_OUTPUT_FILE_H
#define LARGESUM_CONTEXT_OUTPUT_FILE_H

#include <string>

namespace lsum::context {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // -1 once `path` can be written; otherwise the exit status after one line
    // "program: option PATH: why" on standard error: 2 for a target refused
    // by its kind, 1 for one the system does not let it write. At most one
    // OutputFile of a process is open at a time.
    int open(const std::string& program, const std::string& option, const std::string& path);

    // What to write: the descriptor, or the name to open for writing (the
    // temporary, or the device itself) for a writer that opens by name.
    int fd() const { return fd_; }
    const std::string& write_path() const { return temporary_.empty() ? path_ : temporary_; }
    bool in_place() const { return temporary_.empty(); }

    // All of `text` through fd(); false, with the line, when it cannot.
    bool write(const std::string& text);
    // Flushed to the disk and renamed over the target (or closed, in place):
    // 0, or 1 with one line naming the user's path.
    int commit();
    // The temporary removed, the target left as it was.
    void discard();

private:
    int fail(int status, const std::string& why) const;
    // 1, after one line of why the system refused the write (an errno).
    int cannot_write(int error) const;
    int open_temporary();
    int open_in_place(unsigned long device, unsigned long inode);
    int open_descriptor(int descriptor);
    std::string program_, option_, path_, temporary_;
    int fd_ = -1;
};

}  // namespace lsum::context

#endif  // LARGESUM_CONTEXT_OUTPUT_FILE_H
