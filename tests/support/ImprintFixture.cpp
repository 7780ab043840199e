/*
 * Turns a recipe of plain numbers into a prepared imprint for one processing rate, using closed
 * formulas in place of an analysis. Filter sections, partials and phasors depend on the processing
 * rate, while the upper edge of the band map comes from the recipe's reference rate.
 */
#include "ImprintFixture.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorlen::test
{
// Half a sine over 32 steps: 0.2 at step 0, about 0.999 at steps 15 and 16. The last step would
// fall back to 0.2 and is raised to 1, which makes the jump at the wrap.
ImprintRecipe::ImprintRecipe()
{
    for (std::size_t k = 0; k < envelope.size(); ++k)
        envelope[k] = static_cast<float>(0.2 + 0.8 * std::sin(std::numbers::pi * static_cast<double>(k) / 31.0));
    envelope[31] = 1.0f;
}

v5::PreparedImprint handMadeImprint(double rate, const ImprintRecipe& recipe)
{
    constexpr double centresHz[6] { 80.0, 200.0, 500.0, 1250.0, 3125.0, 7812.5 };
    v5::PreparedImprint p;
    p.referenceId = recipe.referenceId;
    p.sampleRate = rate;
    p.outputGain = recipe.outputGain;
    p.envelope = recipe.envelope;
    p.valid = true;

    for (std::size_t k = 0; k < 6; ++k)
    {
        // At 8 kHz the limit is 3600 Hz, so the 7812.5 Hz band becomes a pass-through section
        // while 3125 Hz keeps its filter.
        if (centresHz[k] >= 0.45 * rate || recipe.tiltDb[k] == 0.0)
        {
            p.sections[k] = { 1.0, 0.0, 0.0, 0.0, 0.0 };
            continue;
        }
        const double w0 = 2.0 * std::numbers::pi * centresHz[k] / rate;
        const double alpha = std::sin(w0) / 1.4;
        // Dividing by 40 gives the square root of the centre gain, which the section applies
        // twice: 4 dB gives 1.259, and 1.259 squared is 1.585.
        const double a = std::pow(10.0, recipe.tiltDb[k] / 40.0);
        const double a0 = 1.0 + alpha / a;
        const double b1 = -2.0 * std::cos(w0) / a0;
        p.sections[k] = { (1.0 + alpha * a) / a0, b1, (1.0 - alpha * a) / a0, b1, (1.0 - alpha / a) / a0 };
    }

    auto& f = p.features;
    f.onsetCount = recipe.onsetCount;
    for (std::size_t k = 0; k < recipe.onsets.size(); ++k)
        f.onsets[k] = { recipe.onsets[k].position, recipe.onsets[k].strength, recipe.onsets[k].highShare };
    // Tonality shrinks with the partials lost: at 8 kHz the 5000 Hz one goes, 0.5 + 0.3 = 0.8 is
    // kept, and 0.6 becomes 0.48.
    double kept = 0.0;
    for (std::size_t k = 0; k < recipe.partials.size(); ++k)
    {
        const auto& partial = recipe.partials[k];
        if (partial.frequency >= 0.45 * rate)
            continue;
        f.partials[k] = { partial.frequency, partial.left, partial.right };
        kept += std::max(partial.left, partial.right);
    }
    for (std::size_t k = 0; k < f.partials.size(); ++k)
    {
        const double w = 2.0 * std::numbers::pi * f.partials[k].frequency / rate;
        p.partialPhasors[k] = { std::cos(w), std::sin(w) };
    }
    f.tonality = static_cast<float>(recipe.tonality * std::min(kept, 1.0));
    f.brightness = recipe.brightness;

    auto& atlas = f.atlas;
    for (std::size_t frame = 0; frame < 32; ++frame)
    {
        for (std::size_t band = 0; band < 32; ++band)
        {
            // The peak, 65535, lies on the band numbered like the frame; one band to either side
            // gets 32768, two bands 21845.
            const double distance = std::abs(static_cast<double>(band) - static_cast<double>(frame));
            atlas.magnitudes[frame * 32 + band] = static_cast<std::uint16_t>(std::lround(65535.0 / (1.0 + distance)));
        }
        atlas.levels[frame] = static_cast<std::uint16_t>(std::lround(65535.0 * (0.3 + 0.7 * frame / 31.0)));
        atlas.balance[frame] = static_cast<std::int8_t>(static_cast<int>(frame % 5) * 20 - 40);
        atlas.centroid[frame] = static_cast<std::uint8_t>(frame * 8);
    }
    atlas.valid = recipe.atlasValid ? 1 : 0;

    p.groupWeights = recipe.groupWeights;
    p.density = recipe.density;

    const double top = std::min(0.45 * std::max(recipe.referenceRate, 8000.0), 16000.0);
    const double g = std::log(std::max(top / 45.0, 1.01));
    for (std::size_t i = 0; i < p.binBand.size(); ++i)
    {
        // The inner clamp keeps bin 0 out of the logarithm. With both rates at 48 kHz, top is
        // 16000 Hz and bin 10 is 937.5 Hz, which lands at about band 16.0.
        const double hz = static_cast<double>(i) * rate / 512.0;
        const double position = std::clamp(std::log(std::clamp(hz, 45.0, top) / 45.0) / g, 0.0, 1.0);
        p.binBand[i] = static_cast<float>(31.0 * position);
    }
    return p;
}
} // namespace vorlen::test
