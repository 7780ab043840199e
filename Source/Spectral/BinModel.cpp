#include "Spectral/BinModel.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Lanes.h"

// Lanes pass only between always-inlined helpers of this file, so the AVX argument ABI never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorlen::v5
{
namespace
{
// Two complex values side by side, real part first: (a * b) for both.
[[gnu::always_inline]] inline Lanes multiplyPairs(Lanes a, Lanes b) noexcept
{
    const Lanes bRe = __builtin_shufflevector(b, b, 0, 0, 2, 2);
    const Lanes bIm = __builtin_shufflevector(b, b, 1, 1, 3, 3);
    const Lanes swapped = __builtin_shufflevector(a, a, 1, 0, 3, 2);
    return a * bRe + swapped * bIm * Lanes { -1.0, 1.0, -1.0, 1.0 };
}

[[gnu::always_inline]] inline std::uint32_t pairsOf(const BinModel& model) noexcept
{
    return (std::min(model.count, BinModel::maxComponents) + 1) / 2;
}

VORLEN_CPU_CLONES void advancePairs(BinModel* models, std::size_t count, bool twice) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
    {
        BinModel& model = models[i];
        double* a = reinterpret_cast<double*>(model.amplitudes.data());
        const double* r = reinterpret_cast<const double*>(model.rotations.data());
        const std::uint32_t pairs = pairsOf(model);
        for (std::uint32_t p = 0; p < pairs; ++p)
        {
            Lanes turn = loadLanes(r + 4 * p);
            if (twice)
                turn = multiplyPairs(turn, turn);
            storeLanes(a + 4 * p, multiplyPairs(loadLanes(a + 4 * p), turn));
        }
    }
}

VORLEN_CPU_CLONES void valuePairs(const BinModel* models, std::size_t count, Complex* values) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
    {
        const BinModel& model = models[i];
        const double* a = reinterpret_cast<const double*>(model.amplitudes.data());
        Lanes sum {};
        const std::uint32_t pairs = pairsOf(model);
        for (std::uint32_t p = 0; p < pairs; ++p)
            sum += loadLanes(a + 4 * p);
        values[i] = { sum[0] + sum[2], sum[1] + sum[3] };
    }
}
} // namespace

void advanceModels(BinModel* models, std::size_t count, std::uint32_t hops) noexcept
{
    if (hops == 1 || hops == 2)
    {
        advancePairs(models, count, hops == 2);
        return;
    }
    for (std::uint32_t h = 0; h < hops; ++h)
        advancePairs(models, count, false);
}

void modelValues(const BinModel* models, std::size_t count, Complex* values) noexcept
{
    valuePairs(models, count, values);
}
} // namespace vorlen::v5
