// SPDX-License-Identifier: BSD-3-Clause
/* largesum: a timed OpenMP `+` reduction over 1/1^2 + 1/2^2 + ... + 1/n^2.
 *
 * The sum is the same to the last bit on every CPU, kernel and compiler for a
 * given thread count and term count: each thread adds its block in a fixed
 * order (see README), and only the OpenMP runtime's folding of the per-thread
 * partial sums may differ between runtimes. */
#ifndef LARGESUM_H
#define LARGESUM_H

#include <stdint.h>

#include "largesum_version.h"

#if defined(LARGESUM_SHARED) && (defined(_WIN32) || defined(__CYGWIN__))
#ifdef LARGESUM_BUILDING
#define LARGESUM_API __declspec(dllexport)
#else
#define LARGESUM_API __declspec(dllimport)
#endif
#elif defined(LARGESUM_SHARED) && defined(__GNUC__)
#define LARGESUM_API __attribute__((visibility("default")))
#else
#define LARGESUM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The largest OpenMP team that largesum() and largesum_range() request; a
 * larger thread count is lowered to it, since a runtime that cannot start the
 * threads ends the process. Twice the 8192 logical CPUs that Linux supports at
 * most on x86-64, so any real machine can still be oversubscribed several
 * times, and within the 32768 process IDs that Linux allows by default. */
#define LARGESUM_MAX_THREADS 16384

/* Sets the OpenMP thread count to `threads` (the setting stays in force for
 * later parallel regions of the calling thread), sums the first `terms` terms
 * in one parallel region, writes the sum to `*sum` and returns the region's
 * wall-clock seconds. A term count below 1 sums nothing and stores 0.0.
 * Exactly largesum_range(threads, 1, terms, sum). */
LARGESUM_API double largesum(int32_t threads, int64_t terms, double *sum);

/* Sums term(first) .. term(first + count - 1) in one parallel region, the
 * range split among the team as largesum() splits 1..terms, and returns the
 * region's seconds.
 * - `threads` above LARGESUM_MAX_THREADS sets LARGESUM_MAX_THREADS; below 1 it
 *   goes to the OpenMP runtime unchanged (GCC's and LLVM's run one thread).
 * - A count below 1 sums nothing: the region still runs and 0.0 is stored.
 * - A range that starts below 1 or whose last index would pass INT64_MAX is
 *   refused: nothing runs, the thread setting is unchanged, a quiet NaN is
 *   stored and the return value is -1.0.
 * - `sum` may be NULL: the region runs and is timed, and nothing is stored. */
LARGESUM_API double largesum_range(int32_t threads, int64_t first, int64_t count, double *sum);

/* The static schedule that splits the work: part `part` (0-based) of 1..terms
 * cut into `parts` contiguous blocks in order, the first terms % parts of them
 * one index longer than the rest. Returns the block's length and stores its
 * first index in `*first` (when not NULL); 0, with first index 1, for
 * terms < 1, parts < 1 or a part outside 0..parts-1. A front end that spreads
 * the range over processes (MPI ranks) cuts it with this. */
LARGESUM_API int64_t largesum_block(int64_t terms, int32_t parts, int32_t part, int64_t *first);

/* Kernels, in the order of the automatic choice. Every kernel gives the
 * same bits. The _fma kernels compute part of the reciprocals with FMA steps
 * that round as the division does under round-to-nearest; under another
 * rounding mode they divide throughout, and the automatic choice is the
 * first division kernel. */
LARGESUM_API int largesum_kernel_count(void);
/* Name of kernel `index`, or NULL when `index` is out of range. */
LARGESUM_API const char *largesum_kernel_name(int index);
/* 1 when this CPU and operating system can run kernel `index`, else 0. */
LARGESUM_API int largesum_kernel_supported(int index);
/* Name of the kernel that largesum() runs now. */
LARGESUM_API const char *largesum_kernel(void);
/* How many of every eight vectors the kernel that largesum() runs now sends
 * to the FMA units rather than the divider: 0 for the division kernels; for
 * the _fma kernels the share, 0 to 8, that the caller set, or else the one
 * chosen at its first use in this process, before any clock starts (the sums
 * are the same whatever the share). */
LARGESUM_API int largesum_kernel_fma_eighths(void);
/* Where that share came from: "caller" (largesum_set_fma_eighths() or the
 * environment variable LARGESUM_FMA_EIGHTHS), "tuning" (this machine's
 * tuning file, see largesum_tune()), "table" (measured over long runs on
 * this CPU family), "model" (from the kernel's floors, measured in this
 * process in a few milliseconds: on a busy machine two processes may differ),
 * "timing" (the kernel's shares timed in this process, on request), or
 * "none" for a kernel without shares. */
LARGESUM_API const char *largesum_kernel_fma_source(void);
/* Fixes the share of every _fma kernel at `eighths`, 0 to 8; -1 restores the
 * automatic choice. Returns 1, or 0 for any other value, which changes
 * nothing. Before the first call the environment variable
 * LARGESUM_FMA_EIGHTHS holds the setting: a share from 0 to 8, or "model" or
 * "timing", which choose it so even on a CPU family that the table knows;
 * the library takes an empty or any other value for the automatic choice
 * (the front ends refuse a value that is neither empty nor one of these). */
LARGESUM_API int largesum_set_fma_eighths(int eighths);
/* Measures this machine's share for every _fma kernel that its CPU runs, at
 * length (the model of the kernel's floors 63 times, the most frequent share
 * kept: a second or two), and writes the text of a tuning file, with a
 * closing NUL, to `text` when `capacity` bytes hold it. Returns the text's
 * length without the NUL, or -1 under a rounding mode other than to nearest,
 * where nothing can be measured. Saved at largesum_tuning_file(), it gives
 * every later process that share (before the table's), so that on a CPU no
 * table knows, load cannot make two processes choose differently. A file of
 * another CPU, microcode or library version, or one unreadable or malformed,
 * is ignored with one line on standard error. */
LARGESUM_API int64_t largesum_tune(char *text, int64_t capacity);
/* The tuning file that this process reads: the environment variable
 * LARGESUM_TUNING where it is set ("none": no file), else the build's
 * default (LARGESUM_TUNING_FILE, under the install's state folder); "" for
 * none. */
LARGESUM_API const char *largesum_tuning_file(void);
/* The version of the library linked, as "MAJOR.MINOR.PATCH": LARGESUM_VERSION
 * of the build that made it, which a program built against another header
 * can hold against its own. */
LARGESUM_API const char *largesum_version(void);

/* Where the threads of the calling thread's last largesum() or
 * largesum_range() region ran: for thread t (0-based) of that team, the
 * logical CPU it was on as it began its block in start_cpus[t] and as it
 * finished it in end_cpus[t], or -1 where the system does not say. Writes at
 * most `capacity` entries to each array (either may be NULL) and returns the
 * team's size: 0 before the calling thread's first region, and 0 after a
 * refused range, which runs no region. Each calling thread has its own. */
LARGESUM_API int32_t largesum_placement(int32_t *start_cpus, int32_t *end_cpus, int32_t capacity);

/* Makes largesum() run the kernel called `name`; NULL restores the automatic
 * choice (the first supported kernel). Returns 1 on success, 0 when the name
 * is unknown or the kernel cannot run here; the choice is then unchanged. */
LARGESUM_API int largesum_set_kernel(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* LARGESUM_H */
