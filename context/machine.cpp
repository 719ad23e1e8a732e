// SPDX-License-Identifier: BSD-3-Clause
// Gathers the machine's facts (see the header): CPUID, /proc and /sys, uname,
// and hwloc where the build has it.
#include "machine.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/utsname.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

#ifdef LARGESUM_HAVE_HWLOC
#include <hwloc.h>
#endif

#include "kernels/clock.h"

namespace lsum::context {

namespace {

const char* architecture() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#else
    return "other";
#endif
}

std::string trimmed(std::string text) {
    const size_t first = text.find_first_not_of(" \t\n");
    // Text of nothing but blanks has no first character to cut at and becomes empty, which
    // first_line() then reports as nothing.
    if (first == std::string::npos) return "";
    text = text.substr(first);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t'))
        text.pop_back();
    return text;
}

// Turns the empty string, which would look like a value, into the "not known" of the Machine
// fields.
std::optional<std::string> text_or_empty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// The first line of a file, or nothing when there is none.
std::optional<std::string> first_line(const char* path) {
    std::ifstream file(path);
    std::string line;
    // A file that cannot be opened fails here just as an empty one does, so callers need no
    // separate test for existence.
    if (!std::getline(file, line)) return std::nullopt;
    return text_or_empty(trimmed(line));
}

// acpi-cpufreq's boost, or intel_pstate's no_turbo turned round.
std::optional<bool> boost() {
    // The two files have opposite senses: "1" in boost means on, "0" in no_turbo means on. The
    // first that can be read decides, and any other text in it counts as off.
    if (const auto on = first_line("/sys/devices/system/cpu/cpufreq/boost")) return *on == "1";
    if (const auto no_turbo = first_line("/sys/devices/system/cpu/intel_pstate/no_turbo"))
        return *no_turbo == "0";
    return std::nullopt;
}

void add_os(Machine& m) {
#if defined(_WIN32)
    m.os = "Windows";
#else
    utsname names{};
    // On failure both fields stay empty.
    if (uname(&names) == 0) {
        m.os = names.sysname;
        m.kernel_release = names.release;
    }
#endif
}

#ifdef LARGESUM_HAVE_HWLOC
// A topology loaded once per process: it reads the whole of /sys.
hwloc_topology_t topology() {
    // A static's initialiser runs once even with several threads calling. A failure is kept as
    // well: the null is returned from then on without another try, so every user has to test for
    // it.
    static const hwloc_topology_t loaded = [] {
        hwloc_topology_t t = nullptr;
        if (hwloc_topology_init(&t) != 0) return hwloc_topology_t{nullptr};
        if (hwloc_topology_load(t) != 0) {
            // A topology that was initialised but not loaded still has to be released.
            hwloc_topology_destroy(t);
            return hwloc_topology_t{nullptr};
        }
        return t;
    }();
    return loaded;
}

std::optional<int> count(hwloc_obj_type_t type) {
    // hwloc answers 0 for a type the machine does not show and -1 for one found at several depths;
    // both become empty, as does a topology that did not load.
    const int n = topology() != nullptr ? hwloc_get_nbobjs_by_type(topology(), type) : -1;
    return n > 0 ? std::optional<int>(n) : std::nullopt;
}

// The size of one cache of `type` that holds data (the first found), in bytes.
std::optional<uint64_t> cache(hwloc_obj_type_t type) {
    if (topology() == nullptr) return std::nullopt;
    // Only instruction caches are passed over, so a unified cache counts as one that holds data.
    for (hwloc_obj_t o = hwloc_get_next_obj_by_type(topology(), type, nullptr); o != nullptr;
         o = hwloc_get_next_obj_by_type(topology(), type, o))
        if (o->attr != nullptr && o->attr->cache.type != HWLOC_OBJ_CACHE_INSTRUCTION)
            return o->attr->cache.size;
    return std::nullopt;
}
#endif

void add_topology(Machine& m) {
#ifdef LARGESUM_HAVE_HWLOC
    m.sockets = count(HWLOC_OBJ_PACKAGE);
    m.cores = count(HWLOC_OBJ_CORE);
    m.logical_cpus = count(HWLOC_OBJ_PU);
    // count() never gives zero, so the division is defined. It is a whole-number average: 16 CPUs
    // on 8 cores give 2, but 24 on 16, where only some cores have two threads, give 1.
    if (m.logical_cpus && m.cores) m.threads_per_core = *m.logical_cpus / *m.cores;
    m.numa_nodes = count(HWLOC_OBJ_NUMANODE);
    m.caches = {cache(HWLOC_OBJ_L1CACHE), cache(HWLOC_OBJ_L2CACHE), cache(HWLOC_OBJ_L3CACHE)};
#else
    // The standard lets this return 0 when the number is not known. Without hwloc the other
    // topology fields stay empty.
    const unsigned logical = std::thread::hardware_concurrency();
    if (logical > 0) m.logical_cpus = static_cast<int>(logical);
#endif
}

}  // namespace

std::string machine_host() {
#if defined(_WIN32)
    char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
    // In: the size of the buffer; out: the length of the name.
    DWORD size = sizeof name;
    if (GetComputerNameA(name, &size) && name[0] != '\0') return name;
#else
    char name[256] = "";
    // The byte held back stays zero and terminates a name that was cut off.
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
#endif
    return "unknown";
}

namespace {

// The CPUs of every OpenMP place. A runtime that binds threads
// (OMP_PROC_BIND) binds the initial thread to the first place as it starts,
// before main(), so the calling thread's affinity is then one place alone;
// the places were made from the process's affinity, which they cover.
std::set<int> place_cpus() {
    std::set<int> cpus;
    for (int place = 0; place < omp_get_num_places(); ++place) {
        // A negative count, turned into size_t, would ask for an enormous vector; it is held at
        // zero first. The vector must have room for all the ids, since the next call is not told
        // its size.
        std::vector<int> ids(static_cast<size_t>(std::max(0, omp_get_place_num_procs(place))));
        omp_get_place_proc_ids(place, ids.data());
        // Places may overlap: {0,1} and {1,2} give 0, 1 and 2, each once.
        cpus.insert(ids.begin(), ids.end());
    }
    return cpus;
}

}  // namespace

std::optional<std::vector<int>> allowed_cpus() {
    // The system's mask is added to the places. With four one-CPU places and the calling thread
    // bound to CPU 0, the mask alone may say {0}, while the union has all four.
    std::set<int> set_of = place_cpus();
#if defined(LARGESUM_HAVE_HWLOC)
    if (topology() == nullptr) return std::nullopt;
    hwloc_bitmap_t set = hwloc_bitmap_alloc();
    // The allocation may fail, so the bitmap is tested before hwloc is asked to fill it.
    const bool known =
        set != nullptr && hwloc_get_cpubind(topology(), set, HWLOC_CPUBIND_PROCESS) == 0;
    if (known) {
        for (int cpu = hwloc_bitmap_first(set); cpu != -1; cpu = hwloc_bitmap_next(set, cpu))
            set_of.insert(cpu);
    }
    // Freed before the early return, so that both ways out release it.
    hwloc_bitmap_free(set);
    if (!known) return std::nullopt;
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the calling thread, not the whole process, which is why the places are needed as
    // well. On failure the places alone are not returned.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) set_of.insert(cpu);
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return std::nullopt;
    // One bit for each CPU, so at most 64 on a 64-bit build.
    for (int cpu = 0; cpu < static_cast<int>(8 * sizeof process); ++cpu)
        if ((process >> cpu) & 1) set_of.insert(cpu);
#else
    return std::nullopt;
#endif
    // The set iterates in ascending order without duplicates, as the header promises.
    return std::vector<int>(set_of.begin(), set_of.end());
}

int allowed_cpu_count() {
    const std::optional<std::vector<int>> cpus = allowed_cpus();
    // An empty list is treated like an unknown one, and the result is at least 1, so that a team
    // can be sized by it.
    if (cpus && !cpus->empty()) return static_cast<int>(cpus->size());
    return std::max(1, omp_get_num_procs());
}

CpuLocation cpu_location(int cpu) {
    CpuLocation where;
#ifdef LARGESUM_HAVE_HWLOC
    if (topology() != nullptr) {
        // `cpu` is the system's number for the CPU, not hwloc's logical index; the two can differ.
        const hwloc_obj_t pu = hwloc_get_pu_obj_by_os_index(topology(), static_cast<unsigned>(cpu));
        if (pu != nullptr) {
            if (hwloc_obj_t c = hwloc_get_ancestor_obj_by_type(topology(), HWLOC_OBJ_CORE, pu))
                where.core = static_cast<int>(c->os_index);
            if (hwloc_obj_t p = hwloc_get_ancestor_obj_by_type(topology(), HWLOC_OBJ_PACKAGE, pu))
                where.package = static_cast<int>(p->os_index);
            // Once hwloc knows the CPU its answer stands, even with a field empty. The files below
            // are read only when it has no topology or does not know this CPU.
            return where;
        }
    }
#endif
    const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    for (auto [file, field] :
         {std::pair{"core_id", &where.core}, std::pair{"physical_package_id", &where.package}})
        if (const auto line = first_line((dir + file).c_str())) {
            char* end = nullptr;
            const long v = std::strtol(line->c_str(), &end, 10);
            // The whole line must be a number that is not negative; a file that says -1 leaves the
            // field empty.
            if (end != line->c_str() && *end == '\0' && v >= 0) *field = static_cast<int>(v);
        }
    return where;
}

const Machine& machine() {
    // Gathered under a static, so later changes, such as another governor, do not show in this
    // process.
    static const Machine gathered = [] {
        Machine m;
        m.host = machine_host();
        m.architecture = architecture();
        m.cpu = lsum::cpu_identity();
        // Copied from the identity read just above, so that line has to come first.
        m.cpu_model = m.cpu.brand;
        m.microcode = text_or_empty(lsum::cpuinfo("microcode"));
        add_topology(m);
        add_os(m);
        m.governor = first_line("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
        m.boost = boost();
        m.clock_penalty_512 = lsum::clock_penalty_512();
        return m;
    }();
    return gathered;
}

}  // namespace lsum::context
