#pragma once

#include <cstring>

// Vector values only pass between helpers that are always inlined into the functions using them, so the ABI of
// passing vectors between functions, which the compiler warns about where AVX is not the baseline, never comes into
// play; the warning is off wherever these helpers are used.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorlen::v5
{
// Four doubles side by side, with GNU vector extensions: two SSE2 registers on the baseline x86-64, one AVX register
// in the copies that VORLEN_WIDE_CLONES builds. Each lane computes exactly what the same scalar expression would.
typedef double Double4 __attribute__((vector_size(32)));

// Two doubles side by side in one SSE2 register.
typedef double DoublePair __attribute__((vector_size(16)));

// A vector of doubles from memory without alignment, and back.
template <typename Vector>
[[gnu::always_inline]] inline Vector loadLanes(const double* p) noexcept
{
    Vector v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename Vector>
[[gnu::always_inline]] inline void storeLanes(double* p, Vector v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

[[gnu::always_inline]] inline Double4 loadDouble4(const double* p) noexcept
{
    return loadLanes<Double4>(p);
}

[[gnu::always_inline]] inline void storeDouble4(double* p, Double4 v) noexcept
{
    storeLanes(p, v);
}

[[gnu::always_inline]] inline Double4 filledDouble4(double x) noexcept
{
    return Double4 { x, x, x, x };
}

// Lane by lane: a where the mask lane is set, else b.
[[gnu::always_inline]] inline Double4 selectDouble4(Double4 a, Double4 b, Double4 mask) noexcept
{
    return mask != 0 ? a : b;
}
} // namespace vorlen::v5

// A function marked so is built twice on x86-64 with GCC, for the baseline and for AVX2 with FMA, and the copy the
// processor can run is chosen once when the module loads. Helpers it calls must be inlined into it to share the copy.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
#define VORLEN_WIDE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VORLEN_WIDE_CLONES
#endif
