# SPDX-License-Identifier: BSD-3-Clause
# Runs largesum_bench on a short filter and checks that its JSON holds, for
# every result, the counters and context that the sweep promises, and for the
# fixed run's row its repetitions and their aggregates.
# KERNELS: the architecture's vector kernels to run besides the generic one.
# cmake -DBENCH=<program> -DOUT=<json> -DKERNELS=<k;...> [-DEMULATOR=<cmd>] -P bench_test.cmake
list(JOIN KERNELS "|" alternatives)
set(filter "largesum/(${alternatives}|generic)/threads:[0-9]+/terms:1000/|empty_region/threads:1/")
# The fixed run's row takes seconds per run under an emulator.
if(NOT EMULATOR)
    string(APPEND filter "|generic/threads:1/terms:100000000/")
endif()
execute_process(
    COMMAND ${EMULATOR} ${BENCH} "--benchmark_filter=${filter}"
        --benchmark_min_time=0.01 --benchmark_format=json --benchmark_out=${OUT}
    RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "largesum_bench exited with ${rc}")
endif()
file(READ ${OUT} json)

# The record's head, one entry per member, beside the sweep's own.
foreach(key schema version commit time_utc kernel.name build.compiler build.openmp_spec_date
        openmp.wtick_s openmp.proc_bind openmp.num_places openmp.environment.OMP_PROC_BIND
        machine.host machine.cpu_model placement.allowed_cpus first_empty_region_us floors)
    string(JSON value ERROR_VARIABLE missing GET "${json}" context ${key})
    if(missing OR value STREQUAL "")
        message(FATAL_ERROR "context has no ${key}")
    endif()
endforeach()

# The thread counts come from the CPUs the process may use, not the
# machine's: 1, those CPUs and twice them (a CPU set of 8 on 16 gives 8, 16).
string(JSON allowed GET "${json}" context placement.allowed_cpus)
string(JSON allowed_count LENGTH "${allowed}")
math(EXPR twice "2 * ${allowed_count}")
set(want_threads 1 ${allowed_count} ${twice})
list(REMOVE_DUPLICATES want_threads)
string(JSON counts GET "${json}" context thread_counts)
string(JSON n_counts LENGTH "${counts}")
set(thread_counts "")
math(EXPR last_count "${n_counts} - 1")
foreach(i RANGE ${last_count})
    string(JSON t GET "${counts}" ${i})
    list(APPEND thread_counts ${t})
endforeach()
if(NOT thread_counts STREQUAL want_threads)
    message(FATAL_ERROR "thread_counts ${counts}, but the process may use ${allowed_count} CPUs ${allowed}")
endif()

string(JSON count LENGTH "${json}" benchmarks)
set(seen "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON name GET "${json}" benchmarks ${i} name)
    string(JSON error ERROR_VARIABLE none GET "${json}" benchmarks ${i} error_occurred)
    if(error)
        string(JSON message GET "${json}" benchmarks ${i} error_message)
        message(FATAL_ERROR "${name}: ${message}")
    endif()
    # The label names the kernel that the timed calls ran.
    string(JSON label ERROR_VARIABLE none GET "${json}" benchmarks ${i} label)
    string(REGEX MATCH "^largesum/([a-z0-9_]+)/" kernel "${name}")
    set(kernel "${CMAKE_MATCH_1}")
    if(NOT kernel STREQUAL "empty_region" AND NOT label STREQUAL kernel)
        message(FATAL_ERROR "${name} ran the ${label} kernel")
    endif()
    string(JSON run_type GET "${json}" benchmarks ${i} run_type)
    if(run_type STREQUAL "aggregate")
        list(APPEND seen "${name}")
        continue()
    endif()
    set(floor_counters floor_ns_per_term limit_ratio divider_ratio add_chain_ratio divider_runs
        add_chain_runs full_clock_chain_runs order_ratio clock_penalty)
    if(name MATCHES "empty_region")
        set(wanted us_per_region)
    elseif(name MATCHES "threads:1/")
        set(wanted ns_per_term terms_per_second ${floor_counters})
    else()
        set(wanted ns_per_term terms_per_second ${floor_counters} speedup)
    endif()
    foreach(counter ${wanted})
        string(JSON value ERROR_VARIABLE missing GET "${json}" benchmarks ${i} ${counter})
        if(missing OR NOT value GREATER 0)
            message(FATAL_ERROR "${name}: counter ${counter} missing or not positive (${value})")
        endif()
    endforeach()
    # 0 where runs are shorter than a tick of the routine's clock.
    string(JSON ticks ERROR_VARIABLE missing GET "${json}" benchmarks ${i} clock_ticks)
    if(missing OR ticks LESS 0)
        message(FATAL_ERROR "${name}: counter clock_ticks missing or negative (${ticks})")
    endif()
    if(NOT name MATCHES "empty_region")
        string(JSON runs GET "${json}" benchmarks ${i} iterations)
        set(run_runs ${runs})
        string(JSON divider_runs GET "${json}" benchmarks ${i} divider_runs)
        string(JSON add_chain_runs GET "${json}" benchmarks ${i} add_chain_runs)
        string(JSON full_clock_chain_runs GET "${json}" benchmarks ${i} full_clock_chain_runs)
        # One floor run after each timed run, the three floors in turn: the
        # divider, the add chain beside the kernel's width of work, the add
        # chain alone.
        string(REGEX REPLACE "\\.0*$" "" divider_runs "${divider_runs}")
        string(REGEX REPLACE "\\.0*$" "" add_chain_runs "${add_chain_runs}")
        string(REGEX REPLACE "\\.0*$" "" full_clock_chain_runs "${full_clock_chain_runs}")
        math(EXPR floor_runs "${divider_runs} + ${add_chain_runs} + ${full_clock_chain_runs}")
        math(EXPR apart "${divider_runs} - ${full_clock_chain_runs}")
        math(EXPR chains_apart "${add_chain_runs} - ${full_clock_chain_runs}")
        if(NOT (floor_runs EQUAL runs OR (runs LESS 3 AND floor_runs EQUAL 3)) OR apart GREATER 1
           OR apart LESS 0 OR chains_apart GREATER 1 OR chains_apart LESS 0)
            message(FATAL_ERROR "${name}: ${runs} runs but ${divider_runs} divider, ${add_chain_runs} add-chain and ${full_clock_chain_runs} full-clock chain runs")
        endif()
        # Fastest runs and the runs' spread only where the routine's clock
        # resolves a run (libomp's ticks in microseconds): a run of 0 ticks
        # made the best-over-best ratio 0.
        string(JSON best ERROR_VARIABLE missing GET "${json}" benchmarks ${i} limit_ratio_best)
        if(ticks GREATER_EQUAL 100 AND (missing OR NOT best GREATER 0))
            message(FATAL_ERROR "${name}: limit_ratio_best missing or not positive (${best})")
        elseif(ticks LESS 100 AND NOT missing)
            message(FATAL_ERROR "${name}: limit_ratio_best from runs of ${ticks} clock ticks")
        endif()
        if(ticks LESS 100)
            set(run_runs 0)
        endif()
        # A spread wherever there are four values to take quartiles of; it may
        # be 0 when a clock tick is coarser than the runs.
        foreach(counter run divider add_chain full_clock_chain)
            string(JSON value ERROR_VARIABLE missing GET "${json}" benchmarks ${i} ${counter}_iqr)
            if(${counter}_runs GREATER_EQUAL 4 AND (missing OR value LESS 0))
                message(FATAL_ERROR "${name}: ${counter}_iqr missing or negative (${value})")
            elseif(${counter}_runs LESS 4 AND NOT missing)
                message(FATAL_ERROR "${name}: ${counter}_iqr from ${${counter}_runs} values or unresolved runs")
            endif()
        endforeach()
        # The floor is the larger of the divider and the add chain: its ratio
        # is the smaller of theirs.
        string(JSON floor_ratio GET "${json}" benchmarks ${i} limit_ratio)
        foreach(other divider add_chain)
            string(JSON other_ratio GET "${json}" benchmarks ${i} ${other}_ratio)
            if(floor_ratio GREATER other_ratio)
                message(FATAL_ERROR "${name}: limit_ratio ${floor_ratio} above ${other}_ratio ${other_ratio}")
            endif()
        endforeach()
    endif()
    list(APPEND seen ${name})
endforeach()

set(expected_results largesum/empty_region/threads:1/terms:0)
foreach(t IN LISTS thread_counts)
    list(APPEND expected_results largesum/generic/threads:${t}/terms:1000)
endforeach()
foreach(kernel IN LISTS KERNELS)
    list(APPEND expected_results largesum/${kernel}/threads:1/terms:1000)
endforeach()
if(NOT EMULATOR)
    # Five repetitions of the fixed run, then Google Benchmark's aggregates
    # of them, with the spread's ends.
    set(fixed largesum/generic/threads:1/terms:100000000/repeats:5/manual_time)
    set(repeats 0)
    foreach(name IN LISTS seen)
        if(name STREQUAL fixed)
            math(EXPR repeats "${repeats} + 1")
        endif()
    endforeach()
    if(NOT repeats EQUAL 5)
        message(FATAL_ERROR "want 5 repetitions of ${fixed}, got ${repeats}")
    endif()
    foreach(aggregate mean median stddev min max)
        list(APPEND expected_results ${fixed}_${aggregate})
    endforeach()
endif()
foreach(expected IN LISTS expected_results)
    if(NOT seen MATCHES "${expected}(/|;|$)")
        message(FATAL_ERROR "no result for ${expected}; got: ${seen}")
    endif()
endforeach()
message(STATUS "largesum_bench: ${count} results with their counters")
