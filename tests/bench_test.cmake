# SPDX-License-Identifier: BSD-3-Clause
# Runs largesum_bench on a short filter and checks that its JSON holds, for
# every result, the counters and context that the sweep promises.
# KERNELS: the architecture's vector kernels to run besides the generic one.
# cmake -DBENCH=<program> -DOUT=<json> -DKERNELS=<k;...> [-DEMULATOR=<cmd>] -P bench_test.cmake
list(JOIN KERNELS "|" alternatives)
execute_process(
    COMMAND ${EMULATOR} ${BENCH}
        "--benchmark_filter=largesum/(${alternatives}|generic)/threads:[12]/terms:1000/|empty_region/threads:1/"
        --benchmark_min_time=0.01 --benchmark_format=json --benchmark_out=${OUT}
    RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "largesum_bench exited with ${rc}")
endif()
file(READ ${OUT} json)

foreach(key largesum_kernel openmp_runtime openmp_version omp_wtick_s first_empty_region_us
        division_limit_ns_per_term_generic add_chain_ns_per_term omp_proc_bind omp_num_places
        OMP_PROC_BIND OMP_PLACES)
    string(JSON value ERROR_VARIABLE missing GET "${json}" context ${key})
    if(missing OR value STREQUAL "")
        message(FATAL_ERROR "context has no ${key}")
    endif()
endforeach()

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
    if(name MATCHES "empty_region")
        set(wanted us_per_region)
    elseif(name MATCHES "threads:1/")
        set(wanted ns_per_term terms_per_second limit_ratio divider_ratio)
    else()
        set(wanted ns_per_term terms_per_second limit_ratio divider_ratio speedup)
    endif()
    foreach(counter ${wanted})
        string(JSON value ERROR_VARIABLE missing GET "${json}" benchmarks ${i} ${counter})
        if(missing OR NOT value GREATER 0)
            message(FATAL_ERROR "${name}: counter ${counter} missing or not positive (${value})")
        endif()
    endforeach()
    # The floor is the larger of the divider and the add chain, never below
    # the divider alone.
    if(NOT name MATCHES "empty_region")
        string(JSON floor_ratio GET "${json}" benchmarks ${i} limit_ratio)
        string(JSON divider_ratio GET "${json}" benchmarks ${i} divider_ratio)
        if(floor_ratio GREATER divider_ratio)
            message(FATAL_ERROR "${name}: limit_ratio ${floor_ratio} above divider_ratio ${divider_ratio}")
        endif()
    endif()
    list(APPEND seen ${name})
endforeach()

set(expected_results largesum/generic/threads:2/terms:1000 largesum/empty_region/threads:1/terms:0)
foreach(kernel IN LISTS KERNELS)
    list(APPEND expected_results largesum/${kernel}/threads:1/terms:1000)
endforeach()
foreach(expected IN LISTS expected_results)
    if(NOT seen MATCHES "${expected}/")
        message(FATAL_ERROR "no result for ${expected}; got: ${seen}")
    endif()
endforeach()
message(STATUS "largesum_bench: ${count} results with their counters")
