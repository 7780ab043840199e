#include "Rebuild/GranularOLACubic.h"

#include "Rebuild/CubicHistoryReader.h"
#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Double2.h"
#include "V5/Dsp/Float4.h"
#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#if VORLEN_CPU_V3_COPIES
#include <immintrin.h>
#endif

// Lanes pass only between always-inlined helpers of the x86-64-v3 copy, so the AVX argument ABI never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorlen::v5
{
namespace
{
std::uint32_t seedState(std::uint32_t seed) noexcept
{
    // xorshift32 stays at 0 for ever.
    return seed == 0 ? 1u : seed;
}

// Below this the grains carry no signal (every sounding grain sits at a window edge).
constexpr double silentWeight = 1.0e-9;

// The window at a table position by linear interpolation: position runs from 0 to at most a rounding past the last
// point, which only the final sample of a grain reaches and where the window reads 0.
template <typename Point>
[[gnu::always_inline]] inline float windowAt(const Point* window, double position) noexcept
{
    const auto i = static_cast<std::int64_t>(position);
    const Point& point = window[static_cast<std::size_t>(i)];
    return point.value + point.rise * static_cast<float>(position - static_cast<double>(i));
}

// Sample s's sums of its four grain lanes per channel, added in pairs, (0 + 1) + (2 + 3), both channels at once.
template <typename Lanes>
[[gnu::always_inline]] inline Double2 laneSums(const Lanes& lanes, std::uint32_t s) noexcept
{
    Float4 evens;
    Float4 odds;
    splitChannels(Float4::load(lanes.left[s]), Float4::load(lanes.right[s]), evens, odds);
    const Float4 pairs = evens + odds; // left 0 + 1, left 2 + 3, right 0 + 1, right 2 + 3
    splitChannels(pairs, pairs, evens, odds);
    return Double2::lowerOf(evens + odds);
}

// Where a grain reads while all four frames of each of its reads are held, at history index x >= 1 and window
// position `position`: the windowed taps go into sample s's lanes and the window value into its weight. Every copy of
// the held path takes its samples through this or through the same operations lane by lane, so all give the same bits.
template <typename Point, typename Lanes>
[[gnu::always_inline]] inline void addHeldSample(const Point* window, const float* historyLeft,
                                                 const float* historyRight, std::uint64_t mask, double x,
                                                 double position, Lanes& lanes, std::uint32_t s) noexcept
{
    const auto i = static_cast<std::int64_t>(x); // x >= 1: the floor
    const auto place = static_cast<std::size_t>(static_cast<std::uint64_t>(i - 1) & mask);
    const float gain = windowAt(window, position);
    const Float4 weights =
        CubicHistoryReader::weightsAt(static_cast<float>(x - static_cast<double>(i))) * Float4::filled(gain);
    (Float4::load(lanes.left[s]) + weights * Float4::load(historyLeft + place)).store(lanes.left[s]);
    (Float4::load(lanes.right[s]) + weights * Float4::load(historyRight + place)).store(lanes.right[s]);
    lanes.gains[s] += gain;
}

// A held grain over `samples` samples from age `age`: the grain reads start + age x step and the window age x
// windowStep.
template <typename Point, typename Lanes>
[[gnu::always_inline]] inline void addHeldGrainBaseline(const Point* window, const float* historyLeft,
                                                        const float* historyRight, std::uint64_t mask, double start,
                                                        double step, double windowStep, double age, Lanes& lanes,
                                                        std::uint32_t samples) noexcept
{
    // Whole numbers below 2^32 count exactly in a double.
    for (std::uint32_t s = 0; s < samples; ++s, age += 1.0)
        addHeldSample(window, historyLeft, historyRight, mask, start + age * step, age * windowStep, lanes, s);
}

#if VORLEN_CPU_V3_COPIES
// The cubic's weight terms twice over, for two samples in the two halves of eight lanes: whole registers that the
// additions and multiplications take from memory as they stand.
struct PairTerms
{
    alignas(32) float a[8];
    alignas(32) float b[8];
    alignas(32) float c[8];
    alignas(32) float scale[8];
};
constexpr PairTerms twiceOver(const CubicHistoryReader::WeightTerms& t) noexcept
{
    PairTerms p {};
    for (std::size_t k = 0; k < 8; ++k)
    {
        p.a[k] = t.a[k % 4];
        p.b[k] = t.b[k % 4];
        p.c[k] = t.c[k % 4];
        p.scale[k] = t.scale[k % 4];
    }
    return p;
}
constexpr PairTerms pairTerms = twiceOver(CubicHistoryReader::weightTerms);

// Two samples' windowed taps into their lanes (left and right: eight floats each, the two samples' four), with the
// fractions t and the window values in lanes 0 to 3 for the first sample and 4 to 7 for the second. Inlined into
// the x86-64-v3 copy alone, so no vector crosses a call.
[[gnu::always_inline]] VORLEN_CPU_V3 inline void addHeldPairV3(const float* historyLeft, const float* historyRight,
                                                               std::size_t place0, std::size_t place1, __m256 t,
                                                               __m256 gains, float* left, float* right) noexcept
{
    const __m256 weights =
        _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_add_ps(t, _mm256_load_ps(pairTerms.a)),
                                                                _mm256_add_ps(t, _mm256_load_ps(pairTerms.b))),
                                                  _mm256_add_ps(t, _mm256_load_ps(pairTerms.c))),
                                    _mm256_load_ps(pairTerms.scale)),
                      gains);
    const __m256 taps = _mm256_loadu2_m128(historyLeft + place1, historyLeft + place0);
    const __m256 tapsRight = _mm256_loadu2_m128(historyRight + place1, historyRight + place0);
    _mm256_store_ps(left, _mm256_add_ps(_mm256_load_ps(left), _mm256_mul_ps(weights, taps)));
    _mm256_store_ps(right, _mm256_add_ps(_mm256_load_ps(right), _mm256_mul_ps(weights, tapsRight)));
}

// Lane k of four storage places.
template <int k>
[[gnu::always_inline]] VORLEN_CPU_V3 inline std::size_t placeOf(__m128i places) noexcept
{
    return static_cast<std::size_t>(static_cast<std::uint32_t>(_mm_extract_epi32(places, k)));
}

// addHeldGrainBaseline four samples at a time: the doubles of the four in four lanes, their weights and taps two
// samples at a time in the two halves of eight lanes, every lane through the operations addHeldSample gives its sample.
template <typename Point, typename Lanes>
[[gnu::always_inline]] VORLEN_CPU_V3 inline void
addHeldGrainV3(const Point* window, const float* historyLeft, const float* historyRight, std::uint64_t mask,
               double start, double step, double windowStep, double age, Lanes& lanes, std::uint32_t samples) noexcept
{
    static_assert(sizeof(Point) == sizeof(double), "a window point gathers as one double");
    // Lanes 0 to 3 take the first sample's float of a pair, 4 to 7 the second's.
    const __m256i firstPair = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i secondPair = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    // Gathered points (value, rise) x 4 to the four values and the four rises.
    const __m256i valuesThenRises = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256d starts = _mm256_set1_pd(start);
    const __m256d steps = _mm256_set1_pd(step);
    const __m256d windowSteps = _mm256_set1_pd(windowStep);
    const __m256d counting = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    constexpr int truncation = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    const __m128i placeMask = _mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint32_t>(mask)));

    // Each sample's lanes follow the previous sample's: the four samples' lanes are walked over, not indexed.
    float* left = lanes.left[0];
    float* right = lanes.right[0];
    float* weightsSum = lanes.gains;
    std::uint32_t s = 0;
    for (; s + 4 <= samples; s += 4, age += 4.0, left += 16, right += 16, weightsSum += 4)
    {
        // Whole numbers below 2^32 count exactly in a double, so the four ages are those the samples count to.
        const __m256d ages = _mm256_add_pd(_mm256_set1_pd(age), counting);
        const __m256d x = _mm256_add_pd(starts, _mm256_mul_pd(ages, steps));
        // x >= 1 and the positions >= 0: truncation is the floor, and the whole parts convert exactly.
        const __m256d wholeX = _mm256_round_pd(x, truncation);
        const __m256 t = _mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_sub_pd(x, wholeX)));
        // The frames read lie within a few of each other: their distances from the first convert exactly. Their
        // places wrap at a mask below 2^32, so the low 32 bits of the first frame's index place them all.
        const std::int64_t first = _mm_cvttsd_si64(_mm256_castpd256_pd128(x)) - 1;
        const __m128i apart = _mm256_cvttpd_epi32(_mm256_sub_pd(wholeX, _mm256_permute4x64_pd(wholeX, 0)));
        const __m128i places =
            _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(static_cast<std::int32_t>(first)), apart), placeMask);

        const __m256d positions = _mm256_mul_pd(ages, windowSteps);
        const __m128 positionFractions =
            _mm256_cvtpd_ps(_mm256_sub_pd(positions, _mm256_round_pd(positions, truncation)));
        const __m256 points =
            _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_i32gather_pd(reinterpret_cast<const double*>(window),
                                                                          _mm256_cvttpd_epi32(positions),
                                                                          sizeof(Point))),
                                     valuesThenRises);
        const __m128 gains =
            _mm_add_ps(_mm256_castps256_ps128(points), _mm_mul_ps(_mm256_extractf128_ps(points, 1), positionFractions));
        const __m256 gains8 = _mm256_castps128_ps256(gains);

        addHeldPairV3(historyLeft, historyRight, placeOf<0>(places), placeOf<1>(places),
                      _mm256_permutevar8x32_ps(t, firstPair), _mm256_permutevar8x32_ps(gains8, firstPair), left, right);
        addHeldPairV3(historyLeft, historyRight, placeOf<2>(places), placeOf<3>(places),
                      _mm256_permutevar8x32_ps(t, secondPair), _mm256_permutevar8x32_ps(gains8, secondPair), left + 8,
                      right + 8);
        _mm_store_ps(weightsSum, _mm_add_ps(_mm_load_ps(weightsSum), gains));
    }
    for (; s < samples; ++s, age += 1.0)
        addHeldSample(window, historyLeft, historyRight, mask, start + age * step, age * windowStep, lanes, s);
}
#endif
} // namespace

void GranularOLACubic::Lanes::clear(std::uint32_t count) noexcept
{
    for (std::uint32_t s = 0; s < count; ++s)
    {
        Float4::zero().store(left[s]);
        Float4::zero().store(right[s]);
        gains[s] = 0.0f;
    }
}

void GranularOLACubic::prepare(double sampleRate) noexcept
{
    rate = clampSampleRate(sampleRate);
    // 5 ms between the dry input and the grains.
    fadeStep = rampStep(0.005, rate);

    const double last = static_cast<double>(windowPoints - 1);
    for (std::size_t i = 0; i < windowPoints; ++i)
        window[i].value =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / last));
    // The last point (exactly 0) rises nowhere: positions from it to the next table step read 0, as past the end.
    for (std::size_t i = 0; i + 1 < windowPoints; ++i)
        window[i].rise = window[i + 1].value - window[i].value;
    window[windowPoints - 1].rise = 0.0f;

    reset();
}

void GranularOLACubic::configure(const Settings& settings) noexcept
{
    sizeSeconds = clampOr(settings.sizeSeconds, 0.006, 0.25, 0.08);
    density = clampOr(settings.density, 2.0, 8.0, 4.0);
    spreadSeconds = clampOr(settings.spreadSeconds, 0.01, 2.0, 0.12);
    scatter = clampOr(settings.scatter, 0.0, 1.0, 0.25);
    speed = clampOr(settings.speed, -1.0, 1.0, 1.0);

    if (settings.seed != seed)
    {
        seed = settings.seed;
        generatorState = seedState(seed);
    }
}

void GranularOLACubic::reset() noexcept
{
    grains.fill(Grain {});
    generatorState = seedState(seed);
    countdown = 0;
    dropped = 0;
    fade = 0.0;
    misses = 0;
}

std::uint32_t GranularOLACubic::activeGrainCount() const noexcept
{
    return static_cast<std::uint32_t>(
        std::count_if(grains.begin(), grains.end(), [](const Grain& g) { return g.age < g.length; }));
}

double GranularOLACubic::cycleProgress() const noexcept
{
    for (const auto& grain : grains)
        if (grain.age < grain.length)
            return static_cast<double>(grain.age) / static_cast<double>(grain.length);
    return 0.0;
}

// When the countdown has run out, a grain starts at a seeded random place that keeps the whole grain, travel
// included, inside what the ring holds while it plays.
void GranularOLACubic::startGrainWhenDue(const SourceHistory::View& view) noexcept
{
    if (countdown == 0)
    {
        const double r = rate;
        const std::uint64_t w = view.writeCount;
        const double g = std::max(std::round(sizeSeconds * r), 4.0); // samples
        const double travel = speed * (g - 1.0);                     // history frames covered by one grain
        const double newest = static_cast<double>(w);
        const double overwritten = w > view.capacity ? static_cast<double>(w - view.capacity) : 0.0;

        const double earliest = g + overwritten + std::max(-travel, 0.0) + 2.0;
        const double latest = newest - 2.0 + std::min((g - 1.0) - travel, 0.0);

        if (earliest <= latest)
        {
            const auto free = std::find_if(grains.begin(), grains.end(),
                                           [](const Grain& grain) { return grain.age >= grain.length; });
            if (free != grains.end())
            {
                const double u = 2.0 * static_cast<double>(xorshift32(generatorState)) / 4294967295.0 - 1.0;
                const double start = newest - 2.0 - (1.0 + u * scatter) * spreadSeconds * r;
                // The window runs over 2048 table steps in g - 1 samples.
                *free = { std::clamp(start, earliest, latest), speed, 0u, static_cast<std::uint32_t>(g),
                          2048.0 / (g - 1.0) };
            }
            else
            {
                ++dropped;
            }
        }

        countdown = std::max(static_cast<std::int32_t>(std::round(r * sizeSeconds / density)), std::int32_t { 1 });
    }
    --countdown;
}

namespace
{
// Whether every read of a grain over `samples` samples from sample 0 of the run, whose view stands at sample 0, has
// all four frames held. A grain moves at most one frame per sample while the newest frame moves exactly one, so
// when the reads at the first and the last sample have them, so have all reads in between.
template <typename Grain>
[[gnu::always_inline]] inline bool heldOver(const Grain& grain, const SourceHistory::View& view,
                                            std::uint32_t samples) noexcept
{
    const auto heldAt = [&](std::uint32_t s) noexcept
    {
        const double x = grain.start + static_cast<double>(grain.age + s) * grain.step;
        const std::uint64_t w = view.writeCount + s;
        if (! (x >= 1.0 && x < static_cast<double>(w)))
            return false;
        const auto i = static_cast<std::uint64_t>(x);
        return w - i > 2 && w - (i - 1) <= view.capacity && view.left != nullptr;
    };
    return heldAt(0) && heldAt(samples - 1);
}

// A grain some of whose reads may lack frames, sample by sample: a read that lacks them counts as a miss.
template <typename Grain, typename Point, typename Lanes>
[[gnu::always_inline]] inline void addUnheldGrain(const Grain& grain, const Point* window,
                                                  const SourceHistory::View& view, Lanes& lanes, std::uint32_t samples,
                                                  std::uint32_t& misses) noexcept
{
    SourceHistory::View at = view;
    for (std::uint32_t s = 0; s < samples; ++s)
    {
        at.writeCount = view.writeCount + s;
        const double age = static_cast<double>(grain.age + s);
        const auto taps = CubicHistoryReader::taps(at, grain.start + age * grain.step);
        if (! taps.found)
        {
            ++misses;
            continue;
        }
        const float gain = windowAt(window, age * grain.windowStep);
        const Float4 weights = CubicHistoryReader::weightsAt(taps.fraction) * Float4::filled(gain);
        (Float4::load(lanes.left[s]) + weights * Float4::load(view.left + taps.place)).store(lanes.left[s]);
        (Float4::load(lanes.right[s]) + weights * Float4::load(view.right + taps.place)).store(lanes.right[s]);
        lanes.gains[s] += gain;
    }
}

#if VORLEN_CPU_V3_COPIES
// Every sounding grain over `count` samples as GranularOLACubic::addGrain adds it, in grain order, with the
// x86-64-v3 kernel for the held ones inlined.
template <typename Grains, typename Point, typename Lanes>
VORLEN_CPU_V3 void addGrainsV3(Grains& grains, const Point* window, const SourceHistory::View& view, Lanes& lanes,
                               std::uint32_t count, std::uint32_t& misses) noexcept
{
    for (auto& grain : grains)
    {
        if (grain.age >= grain.length)
            continue;
        const std::uint32_t samples = std::min(count, grain.length - grain.age);
        if (heldOver(grain, view, samples))
            addHeldGrainV3(window, view.left, view.right, view.mask, grain.start, grain.step, grain.windowStep,
                           static_cast<double>(grain.age), lanes, samples);
        else
            addUnheldGrain(grain, window, view, lanes, samples, misses);
        grain.age += samples;
    }
}
#endif
} // namespace

// One grain over `count` samples from sample 0 of the run, whose view stands at sample 0: every read adds the
// grain's windowed taps into that sample's four lanes per channel and its window value into the sample's weight.
// Grains go one after the other, so every sample still sums its grains in their order.
[[gnu::always_inline]] inline void GranularOLACubic::addGrain(Grain& grain, const SourceHistory::View& view,
                                                              Lanes& lanes, std::uint32_t count) noexcept
{
    const std::uint32_t samples = std::min(count, grain.length - grain.age);
    if (samples == 0)
        return;
    if (heldOver(grain, view, samples))
        addHeldGrainBaseline(window.data(), view.left, view.right, view.mask, grain.start, grain.step, grain.windowStep,
                             static_cast<double>(grain.age), lanes, samples);
    else
        addUnheldGrain(grain, window.data(), view, lanes, samples, misses);
    grain.age += samples;
}

namespace
{
// The window-normalised sum of the sounding grains at `fade`, blended with the sanitised input.
[[gnu::always_inline]] inline StereoSample blend(Double2 sums, double weight, double fade, StereoSample input) noexcept
{
    return (Double2::filled(fade) * sums / Double2::filled(weight) + Double2::filled(1.0 - fade) * Double2::of(input))
        .guarded();
}

#if VORLEN_CPU_V3_COPIES
// blend over a stretch whose fades are worked out, two samples at a time in four double lanes, each lane through the
// operations blend gives its channel. Each channel's four grain lanes add in pairs, (0 + 1) + (2 + 3), as mix adds
// them. `settled`: every fade is 1 and `fades` is not read.
template <bool settled, typename Lanes>
[[gnu::always_inline]] VORLEN_CPU_V3 inline void blendPairsV3(const Lanes& lanes, const double* fades,
                                                              const StereoSample* clean, StereoSample* out,
                                                              std::uint32_t count) noexcept
{
    const __m256d largest = _mm256_set1_pd(static_cast<double>(std::numeric_limits<float>::max()));
    const __m256d lowest = _mm256_sub_pd(_mm256_setzero_pd(), largest);
    const __m256d ones = _mm256_set1_pd(1.0);
    constexpr int firstTwice = 0b01010000; // lanes (0, 0, 1, 1)
    std::uint32_t s = 0;
    for (; s + 2 <= count; s += 2)
    {
        // Per half: left (0 + 1), left (2 + 3), right (0 + 1), right (2 + 3), then the left and the right sums.
        const __m256 pairs = _mm256_hadd_ps(_mm256_load_ps(lanes.left[s]), _mm256_load_ps(lanes.right[s]));
        const __m256 sums4 = _mm256_hadd_ps(pairs, pairs);
        const __m256d sums = _mm256_cvtps_pd(
            _mm256_castps256_ps128(_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(sums4), 0b1000))));
        const __m256d fadeLanes =
            settled ? ones : _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_load_pd(fades + s)), firstTwice);
        const __m128d weights2 =
            _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(lanes.gains + s))));
        const __m256d weights = _mm256_permute4x64_pd(_mm256_castpd128_pd256(weights2), firstTwice);
        const __m256d inputs = _mm256_cvtps_pd(_mm_loadu_ps(&clean[s].left));
        const __m256d y = _mm256_add_pd(_mm256_div_pd(_mm256_mul_pd(fadeLanes, sums), weights),
                                        _mm256_mul_pd(_mm256_sub_pd(ones, fadeLanes), inputs));
        const __m256d finite = _mm256_cmp_pd(_mm256_sub_pd(y, y), _mm256_setzero_pd(), _CMP_EQ_OQ);
        const __m256d clamped = _mm256_min_pd(_mm256_max_pd(y, lowest), largest);
        _mm_storeu_ps(&out[s].left, _mm256_cvtpd_ps(_mm256_and_pd(finite, clamped)));
    }
    if (s < count)
        out[s] = blend(laneSums(lanes, s), lanes.gains[s], settled ? 1.0 : fades[s], clean[s]);
}

// blend over a stretch in which every sample's weight is above silentWeight, the fades first, one after the other.
// Returns false, leaving `fade` as it was, when some weight is not above silentWeight.
template <typename Lanes>
VORLEN_CPU_V3 bool blendSoundingRunV3(const Lanes& lanes, const StereoSample* clean, StereoSample* out,
                                      std::uint32_t count, double& fade, double fadeStep) noexcept
{
    if (fade == 1.0)
    {
        // A full fade stays 1 at every sounding sample: 1 + fadeStep clamps back to 1.
        const __m256d silent = _mm256_set1_pd(silentWeight);
        std::uint32_t s = 0;
        for (; s + 4 <= count; s += 4)
            if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_cvtps_pd(_mm_load_ps(lanes.gains + s)), silent, _CMP_GT_OQ))
                != 0xF)
                return false;
        for (; s < count; ++s)
            if (! (static_cast<double>(lanes.gains[s]) > silentWeight))
                return false;
        blendPairsV3<true>(lanes, nullptr, clean, out, count);
        return true;
    }

    alignas(32) double fades[GranularOLACubic::maximumRun];
    double f = fade;
    for (std::uint32_t s = 0; s < count; ++s)
    {
        if (! (static_cast<double>(lanes.gains[s]) > silentWeight))
            return false;
        f = std::clamp(f + fadeStep, 0.0, 1.0);
        fades[s] = f;
    }
    fade = f;
    blendPairsV3<false>(lanes, fades, clean, out, count);
    return true;
}
#endif
} // namespace

// The window-normalised sum of the sounding grains, faded against the sanitised input when none sounds.
[[gnu::always_inline]] inline StereoSample GranularOLACubic::mix(const Lanes& lanes, std::uint32_t sample,
                                                                 StereoSample input) noexcept
{
    const Double2 sums = laneSums(lanes, sample);
    const double weight = lanes.gains[sample];

    fade = std::clamp(weight > silentWeight ? fade + fadeStep : fade - fadeStep, 0.0, 1.0);
    if (weight <= silentWeight)
        return input;
    return blend(sums, weight, fade, input);
}

StereoSample GranularOLACubic::process(const SourceHistory::View& view, StereoSample input) noexcept
{
    startGrainWhenDue(view);
    Lanes lanes;
    lanes.clear(1);
    for (auto& grain : grains)
        if (grain.age < grain.length)
            addGrain(grain, view, lanes, 1);
    return mix(lanes, 0, { sanitiseInput(input.left), sanitiseInput(input.right) });
}

// Built for the baseline and for x86-64-v3 with the grain loop inlined; without contraction into fused multiply-adds
// both copies give the same bits.
VORLEN_CPU_CLONES void GranularOLACubic::processRun(const SourceHistory::View& first, const StereoSample* input,
                                                    StereoSample* out, std::uint32_t count) noexcept
{
    std::uint32_t done = 0;
    while (done < count)
    {
        // From one grain start to the next the grains stay the same: each runs over the whole stretch.
        SourceHistory::View view = first;
        view.writeCount = first.writeCount + done;
        startGrainWhenDue(view);
        const std::uint32_t stretch = std::min({ count - done, static_cast<std::uint32_t>(countdown) + 1, maximumRun });
        countdown -= static_cast<std::int32_t>(stretch - 1);

        Lanes lanes;
        lanes.clear(stretch);
#if VORLEN_CPU_V3_COPIES
        if (cpuRunsV3)
            addGrainsV3(grains, window.data(), view, lanes, stretch, misses);
        else
#endif
            for (auto& grain : grains)
                if (grain.age < grain.length)
                    addGrain(grain, view, lanes, stretch);
        StereoSample clean[maximumRun];
        sanitiseFrames(input + done, clean, stretch);
#if VORLEN_CPU_V3_COPIES
        if (! (cpuRunsV3 && blendSoundingRunV3(lanes, clean, out + done, stretch, fade, fadeStep)))
#endif
            for (std::uint32_t s = 0; s < stretch; ++s)
                out[done + s] = mix(lanes, s, clean[s]);
        done += stretch;
    }
}
} // namespace vorlen::v5
