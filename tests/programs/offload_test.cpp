// SPDX-License-Identifier: BSD-3-Clause
// largesum_offload run as a user would: the host fold against the library's
// own block sums to the last bit, the runtime fold within the rounding bound
// of the host fold, where the region ran (on the device, or said and refused),
// bad input, and the device code in the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "largesum.h"
#include "mpi_run.h"

namespace {

using namespace lsum::test;

// Under Clang the host offload device runs every region through the whole
// offload path, and must; under GCC here there is no device, so a run needs
// --allow-host (LARGESUM_OFFLOAD_EXPECT_DEVICE 0).
constexpr bool kExpectDevice = LARGESUM_OFFLOAD_EXPECT_DEVICE;

Output run(const std::vector<std::string>& args, const std::string& environment = "") {
    std::vector<std::string> words{LARGESUM_OFFLOAD_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    if (!kExpectDevice) words.push_back("--allow-host");
    return run_shell(environment + " " + command_line(words));
}

nlohmann::json record_of(const Output& o) {
    return nlohmann::json::parse(o.out, nullptr, /*allow_exceptions=*/false);
}

// The library's sums of the B static blocks of 1..terms, added in block order.
double library_block_sums(int64_t terms, int64_t blocks) {
    double total = 0.0;
    for (int64_t b = 0; b < blocks; ++b) {
        int64_t first = 1;
        const int64_t count =
            largesum_block(terms, static_cast<int32_t>(blocks), static_cast<int32_t>(b), &first);
        double part = 0.0;
        if (count > 0) largesum_range(1, first, count, &part);
        total += part;
    }
    return total;
}

struct Shape {
    int64_t terms, teams, threads;
};

// One block; more blocks than terms; terms not a multiple of the blocks; no
// terms; the 21 blocks; blocks long enough for every kernel path.
const Shape kShapes[] = {{1000003, 7, 3}, {1000, 1, 1}, {5, 4, 2}, {1000, 3, 3},
                         {0, 2, 2},       {8, 1, 1},    {7, 1, 1}, {12345678, 5, 2}};

// Catches a device that sums another block, another order, or folds the
// block sums otherwise: --fold host must be the library's bits.
TEST(Offload, HostFoldIsTheLibrarysBlockSums) {
    for (const Shape& s : kShapes) {
        const std::string what = std::to_string(s.terms) + " terms, " + std::to_string(s.teams) +
                                 " x " + std::to_string(s.threads);
        const Output o =
            run({"--terms", std::to_string(s.terms), "--teams", std::to_string(s.teams),
                 "--threads", std::to_string(s.threads), "--fold", "host", "--json"},
                "OMP_TARGET_OFFLOAD=" + std::string(kExpectDevice ? "MANDATORY" : "DEFAULT"));
        ASSERT_EQ(o.status, 0) << what << "\n" << o.err;
        const nlohmann::json r = record_of(o);
        ASSERT_TRUE(r.is_object()) << o.out;
        EXPECT_EQ(r["on_device"], kExpectDevice) << what;
        EXPECT_EQ(r["blocks"], s.teams * s.threads) << what;
        EXPECT_EQ(bits(r["sum"].get<double>()),
                  bits(library_block_sums(s.terms, s.teams * s.threads)))
            << what << ": " << r["sum"] << " against "
            << library_block_sums(s.terms, s.teams * s.threads);
    }
}

// The runtime's fold adds the same block sums in its own order: within B - 1
// roundings of the host fold (every term is positive).
TEST(Offload, RuntimeFoldIsWithinTheRoundingBound) {
    for (const Shape& s : kShapes) {
        const std::vector<std::string> args = {
            "--terms",   std::to_string(s.terms),   "--teams", std::to_string(s.teams),
            "--threads", std::to_string(s.threads), "--json",  "--repeat",
            "2"};
        const Output o = run(args);
        ASSERT_EQ(o.status, 0) << o.err;
        const nlohmann::json r = record_of(o);
        ASSERT_TRUE(r.is_object()) << o.out;
        const double host = library_block_sums(s.terms, s.teams * s.threads);
        const double bound = static_cast<double>(s.teams * s.threads - 1) * std::ldexp(host, -52);
        for (const nlohmann::json& run : {r["first"], r, r["repeats"][0]})
            EXPECT_LE(std::fabs(run["sum"].get<double>() - host), bound)
                << s.terms << " terms: " << run["sum"] << " against " << host;
    }
}

// Nothing silent: a region that ran on the host is said in one line and
// fails with status 3 without --allow-host, and prints no result.
TEST(Offload, HostRunIsRefused) {
    std::vector<std::string> words{LARGESUM_OFFLOAD_PROGRAM, "--terms", "1000"};
    // Under Clang, the runtime's fallback: offload turned off.
    const std::string environment = kExpectDevice ? "OMP_TARGET_OFFLOAD=DISABLED " : "";
    const Output o = run_shell(environment + command_line(words));
    EXPECT_EQ(o.status, 3) << o.out << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("largesum_offload: the region ran on the host"), std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    words.push_back("--allow-host");
    const Output allowed = run_shell(environment + command_line(words));
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_NE(allowed.out.find("(the region ran on the host)"), std::string::npos) << allowed.out;
}

// The console program's two lines first, then the device and the shape.
TEST(Offload, TextReportStartsWithTheConsoleLines) {
    const Output o = run({"--terms", "8", "--teams", "1", "--threads", "1", "--repeat", "3"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> report = lines(o.out);
    ASSERT_GE(report.size(), 9u) << o.out;
    EXPECT_EQ(report[0], "Result: 1.527422");
    EXPECT_TRUE(starts_with(report[1], "Time: ")) << report[1];
    EXPECT_TRUE(starts_with(report[2], "Device: ")) << report[2];
    EXPECT_EQ(report[3], "Teams: 1");
    EXPECT_EQ(report[4], "Threads per team: 1");
    EXPECT_EQ(report[5], "Blocks: 1");
    EXPECT_TRUE(starts_with(report.back(), "Later runs: 2, Time min ")) << report.back();
}

// Bad input: one line on standard error, status 2, no run.
TEST(Offload, BadInputIsRefused) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--terms", "abc"}, "--terms: 'abc' is not a whole number"},
        {{"--teams", "0"}, "--teams: 0 is out of range (1 to 1048576)"},
        {{"--threads", "16385"}, "--threads: 16385 is out of range (1 to 16384)"},
        {{"--repeat", "-1"}, "--repeat: -1 is negative"},
        {{"--fold", "sideways"}, "--fold: sideways not in {runtime,host}"},
        {{"--device", "1000"}, "--device: 1000 is not a device"},
        {{"--teams", "1048576", "--threads", "16384", "--fold", "host"},
         "--fold host: 17179869184 blocks"},
        {{"--frobnicate"}, "The following argument was not expected: --frobnicate"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words{LARGESUM_OFFLOAD_PROGRAM};
        words.insert(words.end(), c.args.begin(), c.args.end());
        const Output o = run_shell(command_line(words));
        EXPECT_EQ(o.status, 2) << c.says << "\n" << o.err;
        EXPECT_EQ(o.out, "") << c.says;
        EXPECT_NE(o.err.find(std::string("largesum_offload: ") + c.says), std::string::npos)
            << "want: " << c.says << "\ngot: " << o.err;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    }
}

// The ELF machine numbers of the images inside the program after its own:
// the device code that its link embedded.
std::vector<int> embedded_machines(const std::string& program) {
    std::vector<int> machines;
    for (size_t at = program.find("\x7f"
                                  "ELF",
                                  1);
         at != std::string::npos; at = program.find("\x7f"
                                                    "ELF",
                                                    at + 1)) {
        if (at + 20 > program.size()) break;
        machines.push_back(static_cast<unsigned char>(program[at + 18]) |
                           static_cast<unsigned char>(program[at + 19]) << 8);
    }
    return machines;
}

// Catches a build that lost a device's code (a static archive under Clang,
// a link without -fopenmp under GCC): each device named at configure time
// is in the program. PTX from GCC is text; the other devices' code is ELF.
TEST(Offload, DeviceCodeIsInTheProgram) {
    const std::string program = slurp(LARGESUM_OFFLOAD_PROGRAM);
    ASSERT_FALSE(program.empty());
    const std::vector<int> machines = embedded_machines(program);
    const auto has = [&](int m) {
        return std::find(machines.begin(), machines.end(), m) != machines.end();
    };
    constexpr int kX86_64 = 62, kCuda = 190, kAmdgpu = 224;
    const std::string devices = LARGESUM_OFFLOAD_DEVICES;
    for (size_t start = 0; start < devices.size();) {
        const size_t end = std::min(devices.find(',', start), devices.size());
        const std::string device = devices.substr(start, end - start);
        start = end + 1;
        const std::string kind = device.substr(0, device.find(':'));
        const std::string arch = device.substr(device.find(':') + 1);
        if (kind == "nvptx" && std::string(LARGESUM_OFFLOAD_COMPILER) == "GNU")
            EXPECT_NE(program.find(".target " + arch), std::string::npos) << "no PTX for " << arch;
        else if (kind == "nvptx")
            EXPECT_TRUE(has(kCuda)) << "no NVIDIA image";
        else if (kind == "amdgcn")
            EXPECT_TRUE(has(kAmdgpu)) << "no AMD GCN image";
        else if (kind == "host-x86_64")
            EXPECT_TRUE(has(kX86_64)) << "no x86_64 offload image";
        else
            ADD_FAILURE() << "unknown device " << device;
    }
}

}  // namespace
