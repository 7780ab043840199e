# The x86-64-v3 copies of the processor-specific functions give the baseline copies' bits: PROBE (the engine library's
# copies, chosen for this processor) and BASELINE_PROBE (the baseline copies alone) print one digest per scenario,
# and every line must agree. NM lists the probes' symbols, to make sure that the baseline probe holds no x86-64-v3
# copy and the other does. glibc's maths functions have AVX2 and FMA versions of their own, chosen when the library
# loads: the baseline probe runs with them switched off, as on a processor without x86-64-v3.
#
#   cmake -DNM=nm -DPROBE=vorlen-copies-probe -DBASELINE_PROBE=vorlen-copies-probe-baseline -P CheckCpuCopies.cmake

function(x86_64_v3_copies binary result)
    execute_process(COMMAND "${NM}" -C "${binary}" OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${NM} cannot list ${binary}")
    endif()
    string(REGEX MATCHALL "[^\n]*\\.arch_x86_64_v3[^\n]*" copies "${symbols}")
    set(${result} "${copies}" PARENT_SCOPE)
endfunction()

x86_64_v3_copies("${PROBE}" copies)
list(LENGTH copies copyCount)
if(copyCount EQUAL 0)
    message(FATAL_ERROR "${PROBE} holds no x86-64-v3 copy: nothing to compare")
endif()
x86_64_v3_copies("${BASELINE_PROBE}" stray)
if(stray)
    string(REPLACE ";" "\n  " stray "${stray}")
    message(FATAL_ERROR "${BASELINE_PROBE} holds x86-64-v3 copies, from engine files that vorlen-engine-baseline "
                        "lacks (configure again):\n  ${stray}")
endif()

function(run_probe binary result)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ARGN} "${binary}" OUTPUT_VARIABLE output RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${binary} failed: ${failed}")
    endif()
    string(REGEX REPLACE "\n$" "" output "${output}")
    string(REPLACE "\n" ";" lines "${output}")
    set(${result} "${lines}" PARENT_SCOPE)
endfunction()

run_probe("${PROBE}" lines)
list(POP_FRONT lines processor)
if(NOT processor STREQUAL "processor runs x86-64-v3: yes")
    message("CpuCopies skipped: this processor lacks AVX2 or FMA (x86-64-v3), so both probes would run the baseline "
            "copies")
    return()
endif()
run_probe("${BASELINE_PROBE}" baselineLines GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA)
list(POP_FRONT baselineLines)

list(LENGTH lines scenarioCount)
list(LENGTH baselineLines baselineCount)
if(NOT scenarioCount EQUAL baselineCount)
    message(FATAL_ERROR "the probes ran ${scenarioCount} and ${baselineCount} scenarios")
endif()
set(differences "")
math(EXPR last "${scenarioCount} - 1")
foreach(i RANGE ${last})
    list(GET lines ${i} line)
    list(GET baselineLines ${i} baselineLine)
    if(NOT line STREQUAL baselineLine)
        string(REGEX REPLACE ": [0-9a-f]+$" "" scenario "${line}")
        list(APPEND differences "${scenario}")
    endif()
endforeach()
if(differences)
    list(LENGTH differences differenceCount)
    string(REPLACE ";" "\n  " differences "${differences}")
    message(FATAL_ERROR "${differenceCount} of ${scenarioCount} scenarios give other bits with the x86-64-v3 copies "
                        "than with the baseline ones:\n  ${differences}\n"
                        "(The baseline run has glibc's own AVX2 and FMA maths off too: run ${BASELINE_PROBE} with "
                        "and without GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA to tell which differs.)")
endif()
message("The ${copyCount} x86-64-v3 copies give the baseline copies' bits in all ${scenarioCount} scenarios")
