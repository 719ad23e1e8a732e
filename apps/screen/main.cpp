// SPDX-License-Identifier: BSD-3-Clause
// largesum_screen: asks every CPU, with every vector unit it has, whether it
// computes right. Exit status: 0 when every CPU gave the right bits, 3 when a
// CPU was named, 2 for a bad argument, 1 when an output cannot be written.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "command_line.h"
#include "machine.h"
#include "output.h"
#include "output_file.h"
#include "report.h"
#include "screen.h"

namespace {

using lsum::screen::Plan;

const char kFooter[] =
    "For every CPU this process may use (or those of --cpus), one thread pinned to it\n"
    "runs every kernel the CPU has, each FMA kernel at the shares 0/8, 8/8 and the\n"
    "automatic one, and the fixed order's scalar form, over short seeded ranges, all\n"
    "CPUs at once, round after round until --seconds. The order of additions fixes\n"
    "every bit of each range's sum: the CPUs must agree, and a CPU that does not is\n"
    "retested on itself and on others before it is named (docs/screen.md).\n"
    "--prom FILE replaces a file whole, through a temporary beside it that an\n"
    "interrupt removes; a device or FIFO is written in place, a symbolic link, folder\n"
    "or socket refused.\n"
    "Exit status: 0 when every CPU gave the right bits, 3 when a CPU was named, 2 for\n"
    "an argument it does not take, 1 when an output cannot be written.";

int refuse(const std::string& why) {
    std::fprintf(stderr, "largesum_screen: %s\n", why.c_str());
    return 2;
}

// CPU numbers stop here, so that no list asks for millions of entries.
constexpr int kLargestCpu = 99999;

// "0-3,8" into `cpus`, ascending, each once; what is wrong with it otherwise.
std::string cpu_list(const std::string& text, std::vector<int>& cpus) {
    std::set<int> listed;
    const auto number = [](const std::string& digits) {
        return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    };
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const size_t dash = item.find('-');
        const std::string lo = item.substr(0, dash),
                          hi = dash == std::string::npos ? lo : item.substr(dash + 1);
        if (!number(lo) || !number(hi)) return "'" + text + "' is not a list such as 0-3,8";
        for (const std::string& n : {lo, hi})
            if (n.size() > 5 || std::atoi(n.c_str()) > kLargestCpu)
                return "CPU " + n + " is past the largest CPU number taken (" +
                       std::to_string(kLargestCpu) + ")";
        const int a = std::atoi(lo.c_str()), b = std::atoi(hi.c_str());
        if (b < a) return "'" + item + "' runs backwards: not a list such as 0-3,8";
        for (int c = a; c <= b; ++c) listed.insert(c);
        at = comma + 1;
    }
    cpus.assign(listed.begin(), listed.end());
    return "";
}

// The CPUs to screen and those left for known answers, or a refusal.
int choose_cpus(const std::string& given, Plan& plan) {
    const std::optional<std::vector<int>> allowed = lsum::context::allowed_cpus();
    if (!allowed || allowed->empty()) return refuse("cannot read the CPUs this process may use");
    std::vector<int> cpus = *allowed;
    if (!given.empty()) {
        if (const std::string why = cpu_list(given, cpus); !why.empty())
            return refuse("--cpus: " + why);
        for (int c : cpus)
            if (std::find(allowed->begin(), allowed->end(), c) == allowed->end())
                return refuse("--cpus: CPU " + std::to_string(c) +
                              " is not one this process may use");
    }
    for (int c : cpus) {
        const lsum::context::CpuLocation at = lsum::context::cpu_location(c);
        plan.cpus.push_back({c, at.core, at.package});
    }
    // An answer needs two CPUs that agree, and a CPU that differs a third to
    // tell which is wrong: short of three, CPUs of the mask outside the list
    // give the answers too (and are not reported).
    for (int c : *allowed) {
        if (cpus.size() + plan.reference_cpus.size() >= 3) break;
        if (std::find(cpus.begin(), cpus.end(), c) == cpus.end()) plan.reference_cpus.push_back(c);
    }
    return -1;
}

int choose_seconds(const std::string& text, Plan& plan) {
    if (text.empty()) return -1;
    const std::optional<double> s = lsum::context::plain_seconds(text);
    if (!s || *s <= 0 || *s > 86400)
        return refuse("--seconds: '" + text + "' is not a time from above 0 to 86400 seconds");
    plan.seconds = *s;
    return -1;
}

// All, or one kernel's and the order's scalar form, which gives a second
// answer where the mask has one CPU.
int choose_variants(const std::string& kernel, Plan& plan) {
    for (const lsum::screen::Variant& v : lsum::screen::all_variants())
        if (kernel.empty() || v.kernel_name() == kernel || v.kernel == nullptr)
            plan.variants.push_back(v);
    if (!kernel.empty() && plan.variants.size() == 1 && kernel != "order") plan.variants.clear();
    if (plan.variants.empty())
        return refuse("--kernel: " + kernel + " cannot run on this CPU (largesum_info lists them)");
    return -1;
}

std::vector<std::string> variant_kernels() {
    std::vector<std::string> names{"order"};
    for (int k = 0; k < largesum_kernel_count(); ++k) names.push_back(largesum_kernel_name(k));
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    lsum::context::keep_output_errors();
    std::string cpus, seconds, kernel, prom;
    uint64_t seed = 0;
    lsum::context::CommandLine options("largesum_screen", kFooter);
    options.text("--cpus", &cpus, "LIST",
                 "CPUs to screen, such as 0-3,8 (default: all of the mask)", true);
    options.text("--seconds", &seconds, "S", "the whole screen's time, above 0 (default 10)", true);
    options.count("--seed", &seed, 0, INT64_MAX, "N", "the ranges' seed, to replay a screen");
    options.choice("--kernel", &kernel, variant_kernels(),
                   "screen with this kernel alone (and the order's scalar form)");
    options.text("--prom", &prom, "FILE",
                 "also write Prometheus gauges per CPU and kernel to FILE (textfile collector)",
                 true);
#if defined(LARGESUM_SCREEN_INJECT)
    lsum::screen::InjectOptions inject;
    lsum::screen::add_inject_options(options, inject);
#endif
    if (const int status = options.parse(argc, argv); status >= 0) return status;
    if (!options.given("--seed")) seed = std::random_device{}() & 0x7fffffffu;
    Plan plan;
    plan.seed = seed;
    if (const int s = choose_cpus(cpus, plan); s >= 0) return s;
    if (const int s = choose_seconds(seconds, plan); s >= 0) return s;
    if (const int s = choose_variants(kernel, plan); s >= 0) return s;
#if defined(LARGESUM_SCREEN_INJECT)
    if (const int s = lsum::screen::run_injected(inject, plan); s >= 0) return s;
#endif
    // Opened before the screen: a target it refuses costs no screen.
    lsum::context::OutputFile gauges;
    if (!prom.empty())
        if (const int s = gauges.open("largesum_screen", "--prom", prom); s >= 0) return s;
    lsum::screen::print_plan(plan);
    const lsum::screen::Outcome outcome = lsum::screen::run_screen(plan);
    const int verdict = lsum::screen::print_outcome(plan, outcome);
    if (!prom.empty() && !lsum::screen::write_prom(gauges, outcome, std::time(nullptr))) return 1;
    const int written = lsum::context::finish_output("largesum_screen");
    return written != 0 ? written : verdict;
}
