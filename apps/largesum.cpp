// Console benchmark: the fixed run of largesum on one thread over 10^8 terms.
// It reads nothing and always exits with 0.
#include "largesum.h"

#include <csignal>
#include <cstdio>

int main() {
#ifdef SIGPIPE
    // A reader that went away must not turn the run into a death by signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    double sum = 0.0;
    const double seconds = largesum(1, 100000000, &sum);
    std::printf("Result: %f\nTime: %f\n", sum, seconds);
    return 0;
}
