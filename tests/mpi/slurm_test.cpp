// SPDX-License-Identifier: BSD-3-Clause
// largesum_mpi as Slurm jobs on the two-node test cluster that
// tools/slurm_cluster.sh starts (each node a network namespace, the two joined
// by a veth link): srun, the MPI library's own launcher inside an allocation,
// the documented batch script, bad input, and a launch that does not match the
// MPI library. The MPI traffic is held to TCP on the link, and the log shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "mpi_run.h"

namespace {

using namespace lsum::test;

const bool kOpenMpi = std::string(LARGESUM_MPI_FLAVOR) == "openmpi";

struct Cluster {
    std::string unavailable;  // why no cluster runs here, or empty
    std::string subnet, link;
    std::vector<std::string> names, addresses;
};

// The cluster that the test fixture started, as the cluster script describes it.
const Cluster& cluster() {
    static const Cluster c = [] {
        Cluster c;
        c.unavailable = slurp(std::string(LARGESUM_SLURM_DIR) + "/unavailable");
        if (!c.unavailable.empty()) return c;
        const Output info =
            run_shell(command_line({"bash", LARGESUM_SLURM_TOOL, "info", LARGESUM_SLURM_DIR}));
        std::map<std::string, std::string> values;
        for (const std::string& line : lines(info.out))
            if (const size_t eq = line.find('='); eq != std::string::npos)
                values[line.substr(0, eq)] = line.substr(eq + 1);
        c.subnet = values["SUBNET"];
        c.link = values["LINK"];
        for (const char* key : {"NODE1", "NODE2"}) {
            const std::string& node = values[key];
            c.names.push_back(node.substr(0, node.find(' ')));
            c.addresses.push_back(node.substr(node.find(' ') + 1));
        }
        return c;
    }();
    return c;
}

#define REQUIRE_CLUSTER()                                                          \
    do {                                                                           \
        if (!cluster().unavailable.empty()) GTEST_SKIP() << cluster().unavailable; \
    } while (0)

// TCP on the link between the nodes, and a log that says whom each rank
// connected to: Open MPI's TCP transport alone, or MPICH's UCX with TCP on the
// link and shared memory, which reaches only the ranks of the same node (each
// node has its own IPC namespace and /dev/shm). Open MPI's TCP transport
// can race while it wires up when it has several interfaces or a progress
// thread (open-mpi/ompi#3035): one interface, and no progress thread.
std::vector<std::string> network_environment() {
    if (kOpenMpi)
        return {"OMPI_MCA_pml=ob1",
                "OMPI_MCA_btl=tcp,self",
                "OMPI_MCA_btl_tcp_if_include=" + cluster().subnet,
                "OMPI_MCA_oob_tcp_if_include=" + cluster().subnet,
                "OMPI_MCA_btl_tcp_progress_thread=0",
                "OMPI_MCA_btl_base_verbose=100"};
    return {"UCX_TLS=tcp,sm,self", "UCX_NET_DEVICES=" + cluster().link, "UCX_LOG_LEVEL=info",
            "UCX_LOG_FILE=stderr"};
}

// Whether the log shows MPI traffic over TCP on the link: with Open MPI a
// rank on the first node connecting to the second node's address, which only
// the link reaches; with UCX, an endpoint on the link's TCP transport, which
// it takes only for a rank on the other node.
bool talked_over_the_link(const std::string& log) {
    for (const std::string& line : lines(log)) {
        if (kOpenMpi) {
            if (starts_with(line, "[" + cluster().names[0] + ":") &&
                line.find("connect") != std::string::npos &&
                line.find(" " + cluster().addresses[1]) != std::string::npos)
                return true;
        } else if (line.find("ep_cfg") != std::string::npos &&
                   line.find("tcp/" + cluster().link) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Runs a client command on the cluster's first node with the network
// environment. A command that hangs is ended after 90 s, and its job after
// two minutes by Slurm (--time=2 on every job), so it holds up no later test.
Output on_cluster(const std::vector<std::string>& command) {
    std::vector<std::string> words{"timeout",          "90", "bash", LARGESUM_SLURM_TOOL, "run",
                                   LARGESUM_SLURM_DIR, "env"};
    for (const std::string& setting : network_environment()) words.push_back(setting);
    words.insert(words.end(), command.begin(), command.end());
    return run_shell(command_line(words));
}

// What a failed job said, and for one that outlived its 90 s whether it had
// written its result first: a job that hangs after its result hangs in the
// final barrier or in MPI_Finalize, the signature that tools/check.sh looks
// for before it runs such a test again (tests/upstream_bugs.json).
std::string failure(const Output& o, const std::string& result) {
    if (o.status != 124) return o.err;
    const nlohmann::json record =
        nlohmann::json::parse(result, nullptr, /*allow_exceptions=*/false);
    const bool written = record.is_object() && record.contains("sum");
    return o.err +
           (written ? "\ntimed out after 90 s with the result written: hung in the final barrier "
                      "or MPI_Finalize\n"
                    : "\ntimed out after 90 s before the result was written\n");
}

// Each rank's host in the record's placement, in rank order.
std::vector<std::string> rank_hosts(const std::string& json) {
    std::vector<std::string> out;
    const nlohmann::json record = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!record.is_object() || !record.contains("placement")) return out;
    for (const nlohmann::json& rank : record["placement"].value("ranks", nlohmann::json::array()))
        if (rank.contains("host") && rank["host"].is_string()) out.push_back(rank["host"]);
    return out;
}

// The JSON report of a job over both nodes: ranks on both, and a sum that
// folds the per-rank sums of exactly this split.
void expect_report(const std::string& json, int64_t terms, int ranks, int threads) {
    EXPECT_EQ(json_number(json, "ranks"), ranks) << json;
    EXPECT_EQ(json_number(json, "threads"), threads) << json;
    EXPECT_TRUE(folds_per_rank_sums(json_number(json, "sum"), terms, ranks, threads)) << json;
    const std::vector<std::string> hosts = rank_hosts(json);
    EXPECT_EQ(hosts.size(), static_cast<size_t>(ranks)) << json;
    for (const std::string& node : cluster().names)
        EXPECT_NE(std::find(hosts.begin(), hosts.end(), node), hosts.end())
            << "no rank on " << node << "\n"
            << json;
}

const int64_t kTerms = 1'000'003;

class SlurmSrun : public testing::TestWithParam<std::tuple<int, int>> {};

// Catches ranks that do not find each other across nodes, a block summed on
// the wrong rank, and a job that silently stays on one node.
TEST_P(SlurmSrun, SpreadsTheRanksOverBothNodes) {
    REQUIRE_CLUSTER();
    const auto [ranks, threads] = GetParam();
    const Output o =
        on_cluster({"srun", std::string("--mpi=") + LARGESUM_SRUN_MPI, "--immediate=60", "--time=2",
                    "-N", "2", "-n", std::to_string(ranks), LARGESUM_MPI_PROGRAM, "--terms",
                    std::to_string(kTerms), "--threads", std::to_string(threads), "--json"});
    ASSERT_EQ(o.status, 0) << failure(o, o.out);
    expect_report(o.out, kTerms, ranks, threads);
    EXPECT_TRUE(talked_over_the_link(o.err)) << o.err;
}

INSTANTIATE_TEST_SUITE_P(RanksThreads, SlurmSrun,
                         testing::Combine(testing::Values(2, 3, 4), testing::Values(1, 2)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return "ranks" + std::to_string(std::get<0>(info.param)) + "_threads" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The MPI library's own launcher inside an allocation: Open MPI's mpirun
// starts its daemons through Slurm, MPICH's hydra its proxies. The timeout
// inside the allocation keeps a hung launcher from holding it.
TEST(SlurmLaunch, MpiLauncherInsideAnAllocation) {
    REQUIRE_CLUSTER();
    std::vector<std::string> command{
        "salloc", "--immediate=60", "--time=2", "-N", "2", "-n", "2", "timeout",
        "120",    LARGESUM_MPIEXEC};
    std::istringstream flags(LARGESUM_MPIEXEC_FLAGS);
    for (std::string flag; flags >> flag;) command.push_back(flag);
    for (const char* word :
         {LARGESUM_MPIEXEC_NUMPROC_FLAG, "2", LARGESUM_MPI_PROGRAM, "--terms", "1000003", "--json"})
        command.push_back(word);
    const Output o = on_cluster(command);
    ASSERT_EQ(o.status, 0) << failure(o, o.out);
    expect_report(o.out, kTerms, 2, 1);
    EXPECT_TRUE(talked_over_the_link(o.err)) << o.err;
}

// The documented batch script as it stands in the repository, with its sizes
// given on sbatch's command line: one rank per node, each with the node's two
// cores, kept on them.
TEST(SlurmLaunch, BatchScriptFromTheReadme) {
    REQUIRE_CLUSTER();
    const std::string jobs = std::string(LARGESUM_SLURM_DIR) + "/jobs";
    ASSERT_EQ(run_shell(command_line({"mkdir", "-p", jobs})).status, 0);
    const Output o = on_cluster({std::string("LARGESUM_MPI=") + LARGESUM_MPI_PROGRAM,
                                 std::string("LARGESUM_SRUN_MPI=") + LARGESUM_SRUN_MPI, "sbatch",
                                 "--wait", "--parsable", "--nodes=2", "--ntasks-per-node=1",
                                 "--cpus-per-task=2", "--chdir=" + jobs,
                                 "--output=" + jobs + "/%j.json", "--error=" + jobs + "/%j.err",
                                 LARGESUM_SBATCH_SCRIPT, "--terms", "1000003", "--repeat", "2"});
    const std::string job = lines(o.out).empty() ? "" : lines(o.out).back();
    const std::string json = slurp(jobs + "/" + job + ".json");
    const std::string log = slurp(jobs + "/" + job + ".err");
    ASSERT_EQ(o.status, 0) << failure(o, json) << log;
    expect_report(json, kTerms, 2, 2);
    // The pinning that the script sets reached the runtime.
    const nlohmann::json record = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(record.is_object()) << json;
    EXPECT_EQ(record["openmp"]["environment"]["OMP_PROC_BIND"], "close") << json;
    EXPECT_EQ(record["openmp"]["environment"]["OMP_PLACES"], "cores") << json;
    EXPECT_TRUE(talked_over_the_link(log)) << log;
}

// Catches a rank that reports after an error, or a message repeated by every
// rank: through srun as through mpiexec, status 2 and one line from rank 0.
TEST(SlurmLaunch, BadInputEndsTheJobWithStatusTwo) {
    REQUIRE_CLUSTER();
    const Output o =
        on_cluster({"srun", std::string("--mpi=") + LARGESUM_SRUN_MPI, "--immediate=60", "--time=2",
                    "-N", "2", "-n", "2", LARGESUM_MPI_PROGRAM, "--terms", "abc"});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(o.out, "");
    std::vector<std::string> said;
    for (const std::string& line : lines(o.err))
        if (starts_with(line, "largesum_mpi: ")) said.push_back(line);
    ASSERT_EQ(said.size(), 1u) << o.err;
    EXPECT_EQ(said[0], "largesum_mpi: --terms: 'abc' is not a whole number (see --help)");
}

// srun without the MPI library's plugin starts N jobs of one rank each. Each
// would report a sum of all the terms as if it were the run: none may pass
// for a result.
TEST(SlurmLaunch, MismatchedLaunchIsRefused) {
    REQUIRE_CLUSTER();
    const Output o = on_cluster({"srun", "--mpi=none", "--immediate=60", "--time=2", "-N", "2",
                                 "-n", "2", LARGESUM_MPI_PROGRAM, "--terms", "1000"});
    EXPECT_NE(o.status, 0) << o.out;
    EXPECT_EQ(o.out.find("Result"), std::string::npos) << o.out;
    // Open MPI refuses a launch without PMI on its own; MPICH starts, and the
    // program must say what is wrong.
    if (!kOpenMpi) {
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_NE(o.err.find("largesum_mpi: the launcher started 2 tasks (SLURM_STEP_NUM_TASKS=2) "
                             "but MPI sees each as a job of one rank"),
                  std::string::npos)
            << o.err;
        EXPECT_NE(o.err.find("srun --mpi=pmi2 for MPICH"), std::string::npos) << o.err;
    }
}

}  // namespace
