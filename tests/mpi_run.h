// SPDX-License-Identifier: BSD-3-Clause
// Running the MPI program as a user would, through a shell command, and
// reading what it printed: shared by the mpiexec and the Slurm tests.
#ifndef LARGESUM_TESTS_MPI_RUN_H
#define LARGESUM_TESTS_MPI_RUN_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "largesum.h"
#include "test_support.h"

namespace lsum::test {

struct Output {
    int status = -1;
    std::string out, err;
};

inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a shell command with no input and returns its status and output.
inline Output run_shell(const std::string& command) {
    char dir[] = "/tmp/largesum_mpi_test.XXXXXX";
    if (mkdtemp(dir) == nullptr) return {};
    const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
    Output o;
    const int status = std::system((command + " </dev/null >" + out + " 2>" + err).c_str());
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = slurp(out);
    o.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    rmdir(dir);
    return o;
}

// The words as one shell command line, each quoted.
inline std::string command_line(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + quoted(w);
    return line;
}

// The value of a top-level number of the program's record; -1 when it has none.
inline double json_number(const std::string& json, const std::string& key) {
    const nlohmann::json record = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!record.is_object() || !record.contains(key) || !record[key].is_number()) return -1.0;
    return record[key].get<double>();
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

inline bool starts_with(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Whether `sum` is one that MPI's `+` reduction can give of the per-rank sums
// of `terms` split over `ranks` ranks of `threads` threads, each computed here.
inline bool folds_per_rank_sums(double sum, int64_t terms, int ranks, int threads) {
    std::vector<double> parts;
    for (int r = 0; r < ranks; ++r) {
        int64_t first = 0;
        const int64_t count = largesum_block(terms, ranks, r, &first);
        double part = 0.0;
        largesum_range(threads, first, count, &part);
        parts.push_back(part);
    }
    return reductions(parts).count(bits(sum)) == 1;
}

}  // namespace lsum::test

#endif  // LARGESUM_TESTS_MPI_RUN_H
