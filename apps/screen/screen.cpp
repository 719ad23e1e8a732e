// SPDX-License-Identifier: BSD-3-Clause
// The screen's rounds: workers pinned one to a CPU compute every variant over
// the round's ranges; between rounds the coordinator finds each range's
// answer and retests every result that differs from it.
#include "screen.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "inject.h"
#include "kernels/share.h"
#include "kernels/shares.h"
#include "series.h"

namespace lsum::screen {

namespace {

using Clock = std::chrono::steady_clock;

// Gives the scalar form a plain function to point at, which steps_of returns for a variant whose
// kernel is null.
void order_steps(double lanes[4], int64_t first, int64_t steps) {
    steps_in_order(lanes, first, steps);
}

// Each call advances the caller's state, so successive calls give successive values; the
// arithmetic is unsigned and wraps by design.
uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

// A CPU mask as large as Linux's largest (CONFIG_NR_CPUS is at most 8192):
// cpu_set_t holds 1024 CPUs only.
constexpr int kMaskCpus = 8192;
// Owns its set, so copying is deleted: two copies would free the same memory. The size is in
// bytes, 8192 bits making 1024, and the _S macros and affinity calls need it because the set is
// larger than a plain cpu_set_t.
struct Mask {
    cpu_set_t* set = CPU_ALLOC(kMaskCpus);
    const size_t size = CPU_ALLOC_SIZE(kMaskCpus);
    Mask() { CPU_ZERO_S(size, set); }
    ~Mask() { CPU_FREE(set); }
    Mask(const Mask&) = delete;
    Mask& operator=(const Mask&) = delete;
};

// Pins the calling thread to `cpu`; false where the system refuses (a CPU
// that is offline or outside the process's mask).
bool pin_to(int cpu) {
    // Checked before the cast to size_t, which would turn -1 into a huge index.
    if (cpu < 0 || cpu >= kMaskCpus) return false;
    Mask mask;
    if (mask.set == nullptr) return false;
    CPU_SET_S(static_cast<size_t>(cpu), mask.size, mask.set);
    // Returns an error number rather than setting errno, so 0 is the one success value.
    return pthread_setaffinity_np(pthread_self(), mask.size, mask.set) == 0;
}

}  // namespace

// Results are compared by these bits and not with ==, so that 0.0 and -0.0 differ and a NaN equals
// a NaN of the same bits.
uint64_t bits_of(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

std::string Range::text() const { return std::to_string(first) + " +" + std::to_string(count); }

std::string Variant::kernel_name() const { return kernel != nullptr ? kernel->name : "order"; }

std::string Variant::share_name() const {
    return eighths >= 0 ? std::to_string(eighths) + "/8" : "-";
}

std::string Variant::label() const {
    if (eighths < 0) return kernel_name();
    return kernel_name() + " " + share_name() + (automatic ? " (automatic)" : "");
}

// Eight ranges of 2^15 to 2^17 terms, and a tail: starts near 1, where the
// terms are large and every bit of the sum is theirs, and up to 2^52, where
// the index's double counter carries every bit.
std::vector<Range> ranges_for(uint64_t seed, int64_t round) {
    // The round is mixed into the seed, so any round's ranges can be rebuilt without running the
    // earlier ones.
    uint64_t state = seed ^ (0x5851f42d4c957f2du * static_cast<uint64_t>(round + 1));
    constexpr int kMagnitudes[] = {10, 20, 32, 44, 52};
    std::vector<Range> ranges;
    for (int r = 0; r < 8; ++r) {
        const int magnitude = kMagnitudes[r % std::size(kMagnitudes)];
        // Keeps the top `magnitude` bits and adds 1: magnitude 10 gives a start from 1 to 1024,
        // never 0, whose term would divide by zero.
        const int64_t first = 1 + static_cast<int64_t>(splitmix(state) >> (64 - magnitude));
        // The shift leaves 17 bits, 0 to 131071, so a range has 32768 to 163839 terms.
        const int64_t count = (int64_t{1} << 15) + static_cast<int64_t>(splitmix(state) >> 47);
        ranges.push_back({first, count});
    }
    return ranges;
}

StepsFn steps_of(const Variant& v) {
    if (v.kernel == nullptr) return order_steps;
    // A kernel with a table of shares is indexed by eighths, so such a variant must carry a share
    // of 0 or more; -1 belongs to kernels without a table.
    return v.kernel->shares ? v.kernel->shares[v.eighths] : v.kernel->steps;
}

double sum_by(const Variant& v, const Range& range) {
    return injected_sum(steps_of(v), range.first, range.count);
}

std::vector<Variant> all_variants() {
    std::vector<Variant> variants;
    int count = 0;
    const Kernel* table = kernel_table(&count);
    for (int i = 0; i < count; ++i) {
        const Kernel* k = &table[i];
        if (!supported(*k)) continue;
        if (k->shares == nullptr) {
            variants.push_back({k, -1, false});
            continue;
        }
        // The automatic share goes in once, flagged, after the fixed ones that differ from it: a
        // choice of 3 gives 0/8, 8/8 and 3/8, while a choice of 0 gives 8/8 and then 0/8.
        const int automatic = chosen_share(k).eighths;
        for (int eighths : {0, kShareGroup})
            if (eighths != automatic) variants.push_back({k, eighths, false});
        variants.push_back({k, automatic, true});
    }
    variants.push_back({nullptr, -1, false});
    return variants;
}

namespace {

// One pinned thread's results: [variant][range] for the round, and its
// running tallies.
struct Worker {
    // The worker's own thread writes these fields during a round and the coordinator reads them
    // between rounds; the mutex in Rounds orders the two. A reference worker's results count
    // towards the answers, but it is never reported itself. Once set, `lost` stays set.
    Place place;
    bool reference = false;
    bool lost = false;
    std::string why;
    std::vector<double> results;
    std::vector<Tally> tallies;
    std::thread thread;
};

// The mutex guards every other field. A round begins when `round` rises and ends when `pending`,
// which counts lost workers too, falls to 0.
struct Rounds {
    std::mutex m;
    std::condition_variable start, done;
    int64_t round = -1;
    int pending = 0;
    bool stop = false;
    std::vector<Range> ranges;
};

void work(Worker& w, Rounds& rounds, const std::vector<Variant>& variants) {
    // A thread that cannot be pinned does not exit: it stays in the loop below and answers each
    // round without computing.
    if (!pin_to(w.place.cpu)) {
        std::lock_guard<std::mutex> lock(rounds.m);
        w.lost = true;
        w.why = "the system refused to run a thread there (offline, or outside the mask)";
    }
    int64_t seen = -1;
    for (;;) {
        std::vector<Range> ranges;
        {
            std::unique_lock<std::mutex> lock(rounds.m);
            // Waiting on the round number and not on the signal alone lets a thread that starts
            // after the notification still see round 0, since 0 > -1.
            rounds.start.wait(lock, [&] { return rounds.stop || rounds.round > seen; });
            if (rounds.stop) return;
            seen = rounds.round;
            ranges = rounds.ranges;
            if (w.lost) {
                // The coordinator counted this worker in `pending`, so without this decrement it
                // would wait for ever.
                if (--rounds.pending == 0) rounds.done.notify_one();
                continue;
            }
        }
        std::vector<double> results(variants.size() * ranges.size());
        for (size_t v = 0; v < variants.size(); ++v) {
            const Clock::time_point began = Clock::now();
            for (size_t r = 0; r < ranges.size(); ++r)
                results[v * ranges.size() + r] = sum_by(variants[v], ranges[r]);
            // Updated without the lock: the coordinator leaves the tallies alone until this worker
            // has lowered `pending`.
            Tally& t = w.tallies[v];
            t.seconds += std::chrono::duration<double>(Clock::now() - began).count();
            for (const Range& r : ranges) t.terms += r.count;
        }
        // Read once the sums are done, since the system can move a pinned thread when its CPU goes
        // offline. Results from a moved thread are stored, but active() then leaves them out.
        const int ran_on = sched_getcpu();
        std::lock_guard<std::mutex> lock(rounds.m);
        w.results = std::move(results);
        if (ran_on != w.place.cpu) {
            w.lost = true;
            w.why = "its thread was moved to CPU " + std::to_string(ran_on) +
                    " (the CPU went offline, or the mask shrank)";
        }
        if (--rounds.pending == 0) rounds.done.notify_one();
    }
}

}  // namespace

// Runs on the coordinator's thread between rounds, while the workers sleep, so a retest does not
// compete with the target CPU's own worker. Once the old mask is saved, it is put back whether or
// not the pin succeeds.
std::optional<double> sum_on(int cpu, const Variant& v, const Range& range) {
    Mask before;
    if (before.set == nullptr ||
        pthread_getaffinity_np(pthread_self(), before.size, before.set) != 0)
        return std::nullopt;
    std::optional<double> got;
    if (pin_to(cpu)) {
        const double sum = sum_by(v, range);
        if (sched_getcpu() == cpu) got = sum;
    }
    pthread_setaffinity_np(pthread_self(), before.size, before.set);
    return got;
}

namespace {

// The answer for range r: the bits that the most CPUs gave, if at least two
// CPUs gave them (one faulty CPU can then neither make nor hide the answer);
// with a single CPU, the bits that at least two of its variants gave.
std::optional<double> answer(const std::vector<Worker*>& active, size_t variants, size_t ranges,
                             size_t r) {
    // Keyed by bits, with a set of CPU numbers, so a CPU counts once for a sum however many of its
    // variants gave it. With CPUs 0 and 1 giving X and CPU 2 giving Y, X has two CPUs and wins; Y
    // has one and is passed over.
    std::map<uint64_t, std::set<int>> cpus;
    std::map<uint64_t, int> variants_giving;
    std::map<uint64_t, double> value;
    for (const Worker* w : active)
        for (size_t v = 0; v < variants; ++v) {
            const double x = w->results[v * ranges + r];
            cpus[bits_of(x)].insert(w->place.cpu);
            ++variants_giving[bits_of(x)];
            value[bits_of(x)] = x;
        }
    const size_t need_cpus = active.size() >= 2 ? 2 : 1;
    std::optional<double> best;
    size_t best_cpus = 0;
    for (const auto& [bits, on] : cpus) {
        if (on.size() < need_cpus || (need_cpus == 1 && variants_giving[bits] < 2)) continue;
        // Strictly more CPUs are needed to replace the best, so a tie keeps the lower bit pattern,
        // which the map visits first.
        if (on.size() > best_cpus) best = value[bits], best_cpus = on.size();
    }
    return best;
}

struct Coordinator {
    const Plan& plan;
    std::vector<Worker>& workers;
    Outcome& out;
    std::set<std::pair<int, size_t>> named;  // (cpu, variant) already reported

    std::vector<Worker*> active() {
        std::vector<Worker*> a;
        for (Worker& w : workers)
            if (!w.lost) a.push_back(&w);
        return a;
    }

    // Retests cpu's result for variant v on range r, on the CPU itself twice
    // and on up to two others, and reports it unless the others disagree
    // with the answer too.
    void retest(Worker& w, size_t v, const Range& range, double expected, double got) {
        const Variant& variant = plan.variants[v];
        int same_wrong = 0;
        for (int i = 0; i < 2; ++i) {
            const std::optional<double> again = sum_on(w.place.cpu, variant, range);
            // A rerun that could not be pinned says nothing either way. Any wrong bits count, even
            // if they differ from the first wrong result.
            if (again && bits_of(*again) != bits_of(expected)) ++same_wrong;
        }
        int others = 0, others_agree = 0;
        for (Worker* o : active()) {
            // Only CPUs that returned a sum count towards the two, so one that refuses is passed
            // over for the next. Reference CPUs serve here as well.
            if (o == &w || others == 2) continue;
            if (const std::optional<double> there = sum_on(o->place.cpu, variant, range)) {
                ++others;
                others_agree += bits_of(*there) == bits_of(expected);
            }
        }
        // One dissent among the others is enough to withhold the name. When no other CPU could
        // answer, the fault is reported on the comparison alone.
        if (others > 0 && others_agree < others) {
            out.disputed = true;
            out.notes.push_back("range " + range.text() + " with " + variant.label() +
                                ": the other CPUs disagree among themselves; no CPU named");
            return;
        }
        w.tallies[v].sound = false;
        out.faults.push_back({w.place, variant, range, expected, got, same_wrong > 0});
    }

    void compare(const std::vector<Range>& ranges) {
        // Fixed for the whole comparison: no worker changes its state until the next round starts.
        const std::vector<Worker*> now = active();
        const size_t nv = plan.variants.size();
        if (now.size() == 1 && nv == 1) {
            if (out.notes.empty())
                out.notes.push_back("one CPU and one kernel: no second answer to check against");
            return;
        }
        for (size_t r = 0; r < ranges.size(); ++r) {
            const std::optional<double> expected = answer(now, nv, ranges.size(), r);
            if (!expected) {
                out.disputed = true;
                out.notes.push_back("range " + ranges[r].text() + ": no two CPUs agree on its sum");
                continue;
            }
            for (Worker* w : now)
                for (size_t v = 0; v < nv; ++v) {
                    const double got = w->results[v * ranges.size() + r];
                    if (bits_of(got) == bits_of(*expected) || w->reference) continue;
                    // Inserted before the retest, so a CPU and variant are retested at most once
                    // in the whole screen, even if that retest ends in a dispute. This also bounds
                    // the time a faulty CPU can cost.
                    if (!named.insert({w->place.cpu, v}).second) continue;
                    retest(*w, v, ranges[r], *expected, got);
                }
        }
    }
};

}  // namespace

Outcome run_screen(const Plan& plan) {
    Outcome out;
    // Sized once and never grown, because the threads and the coordinator hold references and
    // pointers to its elements. Screened CPUs come first, then the reference ones.
    std::vector<Worker> workers(plan.cpus.size() + plan.reference_cpus.size());
    for (size_t i = 0; i < workers.size(); ++i) {
        Worker& w = workers[i];
        w.reference = i >= plan.cpus.size();
        w.place =
            w.reference ? Place{plan.reference_cpus[i - plan.cpus.size()], {}, {}} : plan.cpus[i];
        // One tally for each variant in the plan's order, filled before the thread starts, since
        // work() indexes them by variant.
        for (const Variant& v : plan.variants) w.tallies.push_back({w.place.cpu, v});
    }
    Rounds rounds;
    for (Worker& w : workers)
        w.thread = std::thread(work, std::ref(w), std::ref(rounds), std::cref(plan.variants));
    Coordinator coordinator{plan, workers, out, {}};
    const Clock::time_point began = Clock::now();
    double longest = 0.0;
    for (int64_t round = 0;; ++round) {
        const Clock::time_point round_began = Clock::now();
        std::vector<Range> ranges = ranges_for(plan.seed, round);
        {
            std::unique_lock<std::mutex> lock(rounds.m);
            // The ranges and the count are set under the same lock as the round number, so a woken
            // worker sees all three together. The wait then releases the lock to let the workers
            // in.
            rounds.ranges = ranges;
            rounds.pending = static_cast<int>(workers.size());
            rounds.round = round;
            rounds.start.notify_all();
            rounds.done.wait(lock, [&] { return rounds.pending == 0; });
        }
        coordinator.compare(ranges);
        out.rounds = round + 1;
        const double now = std::chrono::duration<double>(Clock::now() - began).count();
        // Measured after compare(), so the longest round includes its retests.
        longest =
            std::max(longest, std::chrono::duration<double>(Clock::now() - round_began).count());
        // Stops when another round as long as the longest might overrun: with 10 s allowed, 8.6 s
        // gone and a longest of 1.5 s, 10.1 > 10 ends it. The test comes last, so at least one
        // round runs.
        if (now + longest > plan.seconds || coordinator.active().empty()) break;
    }
    {
        std::lock_guard<std::mutex> lock(rounds.m);
        rounds.stop = true;
        rounds.start.notify_all();
    }
    // Joined before `rounds` goes out of scope, as the threads use it until they return; after
    // this the workers can be read without the lock.
    for (Worker& w : workers) w.thread.join();
    out.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    for (Worker& w : workers) {
        if (w.lost) out.notes.push_back("CPU " + std::to_string(w.place.cpu) + ": " + w.why);
        if (w.reference) continue;
        out.tallies.insert(out.tallies.end(), w.tallies.begin(), w.tallies.end());
    }
    return out;
}

}  // namespace lsum::screen
