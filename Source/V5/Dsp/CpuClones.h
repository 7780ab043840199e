#pragma once

// A function marked VORLEN_CPU_CLONES is built twice on x86-64 with GCC, for the baseline and for x86-64-v3 (AVX2 and
// FMA), and the copy the processor can run is chosen once, when the module loads. Hot per-bin and per-sample loops
// use it to run four doubles at once where the processor allows.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
#define VORLEN_CPU_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VORLEN_CPU_CLONES
#endif
