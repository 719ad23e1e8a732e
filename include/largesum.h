/* largesum: a timed OpenMP `+` reduction over 1/1^2 + 1/2^2 + ... + 1/n^2.
 *
 * The sum is the same to the last bit on every CPU, kernel and compiler for a
 * given thread count and term count: each thread adds its block in a fixed
 * order (see README), and only the OpenMP runtime's folding of the per-thread
 * partial sums may differ between runtimes. */
#ifndef LARGESUM_H
#define LARGESUM_H

#include <stdint.h>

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

/* Sets the OpenMP thread count to `threads` (the setting stays in force for
 * later parallel regions of the calling thread), sums the first `terms` terms
 * in one parallel region, writes the sum to `*sum` and returns the region's
 * wall-clock seconds. A term count below 1 sums nothing and stores 0.0.
 * `sum` must point to writable storage. */
LARGESUM_API double largesum(int32_t threads, int64_t terms, double *sum);

/* Kernels, widest first. Every kernel gives the same bits. */
LARGESUM_API int largesum_kernel_count(void);
/* Name of kernel `index`, or NULL when `index` is out of range. */
LARGESUM_API const char *largesum_kernel_name(int index);
/* 1 when this CPU and operating system can run kernel `index`, else 0. */
LARGESUM_API int largesum_kernel_supported(int index);
/* Name of the kernel that largesum() runs now. */
LARGESUM_API const char *largesum_kernel(void);
/* Makes largesum() run the kernel called `name`; NULL restores the automatic
 * choice (the widest supported kernel). Returns 1 on success, 0 when the name
 * is unknown or the kernel cannot run here; the choice is then unchanged. */
LARGESUM_API int largesum_set_kernel(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* LARGESUM_H */
