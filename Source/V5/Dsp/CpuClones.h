#pragma once

// Under a sanitizer every function keeps its baseline body alone: the loader runs a clone's resolver while it
// relocates the module, before the sanitizer's runtime has started, and the resolver is instrumented like the rest
// (ThreadSanitizer's crashes there). GCC says so for the thread and address sanitizers; a sanitizer build defines
// VORLEN_SANITIZED for any other (cmake/Sanitizers.cmake). VORLEN_BASELINE_ONLY keeps the baseline bodies alone too:
// the CpuCopies test builds the files that include this header so, and compares what every copied function gives
// with the x86-64-v3 copies and without them (tests/copies/CpuCopiesProbe.cpp, cmake/Tests.cmake).
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__)                 \
    && ! defined(__SANITIZE_ADDRESS__) && ! defined(VORLEN_SANITIZED) && ! defined(VORLEN_BASELINE_ONLY)
#define VORLEN_CPU_V3_COPIES 1
#else
#define VORLEN_CPU_V3_COPIES 0
#endif

// A function marked VORLEN_CPU_CLONES is built twice on x86-64 with GCC, for the baseline and for x86-64-v3 (AVX2 and
// FMA), and the copy the processor can run is chosen once, when the module loads. Hot per-bin and per-sample loops
// use it to run four doubles at once where the processor allows. Both copies give the same bits (no multiply-add is
// fused, cmake/Engine.cmake), so a session renders alike on every processor; the CpuCopies test proves it on a
// processor with x86-64-v3. Mark functions in .cpp files only: the test builds those files twice.
#if VORLEN_CPU_V3_COPIES
#define VORLEN_CPU_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VORLEN_CPU_CLONES
#endif

// Where a function's x86-64-v3 copy needs a body of its own (intrinsics), it is written out as a function marked
// VORLEN_CPU_V3 beside the baseline one, and called only when cpuRunsV3 holds: on the processors for which
// VORLEN_CPU_CLONES picks its x86-64-v3 copy. Without the copies, cpuRunsV3 is false and the baseline bodies run;
// the CpuCopies test compares these pairs too.
#if VORLEN_CPU_V3_COPIES
#define VORLEN_CPU_V3 __attribute__((target("arch=x86-64-v3")))
namespace vorlen::v5
{
// Decided once, when the module loads.
inline const bool cpuRunsV3 = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("x86-64-v3") != 0;
}();
} // namespace vorlen::v5
#else
namespace vorlen::v5
{
inline constexpr bool cpuRunsV3 = false;
} // namespace vorlen::v5
#endif
