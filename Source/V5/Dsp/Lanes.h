#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Four doubles side by side (GNU vector extensions), for passes over arrays that run without branches: one AVX
// register in an x86-64-v3 copy of a function (VORLEN_CPU_CLONES), two SSE registers otherwise. The same expressions
// serve one value (T double) and four (T Lanes). The helpers are always inlined, so no vector crosses a call between
// copies built for different processors, and GCC's -Wpsabi note about that ABI is silenced for them (a file that
// passes lanes to functions of its own silences it too).
namespace vorlen::v5
{
typedef double Lanes __attribute__((vector_size(32)));
inline constexpr std::uint32_t laneCount = 4;
// Two doubles side by side in one SSE2 register.
typedef double LanePair __attribute__((vector_size(16)));

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

[[gnu::always_inline]] inline Lanes loadLanes(const double* p) noexcept
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void storeLanes(double* p, Lanes v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

[[gnu::always_inline]] inline LanePair loadPair(const double* p) noexcept
{
    LanePair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void storeLanes(double* p, LanePair v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

template <typename T>
[[gnu::always_inline]] inline T load(const double* p) noexcept
{
    if constexpr (std::is_same_v<T, double>)
        return *p;
    else
        return loadLanes(p);
}

template <typename T>
[[gnu::always_inline]] inline void store(double* p, T v) noexcept
{
    if constexpr (std::is_same_v<T, double>)
        *p = v;
    else
        storeLanes(p, v);
}

template <typename T>
[[gnu::always_inline]] inline T filled(double x) noexcept
{
    if constexpr (std::is_same_v<T, double>)
        return x;
    else
        return T { x, x, x, x };
}

// Each lane's square root; where no errno is set for it (-fno-math-errno), the four become one instruction.
template <typename T>
[[gnu::always_inline]] inline T root(T x) noexcept
{
    if constexpr (std::is_same_v<T, double>)
        return std::sqrt(x);
    else
        return T { std::sqrt(x[0]), std::sqrt(x[1]), std::sqrt(x[2]), std::sqrt(x[3]) };
}

template <typename T>
[[gnu::always_inline]] inline T clampedTo(T x, double low, double high) noexcept
{
    const T lo = filled<T>(low);
    const T hi = filled<T>(high);
    x = x > lo ? x : lo;
    return x < hi ? x : hi;
}

// Four complex numbers, held as their real and imaginary lanes, each turned by (byRe, byIm): one complex product
// per lane, in the order a scalar complex product takes it.
[[gnu::always_inline]] inline void turnLanes(Lanes& re, Lanes& im, Lanes byRe, Lanes byIm) noexcept
{
    const Lanes turnedRe = re * byRe - im * byIm;
    im = re * byIm + im * byRe;
    re = turnedRe;
}

// Lane by lane: a where the mask lane is set, else b.
[[gnu::always_inline]] inline Lanes selectLanes(Lanes a, Lanes b, Lanes mask) noexcept
{
    return mask != 0 ? a : b;
}

// The lanes' sum, added in a fixed order.
[[gnu::always_inline]] inline double total(Lanes x) noexcept
{
    return (x[0] + x[1]) + (x[2] + x[3]);
}

// body.operator()<Lanes>(k) for four values at a time from `first`, then body.operator()<double>(k) for what is left
// up to `last`.
template <typename Body>
[[gnu::always_inline]] inline void forLanes(std::uint32_t first, std::uint32_t last, Body&& body) noexcept
{
    std::uint32_t k = first;
    for (; k + laneCount - 1 <= last; k += laneCount)
        body.template operator()<Lanes>(k);
    for (; k <= last; ++k)
        body.template operator()<double>(k);
}
#pragma GCC diagnostic pop
} // namespace vorlen::v5
