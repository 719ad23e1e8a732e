// SPDX-License-Identifier: BSD-3-Clause
// The sum over MPI ranks: rank r takes the static block r of 1..N, its OpenMP
// team splits that block with largesum_range(), and MPI_Reduce folds the
// per-rank sums to rank 0, which reports.
//
//   mpiexec -n R largesum_mpi [--terms N] [--threads T] [--repeat K] [--json]
//
// Every rank parses the same command line and so reaches the same verdict: a
// bad one ends every rank with status 2 and no rank waits for another.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "context.h"
#include "largesum.h"
#include "output.h"

namespace {

// A macro, like LARGESUM_MAX_THREADS, so that the usage text shows the bound
// that the parser applies.
#define LARGESUM_MPI_MAX_REPEAT 1000000
#define LARGESUM_TEXT(x) #x
#define LARGESUM_NUMBER_TEXT(x) LARGESUM_TEXT(x)

const char kUsage[] =
    "Usage: mpiexec -n R largesum_mpi [--terms N] [--threads T] [--repeat K] [--json]\n"
    "                                 [--output FILE]\n"
    "Sums 1/1^2 + ... + 1/N^2 over R MPI ranks, each an OpenMP team of T threads.\n"
    "  --terms N    terms in all, 0 to 9223372036854775807 (default 100000000)\n"
    "  --threads T  OpenMP threads per rank, 1 to "
    LARGESUM_NUMBER_TEXT(LARGESUM_MAX_THREADS) " (default 1)\n"
    "  --repeat K   timed runs, 1 to "
    LARGESUM_NUMBER_TEXT(LARGESUM_MPI_MAX_REPEAT) " (default 1); the first includes\n"
    "               the runtimes' start-up and is reported apart from the rest\n"
    "  --json       one JSON object instead of the text report\n"
    "  --output F   rank 0 writes the report to the file F itself, and fails (status 1)\n"
    "               when it cannot; a launcher that forwards standard output drops\n"
    "               that error\n"
    "  --help       this text\n"
    "The first two lines are those of the console program: \"Result: \" and \"Time: \".\n"
    "Bad input: a message on standard error and exit status 2.\n";

struct Options {
    int64_t terms = 100000000;
    int32_t threads = 1;
    int32_t repeat = 1;
    bool json = false;
    bool help = false;
    std::string output;  // empty: standard output
};

// A whole number from `min` to `max` in plain decimal digits; anything else
// (a sign, blanks, a fraction, too many digits) is refused with a reason.
bool parse_count(const std::string& option, const char* text, int64_t min, int64_t max,
                 int64_t* out, std::string* error) {
    const auto all_digits = [](const char* s) {
        return *s != '\0' && std::strspn(s, "0123456789") == std::strlen(s);
    };
    if (text[0] == '-' && all_digits(text + 1)) {
        *error = option + ": " + text + " is negative";
        return false;
    }
    if (!all_digits(text)) {
        *error = option + ": '" + text + "' is not a whole number";
        return false;
    }
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (errno == ERANGE || value < min || value > max) {
        *error = option + ": " + text + " is out of range (" + std::to_string(min) + " to " +
                 std::to_string(max) + ")";
        return false;
    }
    *out = value;
    return true;
}

// Accepts "--name value" and "--name=value".
bool parse(int argc, char** argv, Options* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inline_value = false;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            inline_value = true;
        }
        const bool takes_value =
            arg == "--terms" || arg == "--threads" || arg == "--repeat" || arg == "--output";
        if (!takes_value) {
            if (arg != "--json" && arg != "--help" && arg != "-h") {
                *error = std::string("unknown option '") + argv[i] + "'";
                return false;
            }
            if (inline_value) {
                *error = arg + " takes no value";
                return false;
            }
            if (arg == "--json")
                o->json = true;
            else
                o->help = true;
            continue;
        }
        if (!inline_value) {
            if (i + 1 == argc) {
                *error = arg + ": missing value";
                return false;
            }
            value = argv[++i];
        }
        int64_t n = 0;
        if (arg == "--output") {
            if (value.empty()) {
                *error = "--output: empty file name";
                return false;
            }
            o->output = value;
        } else if (arg == "--terms") {
            if (!parse_count(arg, value.c_str(), 0, INT64_MAX, &n, error)) return false;
            o->terms = n;
        } else if (arg == "--threads") {
            if (!parse_count(arg, value.c_str(), 1, LARGESUM_MAX_THREADS, &n, error)) return false;
            o->threads = static_cast<int32_t>(n);
        } else {
            if (!parse_count(arg, value.c_str(), 1, LARGESUM_MPI_MAX_REPEAT, &n, error))
                return false;
            o->repeat = static_cast<int32_t>(n);
        }
    }
    return true;
}

// How many tasks the launcher says it started, and which of its variables
// says so: Open MPI's mpirun, a PMI launcher (hydra, srun --mpi=pmi2), then
// a Slurm step. Tasks 0 when none says.
struct Launch {
    long tasks = 0;
    const char* variable = "";
};

Launch announced_launch() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "SLURM_STEP_NUM_TASKS"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0' ||
            std::strspn(value, "0123456789") != std::strlen(value))
            continue;
        return {std::strtol(value, nullptr, 10), name};
    }
    return {};
}

// One timed run, as rank 0 reports it.
struct Run {
    double sum = 0.0;
    double seconds = 0.0;  // barrier exit to the reduced sum on rank 0
    double slowest = 0.0;  // the slowest and fastest rank's own region
    double fastest = 0.0;
    double reduce = 0.0;  // an MPI_Reduce that all ranks enter together
};

Run timed_run(const Options& o, int64_t first, int64_t count) {
    Run run;
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    double part = 0.0;
    const double region = largesum_range(o.threads, first, count, &part);
    MPI_Reduce(&part, &run.sum, 1, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    run.seconds = MPI_Wtime() - start;

    // Outside the timed interval: the spread of the ranks' regions, and the
    // reduction's own cost, which the timed one hides behind the slowest rank.
    MPI_Reduce(&region, &run.slowest, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    MPI_Reduce(&region, &run.fastest, 1, MPI_DOUBLE, MPI_MIN, 0, MPI_COMM_WORLD);
    double ignored = 0.0;
    MPI_Barrier(MPI_COMM_WORLD);
    const double reduce_start = MPI_Wtime();
    MPI_Reduce(&part, &ignored, 1, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    run.reduce = MPI_Wtime() - reduce_start;
    return run;
}

void print_json_run(const Run& r) {
    std::printf(
        "{\"sum\": %.17g, \"seconds\": %.9g, \"slowest_rank_seconds\": %.9g, "
        "\"fastest_rank_seconds\": %.9g, \"reduce_seconds\": %.9g}",
        r.sum, r.seconds, r.slowest, r.fastest, r.reduce);
}

// The MPI library in one line. Open MPI says it all in its first line; MPICH
// gives its version, ABI and device a line each, among long configure lines.
std::string mpi_library() {
    char text[MPI_MAX_LIBRARY_VERSION_STRING] = "";
    int length = 0;
    MPI_Get_library_version(text, &length);
    std::istringstream lines(text);
    std::string library;
    for (std::string line; std::getline(lines, line);) {
        if (!library.empty() && line.rfind("MPICH ABI:", 0) != 0 &&
            line.rfind("MPICH Device:", 0) != 0)
            continue;
        std::replace(line.begin(), line.end(), '\t', ' ');
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        library += (library.empty() ? "" : "; ") + line;
    }
    return library;
}

// Each rank's processor name, in rank order, on rank 0 (empty elsewhere).
std::vector<std::string> rank_hosts(int rank, int ranks) {
    char name[MPI_MAX_PROCESSOR_NAME + 1] = {};
    int length = 0;
    MPI_Get_processor_name(name, &length);
    std::vector<char> all(rank == 0 ? static_cast<size_t>(ranks) * sizeof name : 1);
    MPI_Gather(name, sizeof name, MPI_CHAR, all.data(), sizeof name, MPI_CHAR, 0, MPI_COMM_WORLD);
    std::vector<std::string> hosts;
    if (rank == 0)
        for (int r = 0; r < ranks; ++r) hosts.emplace_back(&all[r * sizeof name]);
    return hosts;
}

void report_json(const Options& o, int ranks, const std::vector<std::string>& hosts,
                 const std::vector<Run>& runs) {
    int version = 0, subversion = 0;
    MPI_Get_version(&version, &subversion);
    std::printf("{\"program\": \"largesum_mpi\", \"ranks\": %d, \"threads\": %" PRId32
                ", \"terms\": %" PRId64 ", \"mpi_library\": %s, \"mpi_version\": \"%d.%d\", %s, ",
                ranks, o.threads, o.terms, lsum_apps::json_string(mpi_library()).c_str(), version,
                subversion, lsum_apps::context_json_members().c_str());
    std::printf("\"hosts\": [");
    for (size_t r = 0; r < hosts.size(); ++r)
        std::printf("%s%s", r ? ", " : "", lsum_apps::json_string(hosts[r]).c_str());
    std::printf("], \"sum\": %.17g,\n \"first\": ", runs[0].sum);
    print_json_run(runs[0]);
    std::printf(",\n \"repeats\": [");
    for (size_t k = 1; k < runs.size(); ++k) {
        std::printf(k == 1 ? "\n  " : ",\n  ");
        print_json_run(runs[k]);
    }
    std::printf("]}\n");
}

void report_text(const Options& o, int ranks, const std::vector<Run>& runs) {
    const Run& first = runs[0];
    std::printf("Result: %f\nTime: %f\n", first.sum, first.seconds);
    std::printf("Ranks: %d\nThreads per rank: %" PRId32 "\n", ranks, o.threads);
    std::printf("Slowest rank: %f\nFastest rank: %f\nReduction: %.3f us\n", first.slowest,
                first.fastest, first.reduce * 1e6);
    if (runs.size() > 1) {
        std::vector<double> later;
        for (size_t k = 1; k < runs.size(); ++k) later.push_back(runs[k].seconds);
        std::sort(later.begin(), later.end());
        const size_t n = later.size();
        const double median = n % 2 ? later[n / 2] : (later[n / 2 - 1] + later[n / 2]) / 2;
        std::printf("Later runs: %zu, Time min %f median %f max %f\n", n, later.front(), median,
                    later.back());
    }
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    lsum_apps::keep_output_errors();
    int rank = 0, ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);

    Options o;
    std::string error;
    if (!parse(argc, argv, &o, &error)) {
        if (rank == 0) std::fprintf(stderr, "largesum_mpi: %s (see --help)\n", error.c_str());
        MPI_Finalize();
        return 2;
    }
    if (o.help) {
        const int status =
            rank == 0 ? (std::fputs(kUsage, stdout), lsum_apps::finish_output("largesum_mpi")) : 0;
        MPI_Finalize();
        return status;
    }

    // The report's file is opened before the runs, so that a path that cannot
    // be written costs no run; every rank learns whether it could.
    int opened = 1;
    if (rank == 0 && !o.output.empty()) {
        if (std::freopen(o.output.c_str(), "w", stdout) == nullptr) {
            std::fprintf(stderr, "largesum_mpi: cannot write %s: %s\n", o.output.c_str(),
                         std::strerror(errno));
            opened = 0;
        } else {
            lsum_apps::keep_output_errors();
        }
    }
    MPI_Bcast(&opened, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (!opened) {
        MPI_Finalize();
        return 1;
    }

    if (ranks == 1) {
        const Launch launch = announced_launch();
        if (launch.tasks > 1) {
            std::fprintf(
                stderr,
                "largesum_mpi: the launcher started %ld tasks (%s=%ld) but MPI sees each as "
                "a job of one rank: the launch does not match the MPI library (%s); "
                "under Slurm use srun --mpi=pmix for Open MPI, srun --mpi=pmi2 for "
                "MPICH\n",
                launch.tasks, launch.variable, launch.tasks, mpi_library().c_str());
            MPI_Finalize();
            return 2;
        }
    }

    // More threads than a rank may use share its processors, and the run
    // measures the sharing: the trap of a launcher that binds a rank to one core.
    const int procs = omp_get_num_procs();
    int fewest_procs = procs;
    MPI_Reduce(&procs, &fewest_procs, 1, MPI_INT, MPI_MIN, 0, MPI_COMM_WORLD);
    if (rank == 0 && o.threads > fewest_procs)
        std::fprintf(stderr,
                     "largesum_mpi: warning: %" PRId32
                     " threads per rank, but a rank may use only %d processor(s), which its "
                     "threads share; give each rank %" PRId32
                     " cores (mpiexec --map-by slot:PE=%" PRId32
                     " --bind-to core, srun --cpus-per-task=%" PRId32 ")\n",
                     o.threads, fewest_procs, o.threads, o.threads, o.threads);

    int64_t first = 1;
    const int64_t count = largesum_block(o.terms, ranks, rank, &first);
    std::vector<Run> runs;
    for (int32_t k = 0; k < o.repeat; ++k) runs.push_back(timed_run(o, first, count));
    const std::vector<std::string> hosts = rank_hosts(rank, ranks);
    int status = 0;
    if (rank == 0) {
        if (o.json)
            report_json(o, ranks, hosts, runs);
        else
            report_text(o, ranks, runs);
        status = lsum_apps::finish_output("largesum_mpi",
                                          o.output.empty() ? "standard output" : o.output.c_str());
    }
    // Every rank leaves together. Without this, MPICH over UCX's TCP transport
    // hung in MPI_Finalize in about one launch in seven under hydra: one rank
    // still closing its link to a peer that already waited in PMI's barrier.
    MPI_Barrier(MPI_COMM_WORLD);
    MPI_Finalize();
    return status;
}
