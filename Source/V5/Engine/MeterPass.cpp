#include "V5/Engine/MeterPass.h"

#include "V5/Dsp/Double2.h"
#include "V5/Dsp/Float4.h"

#include <algorithm>

#if VORLEN_FLOAT4_SSE && defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#define VORLEN_METER_PASS_AVX2 1
#endif

namespace vorlen::v5
{
namespace
{
#pragma GCC diagnostic push
// Vectors of doubles stay inside the functions built for AVX.
#pragma GCC diagnostic ignored "-Wpsabi"

// The run's largest magnitudes, from the input and output peaks of two frames at a time, raise the given ones.
[[gnu::always_inline]] inline void raisePeaks(float* peaks, Float4 inPeaks, Float4 outPeaks) noexcept
{
    const Float4 run = maximum(lowerHalves(inPeaks, outPeaks), upperHalves(inPeaks, outPeaks));
    maximum(Float4::load(peaks), run).store(peaks);
}

[[gnu::always_inline]] inline void finishPeaks(MeterPass& pass, Float4 inPeaks, Float4 outPeaks) noexcept
{
    raisePeaks(pass.peaks, inPeaks, outPeaks);
    if (pass.levels != nullptr)
        raisePeaks(pass.levels->peaks, inPeaks, outPeaks);
}

// The larger magnitude of each frame's two input channels, in both of its lanes.
[[gnu::always_inline]] inline Float4 framePeaks(Float4 inMagnitudes) noexcept
{
    return maximum(inMagnitudes, channelsSwapped(inMagnitudes));
}

// The two frames from `i`, or where `pair` is false the one at `i` with upper halves of 0, their magnitudes raising the
// peaks; returns the larger input magnitude of each frame, in both of its lanes.
[[gnu::always_inline]] inline Float4 takeFrames(const StereoSample* input, const StereoSample* output, std::uint32_t i,
                                                bool pair, Float4& inFrames, Float4& outFrames, Float4& inPeaks,
                                                Float4& outPeaks) noexcept
{
    inFrames = pair ? Float4::load(&input[i].left) : Float4::of(input[i].left, input[i].right, 0.0f, 0.0f);
    outFrames = pair ? Float4::load(&output[i].left) : Float4::of(output[i].left, output[i].right, 0.0f, 0.0f);
    const Float4 inMagnitudes = magnitude(inFrames);
    inPeaks = maximum(inPeaks, inMagnitudes);
    outPeaks = maximum(outPeaks, magnitude(outFrames));
    return framePeaks(inMagnitudes);
}

// The sums of one pair of lanes, for the engine and, where it is given, the level meter: one square, two sums.
template <bool levels>
struct Squares
{
    Double2 engine;
    Double2 level;

    void add(Double2 x) noexcept
    {
        const Double2 square = x * x;
        engine += square;
        if constexpr (levels)
            level += square;
    }
};

// Two frames at a time: the input (inL, inR, inL, inR) and the output side by side, each pair of lanes in doubles.
template <bool levels, bool filter, bool envelope>
void passPairs(const StereoSample* input, const StereoSample* output, std::uint32_t count, MeterPass& pass) noexcept
{
    Float4 inPeaks = Float4::zero();
    Float4 outPeaks = Float4::zero();
    Squares<levels> in { Double2::of(pass.squares[0], pass.squares[1]), Double2::filled(0.0) };
    Squares<levels> out { Double2::of(pass.squares[2], pass.squares[3]), Double2::filled(0.0) };
    if constexpr (levels)
    {
        in.level = Double2::of(pass.levels->sums[0], pass.levels->sums[1]);
        out.level = Double2::of(pass.levels->sums[2], pass.levels->sums[3]);
    }
    MotionFilter::IdleStates states {};
    if constexpr (filter)
        states = *pass.filter;
    EnvelopeFollower::Run follower {};
    if constexpr (envelope)
        follower = *pass.envelope;

    const auto step = [&](Double2 inFrame, Double2 outFrame, Double2 framePeak) noexcept
    {
        if constexpr (filter)
            states.step(outFrame);
        if constexpr (envelope)
            follower.step(framePeak);
        in.add(inFrame);
        out.add(outFrame);
    };
    std::uint32_t i = 0;
    const MeterFilterPart* part = filter ? pass.filterParts : nullptr;
    do
    {
        const std::uint32_t end = part != nullptr ? std::min(part->end - pass.filterPartsFrom, count) : count;
        if constexpr (filter)
            if (part != nullptr)
            {
                states.coefficient1 = part->coefficient1;
                states.coefficient2 = part->coefficient2;
                ++part;
            }
        Float4 inFrames;
        Float4 outFrames;
        for (; i + 2 <= end; i += 2)
        {
            const Float4 peaks = takeFrames(input, output, i, true, inFrames, outFrames, inPeaks, outPeaks);
            step(Double2::lowerOf(inFrames), Double2::lowerOf(outFrames), Double2::lowerOf(peaks));
            step(Double2::upperOf(inFrames), Double2::upperOf(outFrames), Double2::upperOf(peaks));
        }
        if (i < end)
        {
            const Float4 peaks = takeFrames(input, output, i, false, inFrames, outFrames, inPeaks, outPeaks);
            step(Double2::lowerOf(inFrames), Double2::lowerOf(outFrames), Double2::lowerOf(peaks));
            ++i;
        }
    } while (i < count);

    finishPeaks(pass, inPeaks, outPeaks);
    const auto keep = [](double* lanes, Double2 low, Double2 high) noexcept
    {
        lanes[0] = low.left();
        lanes[1] = low.right();
        lanes[2] = high.left();
        lanes[3] = high.right();
    };
    keep(pass.squares, in.engine, out.engine);
    if constexpr (levels)
        keep(pass.levels->sums, in.level, out.level);
    if constexpr (filter)
        *pass.filter = states;
    if constexpr (envelope)
        *pass.envelope = follower;
}

#if VORLEN_METER_PASS_AVX2
// The same with AVX: each frame's four lanes are one register of doubles, and the filter's two stages of both
// channels another. Additions and multiplications stay separate, so every lane gives the bits of passPairs.
template <bool levels, bool filter, bool envelope>
struct WideLanes
{
    __m256d squares;
    __m256d levelSquares;
    __m256d states;
    __m256d coefficients;
    __m128d envelopeLevels;
    __m128d envelopeCoefficients;

    // One frame: input L, input R, output L, output R, and the larger input magnitude in both lanes.
    [[gnu::target("avx2"), gnu::always_inline]] void step(Float4 lanes, Double2 framePeak) noexcept
    {
        const __m256d x = _mm256_cvtps_pd(lanes.v);
        const __m256d square = _mm256_mul_pd(x, x);
        squares = _mm256_add_pd(squares, square);
        if constexpr (levels)
            levelSquares = _mm256_add_pd(levelSquares, square);
        if constexpr (filter)
        {
            const __m256d outputs = _mm256_permute4x64_pd(x, _MM_SHUFFLE(3, 2, 3, 2));
            states = _mm256_add_pd(states, _mm256_mul_pd(_mm256_sub_pd(outputs, states), coefficients));
        }
        if constexpr (envelope)
            envelopeLevels =
                _mm_add_pd(envelopeLevels, _mm_mul_pd(_mm_sub_pd(framePeak.v, envelopeLevels), envelopeCoefficients));
    }
};

template <bool levels, bool filter, bool envelope>
[[gnu::target("avx2")]] void passFrames(const StereoSample* input, const StereoSample* output, std::uint32_t count,
                                        MeterPass& pass) noexcept
{
    Float4 inPeaks = Float4::zero();
    Float4 outPeaks = Float4::zero();
    WideLanes<levels, filter, envelope> lanes {};
    lanes.squares = _mm256_loadu_pd(pass.squares);
    if constexpr (levels)
        lanes.levelSquares = _mm256_loadu_pd(pass.levels->sums);
    if constexpr (filter)
    {
        const auto& f = *pass.filter;
        lanes.states = _mm256_set_m128d(f.lowpass2.v, f.lowpass1.v);
        lanes.coefficients = _mm256_set_m128d(f.coefficient2.v, f.coefficient1.v);
    }
    if constexpr (envelope)
    {
        lanes.envelopeLevels = pass.envelope->levels.v;
        lanes.envelopeCoefficients = pass.envelope->coefficients.v;
    }

    // Four frames at a time: the peaks of all eight lanes at once, each frame's lanes picked from both halves; the
    // frames left over in each part two and one at a time. The maxima of the magnitudes are the same in any order.
    std::uint32_t i = 0;
    __m256 inPeaksWide = _mm256_setzero_ps();
    __m256 outPeaksWide = _mm256_setzero_ps();
    const __m256 signBits = _mm256_set1_ps(-0.0f);
    const MeterFilterPart* part = filter ? pass.filterParts : nullptr;
    do
    {
        const std::uint32_t end = part != nullptr ? std::min(part->end - pass.filterPartsFrom, count) : count;
        if constexpr (filter)
            if (part != nullptr)
            {
                lanes.coefficients = _mm256_set_m128d(part->coefficient2.v, part->coefficient1.v);
                ++part;
            }
        for (; i + 4 <= end; i += 4)
        {
            const __m256 inFrames = _mm256_loadu_ps(&input[i].left);
            const __m256 outFrames = _mm256_loadu_ps(&output[i].left);
            const __m256 inMagnitudes = _mm256_andnot_ps(signBits, inFrames);
            inPeaksWide = _mm256_max_ps(inPeaksWide, inMagnitudes);
            outPeaksWide = _mm256_max_ps(outPeaksWide, _mm256_andnot_ps(signBits, outFrames));
            // The larger input magnitude of frames 0, 1 | 2, 3, each in two lanes, as doubles.
            const __m256 peaks = _mm256_max_ps(inMagnitudes, _mm256_permute_ps(inMagnitudes, _MM_SHUFFLE(2, 3, 0, 1)));
            const __m256d lowPeaks = _mm256_cvtps_pd(_mm256_castps256_ps128(peaks));
            const __m256d highPeaks = _mm256_cvtps_pd(_mm256_extractf128_ps(peaks, 1));
            // Frames 0 | 2 and 1 | 3, input then output.
            const __m256d inPairs = _mm256_castps_pd(inFrames);
            const __m256d outPairs = _mm256_castps_pd(outFrames);
            const __m256 evenFrames = _mm256_castpd_ps(_mm256_unpacklo_pd(inPairs, outPairs));
            const __m256 oddFrames = _mm256_castpd_ps(_mm256_unpackhi_pd(inPairs, outPairs));
            lanes.step(Float4 { _mm256_castps256_ps128(evenFrames) }, Double2 { _mm256_castpd256_pd128(lowPeaks) });
            lanes.step(Float4 { _mm256_castps256_ps128(oddFrames) }, Double2 { _mm256_extractf128_pd(lowPeaks, 1) });
            lanes.step(Float4 { _mm256_extractf128_ps(evenFrames, 1) }, Double2 { _mm256_castpd256_pd128(highPeaks) });
            lanes.step(Float4 { _mm256_extractf128_ps(oddFrames, 1) }, Double2 { _mm256_extractf128_pd(highPeaks, 1) });
        }
        Float4 inFrames;
        Float4 outFrames;
        for (; i + 2 <= end; i += 2)
        {
            const Float4 peaks = takeFrames(input, output, i, true, inFrames, outFrames, inPeaks, outPeaks);
            lanes.step(lowerHalves(inFrames, outFrames), Double2::lowerOf(peaks));
            lanes.step(upperHalves(inFrames, outFrames), Double2::upperOf(peaks));
        }
        if (i < end)
        {
            const Float4 peaks = takeFrames(input, output, i, false, inFrames, outFrames, inPeaks, outPeaks);
            lanes.step(lowerHalves(inFrames, outFrames), Double2::lowerOf(peaks));
            ++i;
        }
    } while (i < count);
    inPeaks = maximum(inPeaks, maximum(Float4 { _mm256_castps256_ps128(inPeaksWide) },
                                       Float4 { _mm256_extractf128_ps(inPeaksWide, 1) }));
    outPeaks = maximum(outPeaks, maximum(Float4 { _mm256_castps256_ps128(outPeaksWide) },
                                         Float4 { _mm256_extractf128_ps(outPeaksWide, 1) }));

    finishPeaks(pass, inPeaks, outPeaks);
    _mm256_storeu_pd(pass.squares, lanes.squares);
    if constexpr (levels)
        _mm256_storeu_pd(pass.levels->sums, lanes.levelSquares);
    if constexpr (filter)
    {
        pass.filter->lowpass1.v = _mm256_castpd256_pd128(lanes.states);
        pass.filter->lowpass2.v = _mm256_extractf128_pd(lanes.states, 1);
    }
    if constexpr (envelope)
        pass.envelope->levels.v = lanes.envelopeLevels;
}

// Chosen once, when the module loads.
const bool hasAvx2 = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

constexpr bool holds(int parts, int part) noexcept
{
    return (parts & part) != 0;
}

template <int parts>
constexpr MeterPassFunction portablePass =
    passPairs<holds(parts, meterParts::levels), holds(parts, meterParts::filter), holds(parts, meterParts::envelope)>;

#if VORLEN_METER_PASS_AVX2
template <int parts>
constexpr MeterPassFunction widePass =
    passFrames<holds(parts, meterParts::levels), holds(parts, meterParts::filter), holds(parts, meterParts::envelope)>;
#endif
#pragma GCC diagnostic pop
} // namespace

MeterPassFunction meterPassFor(int parts) noexcept
{
    static constexpr MeterPassFunction portable[] {
        portablePass<0>, portablePass<1>, portablePass<2>, portablePass<3>,
        portablePass<4>, portablePass<5>, portablePass<6>, portablePass<7>,
    };
#if VORLEN_METER_PASS_AVX2
    static constexpr MeterPassFunction wide[] { widePass<0>, widePass<1>, widePass<2>, widePass<3>,
                                                widePass<4>, widePass<5>, widePass<6>, widePass<7> };
    if (hasAvx2)
        return wide[parts & 7];
#endif
    return portable[parts & 7];
}

void passMeters(const StereoSample* input, const StereoSample* output, std::uint32_t count, MeterPass& pass) noexcept
{
    const int parts = (pass.levels != nullptr ? meterParts::levels : 0)
                      | (pass.filter != nullptr ? meterParts::filter : 0)
                      | (pass.envelope != nullptr ? meterParts::envelope : 0);
    meterPassFor(parts)(input, output, count, pass);
}
} // namespace vorlen::v5
