// SPDX-License-Identifier: BSD-3-Clause
// A caller of the library that does what makes a careless exit unsafe: it
// runs teams of changing sizes, checks every sum, prints its verdict and
// returns from main while threads that a run released may still be ending.
// tools/exit_stress.sh runs it many times; it must neither hang nor crash.
//   largesum_exit_caller                 teams 1, 2, ..., 16, then 2
//   largesum_exit_caller TEAM...         those teams, in order
//   largesum_exit_caller --seed S|random 2 to 8 teams of 1 to 2x the CPUs,
//                                        drawn from S (printed, to replay)
// Before those, --callers N runs the teams from N threads of the caller at
// once, and --nested from inside each thread of a caller's team of two.
// Prints "teams A,B,...: ok" (or the first wrong sum) and exits 0 (1 when a
// sum is wrong, 2 on bad arguments).
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "largesum.h"

namespace {

constexpr int64_t kTerms = 100000;

// SplitMix64: the same draws from a seed under every compiler and library.
uint64_t next(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

std::vector<int> drawn(uint64_t seed) {
    const uint64_t most = 2 * static_cast<uint64_t>(omp_get_num_procs());
    uint64_t state = seed;
    std::vector<int> teams(2 + next(state) % 7);
    for (int& team : teams) team = static_cast<int>(1 + next(state) % most);
    return teams;
}

bool parse_count(const char* text, uint64_t& value) {
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return *text >= '0' && *text <= '9' && end != text && *end == '\0';
}

int usage() {
    std::fprintf(
        stderr, "usage: largesum_exit_caller [--callers N] [--nested] [TEAM...|--seed S|random]\n");
    return 2;
}

// The first team whose sum is off, or 0.
int run_teams(const std::vector<int>& teams, double one, double* wrong) {
    for (const int team : teams) {
        double sum = 0.0;
        largesum(team, kTerms, &sum);
        // Each team folds its blocks in its own order, tens of units in the
        // last place apart; a lost or doubled block is 10^-5 and more.
        if (!(std::fabs(sum - one) <= 1e-12)) {
            *wrong = sum;
            return team;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> teams;
    uint64_t callers = 1;
    bool nested = false;
    for (; argc > 1; --argc, ++argv) {
        if (argc > 2 && std::strcmp(argv[1], "--callers") == 0) {
            if (!parse_count(argv[2], callers) || callers < 1 || callers > 64) return usage();
            --argc, ++argv;
        } else if (std::strcmp(argv[1], "--nested") == 0) {
            nested = true;
        } else {
            break;
        }
    }
    if (argc == 3 && std::strcmp(argv[1], "--seed") == 0) {
        uint64_t seed = 0;
        if (std::strcmp(argv[2], "random") == 0) {
            seed =
                static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        } else if (!parse_count(argv[2], seed)) {
            return usage();
        }
        std::printf("seed %" PRIu64 "\n", seed);
        teams = drawn(seed);
    } else if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            uint64_t team = 0;
            if (!parse_count(argv[i], team) || team < 1 || team > 4096) return usage();
            teams.push_back(static_cast<int>(team));
        }
    } else {
        for (int threads = 1; threads <= 16; ++threads) teams.push_back(threads);
        teams.push_back(2);
    }
    std::string list;
    for (const int team : teams) list += (list.empty() ? "" : ",") + std::to_string(team);
    std::fflush(stdout);

    double one = 0.0;
    largesum(1, kTerms, &one);
    std::atomic<int> bad_team{0};
    double bad_sum = 0.0;
    const auto caller = [&] {
        double wrong = 0.0;
        if (const int team = run_teams(teams, one, &wrong);
            team != 0 && bad_team.exchange(team) == 0)
            bad_sum = wrong;
    };
    const auto each_caller = [&] {
        if (!nested) return caller();
        omp_set_max_active_levels(2);
#pragma omp parallel num_threads(2)
        caller();
    };
    std::vector<std::thread> others;
    for (uint64_t c = 1; c < callers; ++c) others.emplace_back(each_caller);
    each_caller();
    for (std::thread& t : others) t.join();
    if (const int team = bad_team.load(); team != 0) {
        std::printf("teams %s: %d threads summed %.17g, one thread %.17g\n", list.c_str(), team,
                    bad_sum, one);
        return 1;
    }
    std::printf("teams %s: ok\n", list.c_str());
    return 0;
}
