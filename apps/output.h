// SPDX-License-Identifier: BSD-3-Clause
// How a front end ends: what it printed must have reached standard output.
// A full disk or a closed stream is a failure with one line on standard
// error; a reader that went away early (EPIPE) took what it wanted.
#ifndef LARGESUM_APPS_OUTPUT_H
#define LARGESUM_APPS_OUTPUT_H

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace lsum_apps {

// Called first, before anything is printed: a reader that went away must
// show as an error of a write, not end the program by signal.
inline void keep_output_errors() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Whole buffering: every write happens in finish_output's flush, where
    // its error can still be read (Windows' C runtime writes a pipe at once).
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

// The exit status for a program that printed everything it meant to: 0 when
// it all reached standard output (or its reader left early), 1 with a
// message naming the program and the cause otherwise.
inline int finish_output(const char* program) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout)) return 0;
    if (error == EPIPE) return 0;
#ifdef _WIN32
    // Windows' C runtime marks the stream failed without saying why when a
    // pipe's reader has gone; a write to a pipe fails for no other reason.
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE) return 0;
#endif
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program,
                 error != 0 ? std::strerror(error) : "write error");
    return 1;
}

}  // namespace lsum_apps

#endif  // LARGESUM_APPS_OUTPUT_H
