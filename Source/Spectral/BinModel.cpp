#include "Spectral/BinModel.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Lanes.h"

#include <algorithm>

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
    // The difference in the real lanes and the sum in the imaginary ones: one AVX add-subtract.
    const Lanes direct = a * bRe;
    const Lanes crossed = swapped * bIm;
    return __builtin_shufflevector(direct - crossed, direct + crossed, 0, 5, 2, 7);
}

[[gnu::always_inline]] inline std::uint32_t pairsOf(const BinModel& model) noexcept
{
    return (std::min(model.count, BinModel::maxComponents) + 1) / 2;
}

// What advancePairs does with the two-hop turns kept for a bank.
enum class KeptTurns
{
    none,
    fill,
    reuse,
};

// Models from..to - 1 moved on by one hop, or two with Twice, their values summed into `values` with Values.
template <bool Twice, KeptTurns Kept, bool Values>
[[gnu::always_inline]] inline void advanceRun(BinModel* models, std::size_t from, std::size_t to, Complex* values,
                                              double* turns) noexcept
{
    for (std::size_t i = from; i < to; ++i)
    {
        BinModel& model = models[i];
        double* a = reinterpret_cast<double*>(model.amplitudes.data());
        const double* r = reinterpret_cast<const double*>(model.rotations.data());
        double* kept = Kept != KeptTurns::none ? turns + 2 * BinModel::maxComponents * i : nullptr;
        const std::uint32_t pairs = pairsOf(model);
        Lanes sum {};
        for (std::uint32_t p = 0; p < pairs; ++p)
        {
            Lanes turn;
            if constexpr (Kept == KeptTurns::reuse)
            {
                turn = loadLanes(kept + 4 * p);
            }
            else
            {
                turn = loadLanes(r + 4 * p);
                if constexpr (Twice)
                    turn = multiplyPairs(turn, turn);
                if constexpr (Kept == KeptTurns::fill)
                    storeLanes(kept + 4 * p, turn);
            }
            const Lanes moved = multiplyPairs(loadLanes(a + 4 * p), turn);
            storeLanes(a + 4 * p, moved);
            if constexpr (Values)
                sum += moved;
        }
        if constexpr (Values)
            values[i] = { sum[0] + sum[2], sum[1] + sum[3] };
    }
}

template <bool Twice, KeptTurns Kept>
[[gnu::always_inline]] inline void advanceAll(BinModel* models, std::size_t count, Complex* values,
                                              std::size_t valueCount, double* turns) noexcept
{
    const std::size_t valued = std::min(valueCount, count);
    advanceRun<Twice, Kept, true>(models, 0, valued, values, turns);
    advanceRun<Twice, Kept, false>(models, valued, count, values, turns);
}

// Every model moved on by one hop, or two with `twice`; the first valueCount models' values, when wanted, are
// summed from the moved amplitudes as valuePairs sums them. With `turns` (eight complex values per model) the
// two-hop turns r^2 are stored there (`fillTurns`) or taken from there instead of being squared again. Each case
// runs its own loop.
VORLEN_CPU_CLONES void advancePairs(BinModel* models, std::size_t count, bool twice, Complex* values,
                                    std::size_t valueCount, double* turns, bool fillTurns) noexcept
{
    if (turns != nullptr && ! fillTurns)
        advanceAll<false, KeptTurns::reuse>(models, count, values, valueCount, turns);
    else if (turns != nullptr && twice)
        advanceAll<true, KeptTurns::fill>(models, count, values, valueCount, turns);
    else if (turns != nullptr)
        advanceAll<false, KeptTurns::fill>(models, count, values, valueCount, turns);
    else if (twice)
        advanceAll<true, KeptTurns::none>(models, count, values, valueCount, turns);
    else
        advanceAll<false, KeptTurns::none>(models, count, values, valueCount, turns);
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
    advanceModels(models, count, hops, nullptr, 0);
}

namespace
{
// Models moved on by `hops`, with or without kept two-hop turns (`kept`, filled with `fill`); see advanceModels.
void advanceRange(BinModel* models, std::size_t count, std::uint32_t hops, Complex* values, std::size_t valueCount,
                  double* kept, bool fill) noexcept
{
    if (hops == 1 || hops == 2)
    {
        advancePairs(models, count, hops == 2, values, valueCount, hops == 2 ? kept : nullptr, fill);
        return;
    }
    for (std::uint32_t h = 0; h < hops; ++h)
        advancePairs(models, count, false, values, h + 1 == hops ? valueCount : 0, nullptr, false);
}
} // namespace

void advanceModels(BinModel* models, std::size_t count, std::uint32_t hops, Complex* values, std::size_t valueCount,
                   TwoHopTurns* turns) noexcept
{
    const std::size_t wanted = values != nullptr ? valueCount : 0;
    const bool keep = hops == 2 && turns != nullptr && count <= turns->turns.size();
    advanceRange(models, count, hops, values, wanted, keep ? reinterpret_cast<double*>(turns->turns.data()) : nullptr,
                 keep && ! turns->ready);
    if (keep)
        turns->ready = true;
}

void advanceTwoHops(BinModel* models, std::size_t count, std::size_t kept, TwoHopTurns& turns) noexcept
{
    count = std::min(count, turns.turns.size());
    kept = std::min(kept, count);
    auto* all = reinterpret_cast<double*>(turns.turns.data());
    advancePairs(models, kept, true, nullptr, 0, all, false);
    advancePairs(models + kept, count - kept, true, nullptr, 0, all + 2 * BinModel::maxComponents * kept, true);
}

void advanceOpenModels(BinModel* bank, std::size_t open, std::uint32_t hops, Complex* values,
                       std::uint32_t valueChannels, TwoHopTurns* turns) noexcept
{
    const bool keep = hops == 2 && turns != nullptr;
    double* kept = keep ? reinterpret_cast<double*>(turns->turns.data()) : nullptr;
    for (std::uint32_t ch = 0; ch < spectral::channels; ++ch)
    {
        const std::size_t first = ch * spectral::bins;
        const bool wanted = values != nullptr && ch < valueChannels;
        advanceRange(bank + first, open, hops, wanted ? values + first : nullptr, wanted ? open : 0,
                     keep ? kept + 2 * BinModel::maxComponents * first : nullptr, keep && ! turns->ready);
    }
    if (keep)
        turns->ready = true;
}

void modelValues(const BinModel* models, std::size_t count, Complex* values) noexcept
{
    valuePairs(models, count, values);
}
} // namespace vorlen::v5
