// SPDX-License-Identifier: BSD-3-Clause
// How a front end ends: what it printed must have reached standard output.
// A full disk or a closed stream is a failure with one line on standard
// error; a reader that went away early (EPIPE) took what it wanted.
#ifndef LARGESUM_CONTEXT_OUTPUT_H
#define LARGESUM_CONTEXT_OUTPUT_H

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#endif

namespace lsum::context {

// A reader that went away must show as an error of a write, not end the
// program by signal.
inline void ignore_lost_reader() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

// Called first, before anything is printed.
inline void keep_output_errors() {
    ignore_lost_reader();
    // Whole buffering: every write happens in a flush of the program's own,
    // where its error can still be read (Windows' C runtime writes a pipe at
    // once).
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

// The errno of the first flush that failed, which finish_output reports.
inline int& failed_flush_errno() {
    static int error = 0;
    return error;
}

// Writes what is printed so far: after each finished run, so that a run
// interrupted later (Ctrl-C, a scheduler's time limit) keeps the finished
// ones, whole. False once a write has failed: the rest would be lost too.
inline bool flush_now() {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    if (failed_flush_errno() == 0) failed_flush_errno() = errno;
    return false;
}

// Whether standard output is a pipe or socket whose reader has gone. A write
// that failed before the final flush (a program that flushes line by line)
// has lost its errno by then, but the descriptor still says so.
inline bool reader_gone() {
#ifdef _WIN32
    // Windows' C runtime marks the stream failed without saying why when a
    // pipe's reader has gone; a write to a pipe fails for no other reason.
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
#else
    pollfd out{1, 0, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
#endif
}

// Why an earlier write failed, where the descriptor tells: it is closed.
inline int closed_output_errno() {
#ifndef _WIN32
    if (fcntl(1, F_GETFD) == -1 && errno == EBADF) return EBADF;
#endif
    return 0;
}

// The exit status for a program that printed everything it meant to: 0 when
// it all reached standard output (or its reader left early), 1 with a
// message naming the program and the cause otherwise. `where` names what
// standard output was opened on, for a program that reopened it on a file.
inline int finish_output(const char* program, const char* where = "standard output") {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    int error = failed_flush_errno() != 0 ? failed_flush_errno() : errno;
    if (flushed && !std::ferror(stdout)) return 0;
    if (error == EPIPE || reader_gone()) return 0;
    if (error == 0) error = closed_output_errno();
    std::fprintf(stderr, "%s: cannot write to %s: %s\n", program, where,
                 error != 0 ? std::strerror(error) : "write error");
    return 1;
}

}  // namespace lsum::context

#endif  // LARGESUM_CONTEXT_OUTPUT_H
