// SPDX-License-Identifier: BSD-3-Clause
// The sum over MPI ranks: rank r takes the static block r of 1..N, its OpenMP
// team splits that block with largesum_range(), and MPI_Reduce folds the
// per-rank sums to rank 0, which reports.
//
//   mpiexec -n R largesum_mpi [--terms N] [--threads T] [--repeat K] [--json]
//
// Every rank parses the same command line and so reaches the same verdict: a
// bad one ends every rank with status 2 (rank 0 alone says why) and no rank
// waits for another.
#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "largesum.h"
#include "machine.h"
#include "output.h"
#include "output_file.h"
#include "record.h"
#include "record_json.h"
#include "statistics.h"

namespace {

constexpr int32_t kMaxRepeat = 1000000;

const char kFooter[] =
    "Sums 1/1^2 + ... + 1/N^2 over R MPI ranks (mpiexec -n R), each an OpenMP team of T\n"
    "threads. The first run includes the runtimes' start-up and is reported apart from\n"
    "the later ones. The first two lines are those of the console program: \"Result: \"\n"
    "and \"Time: \". --json gives one record instead (docs/records.md), with where each\n"
    "rank's threads ran. With --output, rank 0 writes the report to the file itself and\n"
    "fails (status 1) when it cannot; a launcher that forwards standard output drops\n"
    "that error. The file is replaced only by a whole report: a refused, failed or\n"
    "interrupted run leaves it as it was. A device or FIFO is written in place; a\n"
    "symbolic link, a folder or a socket is refused (status 2). A team smaller than T "
    "(OMP_THREAD_LIMIT, OMP_DYNAMIC) is\n"
    "reported as it ran, with a warning. A rank whose MPI_Finalize has not returned\n"
    "30 s after the report leaves with its status (rank 0 says so). Bad input: one\n"
    "line on standard error and exit status 2.";

// How long MPI_Finalize may take once the report is out; then each rank
// leaves with its own status.
constexpr std::chrono::seconds kFinalizeBound{30};

// MPI_Finalize with a bound. MPICH 4.0 over UCX's TCP transport can hang
// there: a rank still closing a connection whose peer already waits in PMI's
// barrier, where it no longer serves its connections (openucx/ucx#8738;
// MPICH 4.2 drops that barrier). About one four-rank launch in ten over two
// nodes did so, and a job held its nodes until its time limit. The report is
// complete by then, so a rank that is still in MPI_Finalize after the bound
// leaves with its status; the thread that ends it calls no MPI routine.
void finalize_within_bound(int rank, int status) {
    std::mutex mutex;
    std::condition_variable finalized;
    bool done = false;
    std::thread watch([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (finalized.wait_for(lock, kFinalizeBound, [&] { return done; })) return;
        if (rank == 0)
            std::fprintf(stderr,
                         "largesum_mpi: MPI_Finalize did not return in %lld s after the report; "
                         "leaving with status %d (the report is complete; a known hang of MPICH "
                         "4.0 over UCX's TCP transport, openucx/ucx#8738)\n",
                         static_cast<long long>(kFinalizeBound.count()), status);
        std::fflush(nullptr);
        _exit(status);
    });
    MPI_Finalize();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    finalized.notify_one();
    watch.join();
}

struct Options {
    int64_t terms = 100000000;
    int32_t threads = 1;
    int32_t repeat = 1;
    bool json = false;
    std::string output;  // empty: standard output
};

void describe(lsum::context::CommandLine& options, Options& o) {
    options.count("--terms", &o.terms, 0, INT64_MAX, "N",
                  "terms in all, 0 to 9223372036854775807 (default 100000000)");
    options.count("--threads", &o.threads, 1, LARGESUM_MAX_THREADS, "T",
                  "OpenMP threads per rank (default 1)");
    options.count("--repeat", &o.repeat, 1, kMaxRepeat, "K", "timed runs (default 1)");
    options.flag("--json", &o.json, "one JSON record instead of the text report");
    options.text("--output", &o.output, "F", "rank 0 writes the report to the file F",
                 /*non_empty=*/true);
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
    int team = 0;         // the smallest team that ran on any rank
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
    const int team = lsum::context::team_that_ran();
    MPI_Reduce(&team, &run.team, 1, MPI_INT, MPI_MIN, 0, MPI_COMM_WORLD);
    double ignored = 0.0;
    MPI_Barrier(MPI_COMM_WORLD);
    const double reduce_start = MPI_Wtime();
    MPI_Reduce(&part, &ignored, 1, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    run.reduce = MPI_Wtime() - reduce_start;
    return run;
}

lsum::context::Json run_json(const Run& r) {
    return {{"sum", r.sum},
            {"seconds", r.seconds},
            {"slowest_rank_seconds", r.slowest},
            {"fastest_rank_seconds", r.fastest},
            {"reduce_seconds", r.reduce}};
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

// Where each rank ran, in rank order, on rank 0 (empty elsewhere): its
// processor name, the CPUs it may use and those its threads ran on in the
// last timed run.
lsum::context::Json rank_placements(int rank, int ranks) {
    char name[MPI_MAX_PROCESSOR_NAME + 1] = {};
    int length = 0;
    MPI_Get_processor_name(name, &length);
    lsum::context::Json mine = lsum::context::process_placement();
    mine["host"] = name;
    const std::string text = lsum::context::dump(mine);
    const int size = static_cast<int>(text.size());
    std::vector<int> sizes(rank == 0 ? ranks : 1), offsets(rank == 0 ? ranks : 1);
    MPI_Gather(&size, 1, MPI_INT, sizes.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    int total = 0;
    if (rank == 0)
        for (int r = 0; r < ranks; ++r) offsets[r] = total, total += sizes[r];
    std::vector<char> all(rank == 0 ? std::max(total, 1) : 1);
    MPI_Gatherv(text.data(), size, MPI_CHAR, all.data(), sizes.data(), offsets.data(), MPI_CHAR, 0,
                MPI_COMM_WORLD);
    lsum::context::Json placements = lsum::context::Json::array();
    if (rank == 0) {
        for (int r = 0; r < ranks; ++r) {
            lsum::context::Json one = {{"rank", r}};
            one.update(lsum::context::Json::parse(all.begin() + offsets[r],
                                                  all.begin() + offsets[r] + sizes[r]));
            placements.push_back(one);
        }
    }
    return placements;
}

void report_json(const Options& o, int ranks, int team, const lsum::context::RunStart& started,
                 const lsum::context::Json& placements, const std::vector<Run>& runs) {
    int version = 0, subversion = 0;
    MPI_Get_version(&version, &subversion);
    lsum::context::Json record = lsum::context::record_head("largesum_mpi", started);
    record["placement"] = {{"ranks", placements}};
    record["ranks"] = ranks;
    record["threads"] = team;
    record["threads_requested"] = o.threads;
    record["terms"] = o.terms;
    record["mpi_library"] = mpi_library();
    record["mpi_version"] = std::to_string(version) + "." + std::to_string(subversion);
    record["sum"] = runs[0].sum;
    record["seconds"] = runs[0].seconds;
    record["first"] = run_json(runs[0]);
    lsum::context::Json& later = record["repeats"] = lsum::context::Json::array();
    for (size_t k = 1; k < runs.size(); ++k) later.push_back(run_json(runs[k]));
    std::printf("%s\n", lsum::context::dump(record).c_str());
}

void report_text(int ranks, int team, const std::vector<Run>& runs) {
    const Run& first = runs[0];
    std::printf("Result: %f\nTime: %f\n", first.sum, first.seconds);
    std::printf("Ranks: %d\nThreads per rank: %d\n", ranks, team);
    std::printf("Slowest rank: %f\nFastest rank: %f\nReduction: %.3f us\n", first.slowest,
                first.fastest, first.reduce * 1e6);
    std::vector<double> later;
    for (size_t k = 1; k < runs.size(); ++k) later.push_back(runs[k].seconds);
    lsum::context::print_later_runs(later);
}

// The report's file (output_file.h), which standard output is moved onto:
// a temporary beside it, renamed over it once the report is whole, or a
// device written in place.
class ReportFile {
public:
    // -1, or the status of a refusal (2) or of a target that cannot be
    // written (1), said in one line.
    int open(const std::string& given) {
        if (const int status = file_.open("largesum_mpi", "--output", given); status >= 0)
            return status;
        if (std::fflush(stdout) != 0 || dup2(file_.fd(), STDOUT_FILENO) < 0) {
            std::fprintf(stderr, "largesum_mpi: --output %s: cannot write: %s\n", given.c_str(),
                         std::strerror(errno));
            file_.discard();
            return 1;
        }
        return -1;
    }

    // After finish_output() said the report is whole; otherwise the
    // temporary goes now, before a bounded MPI_Finalize may _exit.
    int keep() { return file_.commit(); }
    void drop() { file_.discard(); }

private:
    lsum::context::OutputFile file_;
};

// Whether the launch and the MPI library agree: a launcher that started
// several tasks that MPI sees as jobs of one rank each gets one line saying
// how to launch.
bool launch_matches(int ranks) {
    if (ranks != 1) return true;
    const Launch launch = announced_launch();
    if (launch.tasks <= 1) return true;
    std::fprintf(stderr,
                 "largesum_mpi: the launcher started %ld tasks (%s=%ld) but MPI sees each as "
                 "a job of one rank: the launch does not match the MPI library (%s); "
                 "under Slurm use srun --mpi=pmix for Open MPI, srun --mpi=pmi2 for "
                 "MPICH\n",
                 launch.tasks, launch.variable, launch.tasks, mpi_library().c_str());
    return false;
}

// The report goes to a new file beside --output, renamed over it once
// complete: a refused or failed run leaves the user's file as it was. It is
// made before the runs, so that a folder that cannot be written costs no run;
// every rank learns whether it could.
int open_report(int rank, const Options& o, ReportFile& file) {
    int status = -1;
    if (rank == 0 && !o.output.empty()) status = file.open(o.output);
    MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return status;
}

// More threads than a rank may use share its processors, and the run
// measures the sharing: the trap of a launcher that binds a rank to one core.
void warn_if_cores_shared(int rank, const Options& o) {
    const int procs = lsum::context::allowed_cpu_count();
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
}

// The smallest team that ran on any rank, with a warning where it is smaller
// than asked for: the figures are for it.
int smallest_team(int rank, const Options& o, const std::vector<Run>& runs) {
    int team = o.threads;
    for (const Run& run : runs) team = std::min(team, run.team);
    if (rank == 0 && team < o.threads)
        std::fprintf(stderr,
                     "largesum_mpi: warning: %" PRId32
                     " thread(s) per rank asked for, the OpenMP runtime ran %d on some rank "
                     "(OMP_THREAD_LIMIT or OMP_DYNAMIC?); the figures are for %d\n",
                     o.threads, team, team);
    return team;
}
}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    lsum::context::keep_output_errors();
    int rank = 0, ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);

    Options o;
    lsum::context::CommandLine options("largesum_mpi", kFooter);
    describe(options, o);
    // Every rank reaches rank 0's verdict; rank 0 alone prints it.
    int status = options.parse(argc, argv, /*quiet=*/rank != 0);
    ReportFile file;
    if (status < 0 && !launch_matches(ranks)) status = 2;
    if (status < 0) status = open_report(rank, o, file);
    if (status >= 0) {
        MPI_Finalize();
        return status;
    }
    warn_if_cores_shared(rank, o);

    int64_t first = 1;
    const int64_t count = largesum_block(o.terms, ranks, rank, &first);
    // The kernel and its share are chosen now, not inside the first timed
    // run, whose clock starts before largesum_range().
    largesum_kernel_fma_eighths();
    const lsum::context::RunStart started = lsum::context::run_start();
    std::vector<Run> runs;
    for (int32_t k = 0; k < o.repeat; ++k) runs.push_back(timed_run(o, first, count));
    const int team = smallest_team(rank, o, runs);
    const lsum::context::Json placements = rank_placements(rank, ranks);
    status = 0;
    if (rank == 0) {
        if (o.json)
            report_json(o, ranks, team, started, placements, runs);
        else
            report_text(ranks, team, runs);
        status = lsum::context::finish_output(
            "largesum_mpi", o.output.empty() ? "standard output" : o.output.c_str());
        if (status == 0 && !o.output.empty()) status = file.keep();
        if (status != 0) file.drop();
    }
    // Every rank leaves together: with MPICH over UCX's TCP transport this
    // made a hang in MPI_Finalize rarer (one launch in seven under hydra
    // before), though not gone.
    MPI_Barrier(MPI_COMM_WORLD);
    finalize_within_bound(rank, status);
    return status;
}
