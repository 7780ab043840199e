// The engine core: every algorithm slot through the same invariants (aligned dry path, hostile input, silence,
// determinism, switching, resync fade, no allocation), the crossfade shapes and the input history.
#include "V5/Engine/Engine.h"

#include <gtest/gtest.h>

#include "SameBits.h"

#include "AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

using vorlen::v5::BufferEngine;
using vorlen::v5::Engine;
using vorlen::v5::EngineSettings;
using vorlen::v5::EngineStatus;
using vorlen::v5::SourceHistory;
using vorlen::v5::StereoSample;

using vorlen::test::sameBits;

namespace
{
// One row per slot that the engine runs (255 is the aligned dry signal). A new slot gets every invariant
// below by adding its row; the test EveryBuiltSlotHasARow keeps the table complete.
struct SlotRow
{
    std::uint32_t slot;
    const char* name;
};

// Order matters in one test: ASwitchRequestedDuringASwitchWaitsForItsEnd takes its first target
// from the top two rows and its second from the last row that still differs, which gives slots 255
// and 10.
const SlotRow slotRows[] = {
    { 255, "none" },
    { 0, "Buffer Resonance" },
    { 1, "Temporal Repeat" },
    { 5, "Period Synth (v2)" },
    { 6, "Variable Read-Head (v2)" },
    { 8, "Digital Degrade" },
    { 9, "Clocked Repeat" },
    { 10, "Multi-Grain (v2)" },
};

struct Format
{
    double rate;
    int channels;
};

// 8000 and 384000 Hz are the ends of the range that SourceHistory accepts; 7999 and 384001 are
// refused in PrepareRefusesBadRatesChannelsAndLengths.
const Format formats[] = {
    { 8000.0, 1 },  { 8000.0, 2 },  { 44100.0, 1 },  { 44100.0, 2 },
    { 48000.0, 1 }, { 48000.0, 2 }, { 384000.0, 1 }, { 384000.0, 2 },
};

std::string describe(const SlotRow& row, const Format& format)
{
    return std::string(row.name) + " (slot " + std::to_string(row.slot) + ") at "
           + std::to_string(static_cast<int>(format.rate)) + " Hz, " + std::to_string(format.channels) + " channel(s)";
}

// Fields of the configuration left out here keep their defaults, which
// StatusBeforeAndAfterProcessing pins down as 512 samples of latency and handover version 2.
std::unique_ptr<Engine> preparedEngine(const Format& format)
{
    auto engine = std::make_unique<Engine>();
    engine->prepare({ .sampleRate = format.rate, .channels = format.channels });
    return engine;
}

// A sound that moves: motion on, sweeping the lowpass, so the motion filter runs in every slot.
EngineSettings soundFor(std::uint32_t slot)
{
    // Settings not named here keep their defaults, and tests overwrite what they examine. Tests
    // that compare the wet sound with a formula turn motionEnabled off again, since the filter
    // would alter it.
    EngineSettings s;
    s.algorithm = slot;
    s.motionEnabled = true;
    s.motionTarget = 4;
    s.motionShape = 0;
    s.motionAutoMap = false;
    s.motionCycle = 0;
    s.motionDepth = 0.8;
    return s;
}

BufferEngine::Settings bufferSettings(double mix = 1.0, bool bypass = false)
{
    BufferEngine::Settings s;
    s.mix = mix;
    s.bypass = bypass;
    return s;
}

void select(Engine& engine, EngineSettings sound, const BufferEngine::Settings& buffer = bufferSettings())
{
    engine.applyBufferSettings(buffer);
    engine.applySettings(sound);
}

// Deterministic noise in -0.9..0.9, different on the two channels; mono input repeats the left channel,
// as the processor hands it over.
std::vector<StereoSample> noise(std::size_t frames, int channels, std::uint32_t seed = 0x1234567u)
{
    std::vector<StereoSample> input(frames);
    for (auto& frame : input)
    {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly. They span 0 to 16777215, so the quotient less 1
        // lies from -1 to just under 1; a value of 12582912 gives 1.5 - 1 = 0.5 and a sample of
        // 0.45.
        frame.left = 0.9f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        // The seed advances for mono too, so the left channel is the same sequence for one and two
        // channels.
        seed = seed * 1664525u + 1013904223u;
        frame.right = channels == 1 ? frame.left : 0.9f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return input;
}

// Engine state carries over between calls, so two runs in a row act as one continuous stream. One
// output frame comes back per input frame, which lets tests compare by index.
std::vector<StereoSample> run(Engine& engine, const std::vector<StereoSample>& input)
{
    std::vector<StereoSample> output;
    output.reserve(input.size());
    for (const auto& frame : input)
        output.push_back(engine.processSample(frame.left, frame.right));
    return output;
}

// Samples until a switch, the ramps of MIX (10 ms), bypass (20 ms) and AMOUNT (10 ms) and the motion filter's
// fade (5 ms) have all settled, with room for the 16-sample configuration tick.
std::size_t settleSamples(const Engine& engine, double rate)
{
    // At 48 kHz this is 992 + 1440 + 32 = 2464 samples: the switch is 512 of priming plus 10 ms,
    // and 30 ms covers the ramps.
    return engine.switchLengthSamples() + static_cast<std::size_t>(std::ceil(0.03 * rate)) + 32;
}

} // namespace

TEST(Engine, EveryBuiltSlotHasARow)
{
    // Equality works both ways: a built slot without a row fails, and so does a row for a slot in
    // this range that is not built.
    for (std::uint32_t slot = 0; slot < vorlen::v5::slotCount; ++slot)
    {
        bool found = false;
        for (const auto& row : slotRows)
            found = found || row.slot == slot;
        EXPECT_EQ(found, vorlen::v5::isSlotBuilt(slot)) << "slot " << slot;
    }
}

TEST(Engine, ClosedWetPathGivesTheInputExactly512SamplesLate)
{
    struct Closing
    {
        const char* what;
        double amount;
        double mix;
        bool bypass;
    };
    const Closing closings[] = { { "AMOUNT 0", 0.0, 1.0, false },
                                 { "MIX 0", 1.0, 0.0, false },
                                 { "bypass", 1.0, 1.0, true } };

    for (const auto& format : formats)
    {
        auto engine = preparedEngine(format);
        // One engine serves all rows of a format; reset must clear what the previous slot left
        // behind, or its tail would break the bit comparison.
        for (const auto& row : slotRows)
            for (const auto& closing : closings)
            {
                engine->reset();
                auto sound = soundFor(row.slot);
                sound.amount = closing.amount;
                select(*engine, sound, bufferSettings(closing.mix, closing.bypass));

                const std::size_t settle = settleSamples(*engine, format.rate);
                const auto input = noise(settle + 2048, format.channels);
                const auto output = run(*engine, input);

                // The shortest settle, at 8 kHz, is 512 + 80 + 240 + 32 = 864, so i - 512 never
                // goes below zero. The comparison is bit for bit: a gain of almost 1 would fail.
                for (std::size_t i = settle; i < input.size(); ++i)
                    ASSERT_TRUE(sameBits(output[i], input[i - 512]))
                        << closing.what << ", " << describe(row, format) << ", sample " << i;
            }
    }
}

TEST(Engine, PureDelaySettingsGiveEachSlotItsExactLatency)
{
    // Settings under which a slot is a plain delay: its own latency on top of the 512-sample alignment. The grains
    // normalise a float sum of identical frames, which leaves them within float rounding of the frame.
    struct Case
    {
        std::uint32_t slot;
        double varA, varB, varC, varD;
        // Gives the slot's own delay in samples for a rate, without the 512 of the alignment. A
        // plain function pointer is enough because the lambdas capture nothing.
        std::uint64_t (*ownDelay)(double rate);
        // 0 asks for identical bits; a positive value is the largest difference allowed per
        // channel.
        float tolerance = 0.0f;
    };
    const Case cases[] = {
        // 24 bits, clock ratio 1, no jitter, no slew: the degrader passes its input.
        { 8, 1.0, 0.0, 0.0, 0.0, [](double) -> std::uint64_t { return 0; } },
        // One repeat of a 0.02 s segment with a seam of VAR C 0.5: segment d plus seam m plus 1.
        { 1, 0.0, 0.0, 0.5, 0.5,
          [](double r) -> std::uint64_t
          {
              const auto d = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::llround(0.02 * r)), 4);
              const auto x =
                  std::max<std::uint64_t>(static_cast<std::uint64_t>(std::llround((0.0048 * 0.5 + 0.0002) * r)), 2);
              // At 48 kHz d is 960 and x is round(0.0026 * 48000) = round(124.8) = 125. The seam
              // is min(240, 125) = 125, so the slot's delay is 960 + 125 + 1 = 1086 samples, or
              // 1598 with the alignment.
              return d + std::min(d / 4, x) + 1;
          } },
        // Grains with no scatter (VAR C 0) at speed 1 (VAR D 1) sit 10 ms behind the input.
        { 10, 0.5, 0.0, 0.0, 1.0,
          [](double r) -> std::uint64_t { return static_cast<std::uint64_t>(std::llround(0.01 * r)) + 1; }, 1.0e-6f },
        // The read head at speed 1 (VAR D 1) with its shortest delay (VAR B 0, 25 ms): lag plus 1.
        { 6, 0.5, 0.0, 0.0, 1.0,
          [](double r) -> std::uint64_t { return static_cast<std::uint64_t>(std::llround(0.025 * r)) + 1; } },
    };

    for (const double rate : { 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << "slot " << c.slot << " at " << rate << " Hz");
            auto engine = preparedEngine({ rate, 2 });
            EngineSettings sound;
            sound.algorithm = c.slot;
            sound.motionEnabled = false;
            sound.varA = c.varA;
            sound.varB = c.varB;
            sound.varC = c.varC;
            sound.varD = c.varD;
            select(*engine, sound);

            const std::uint64_t delay = 512 + c.ownDelay(rate);
            // Long enough for the switch, every ramp and each engine's warm-up; then compare 4096 samples.
            const auto total = static_cast<std::size_t>(settleSamples(*engine, rate) + 4 * delay
                                                        + static_cast<std::uint64_t>(0.05 * rate) + 4096);
            const auto input = noise(total, 2);
            const auto output = run(*engine, input);
            // The last 4096 frames are compared; total also includes four times the delay, so i -
            // delay stays in range.
            for (std::size_t i = total - 4096; i < total; ++i)
            {
                if (c.tolerance == 0.0f)
                {
                    ASSERT_TRUE(sameBits(output[i], input[i - delay])) << "sample " << i;
                    continue;
                }
                ASSERT_NEAR(output[i].left, input[i - delay].left, c.tolerance) << "sample " << i;
                ASSERT_NEAR(output[i].right, input[i - delay].right, c.tolerance) << "sample " << i;
            }
        }
}

TEST(Engine, EverySlotWithAnEngineChangesTheSignal)
{
    // A slot that silently fell back to the dry path would pass every other invariant here.
    const Format format { 48000.0, 2 };
    std::vector<StereoSample> input(72000);
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        const double t = static_cast<double>(i) / format.rate;
        // The 1.3 Hz envelope moves between 0.1 and 0.9. A steady 220 Hz tone shifted by whole
        // cycles equals itself, so without the envelope a slot that merely delays by such an
        // amount could look unchanged.
        const double tone =
            std::sin(2.0 * std::numbers::pi * 220.0 * t) * (0.5 + 0.4 * std::sin(2.0 * std::numbers::pi * 1.3 * t));
        input[i] = { static_cast<float>(tone), static_cast<float>(0.8 * tone) };
    }
    for (const auto& row : slotRows)
    {
        auto engine = preparedEngine(format);
        auto sound = soundFor(row.slot);
        // The lowpass motion also filters the aligned dry signal of slot 255, which would spoil
        // the exact zero expected for it below.
        sound.motionEnabled = false;
        select(*engine, sound);
        const auto output = run(*engine, input);

        double largest = 0.0;
        // Starts 36000 samples in, long after the switch, and so measures the settled sound
        // against the input as the dry path would deliver it.
        for (std::size_t i = input.size() / 2; i < input.size(); ++i)
            largest = std::max(largest, static_cast<double>(std::abs(output[i].left - input[i - 512].left)));
        if (row.slot == vorlen::v5::noSlot)
            EXPECT_EQ(largest, 0.0) << row.name;
        else
            EXPECT_GT(largest, 1e-3) << row.name;
    }
}

TEST(Engine, SwitchCrossfadeIsARaisedCosineOnDc)
{
    // Digital Degrade at 2 bits with a full-rate clock turns DC 1 into 0.75; the switch from the aligned dry
    // signal (slot 255) fades between the two constants exactly.
    for (const double rate : { 8000.0, 48000.0 })
    {
        auto engine = preparedEngine({ rate, 2 });
        EngineSettings none;
        none.algorithm = vorlen::v5::noSlot;
        select(*engine, none);
        // The first 512 outputs are the empty delay; after that DC 1 must hold without a dip, even
        // while the engine crossfades from slot 0 to no slot.
        for (std::size_t i = 0; i < settleSamples(*engine, rate); ++i)
            ASSERT_EQ(engine->processSample(1.0f, 1.0f).left, i < 512 ? 0.0f : 1.0f);

        EngineSettings degrade;
        degrade.algorithm = 8;
        degrade.varA = 0.0; // 2 bits
        degrade.varB = 0.0; // clock ratio 1
        degrade.varC = 0.0; // no jitter
        degrade.varD = 0.0; // no slew
        select(*engine, degrade);
        // The new slot must not be heard during priming; the old signal stays at exactly 1 until
        // the fade starts.
        for (int k = 0; k < 512; ++k)
            ASSERT_EQ(engine->processSample(1.0f, 1.0f).left, 1.0f) << "priming is silent, sample " << k;

        const auto length = static_cast<int>(std::lround(0.01 * rate));
        for (int k = 0; k < length + 8; ++k)
        {
            // k + 1 makes the first fade sample already move and the last one land on v = 1. At 48
            // kHz length is 480: k = 239 gives v = 0.5 and an output of 0.875, k = 479 gives 0.75,
            // and the 8 samples after it check that the level stays there.
            const double v = k < length ? 0.5 - 0.5 * std::cos((k + 1) * std::numbers::pi / length) : 1.0;
            const auto out = engine->processSample(1.0f, 1.0f);
            // The fade reads its raised cosine from a table: within 1e-7 of the formula.
            ASSERT_NEAR(out.left, 1.0 * (1.0 - v) + 0.75 * v, 1.0e-6) << rate << " Hz, crossfade sample " << k;
            ASSERT_EQ(out.right, out.left);
        }
    }
}

TEST(Engine, HostileInputGivesFiniteOutput)
{
    // 1e-42 is below the smallest normal float, so it enters as a subnormal; the largest float
    // overflows to infinity as soon as it is doubled.
    constexpr float hostile[] = { std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  1e30f,
                                  -1e30f,
                                  1e-42f,
                                  std::numeric_limits<float>::max(),
                                  0.5f };
    for (const auto& format : formats)
        for (const auto& row : slotRows)
        {
            auto engine = preparedEngine(format);
            select(*engine, soundFor(row.slot));
            auto input = noise(settleSamples(*engine, format.rate) + 4096, format.channels);
            // Every third frame is replaced, leaving ordinary noise between to keep the slots
            // busy. The left index steps by 3 through 8 values, and as 3 and 8 share no factor
            // each value gets its turn; the right index steps by 1, so the pairs vary. Frame 3,
            // for example, holds 1e30 and infinity.
            for (std::size_t i = 0; i < input.size(); i += 3)
                input[i] = { hostile[i % std::size(hostile)], hostile[(i / 3) % std::size(hostile)] };

            const auto output = run(*engine, input);
            for (std::size_t i = 0; i < output.size(); ++i)
                ASSERT_TRUE(std::isfinite(output[i].left) && std::isfinite(output[i].right))
                    << describe(row, format) << ", sample " << i;
        }
}

TEST(Engine, SilenceInGivesSilenceOut)
{
    for (const auto& format : formats)
        for (const auto& row : slotRows)
        {
            auto engine = preparedEngine(format);
            select(*engine, soundFor(row.slot));
            const std::vector<StereoSample> silence(settleSamples(*engine, format.rate) + 4096);
            const auto output = run(*engine, silence);
            // Checking from sample 0 covers the switch and its ramps as well as the settled sound.
            // The comparison accepts negative zero.
            for (std::size_t i = 0; i < output.size(); ++i)
                ASSERT_TRUE(output[i].left == 0.0f && output[i].right == 0.0f)
                    << describe(row, format) << ", sample " << i;
        }
}

TEST(Engine, FreshInstancesFedTheSameInputAreBitIdentical)
{
    for (const auto& format : formats)
        for (const auto& row : slotRows)
        {
            std::vector<StereoSample> outputs[2];
            // Two separate engines, one after the other, so state left in a static or read from
            // uninitialised memory could show as a difference.
            for (auto& output : outputs)
            {
                auto engine = preparedEngine(format);
                select(*engine, soundFor(row.slot));
                const auto input = noise(settleSamples(*engine, format.rate) + 4096, format.channels, 99);
                output = run(*engine, input);
                // Resync and a note in mid-stream bring the transport fade and the note handling
                // into the comparison; the same input then runs again on an engine that is no
                // longer fresh.
                engine->resyncToTransport();
                engine->noteOn(0, 69);
                const auto more = run(*engine, input);
                output.insert(output.end(), more.begin(), more.end());
            }
            ASSERT_EQ(outputs[0].size(), outputs[1].size());
            for (std::size_t i = 0; i < outputs[0].size(); ++i)
                ASSERT_TRUE(sameBits(outputs[0][i], outputs[1][i])) << describe(row, format) << ", sample " << i;
        }
}

TEST(Engine, EveryOrderedPairOfSlotsSwitchesAfterPrimingAndCrossfade)
{
    for (const auto& format : { Format { 8000.0, 1 }, Format { 48000.0, 2 } })
    {
        auto engine = preparedEngine(format);
        // 592 samples at 8 kHz and 992 at 48 kHz: the priming is a fixed 512 samples, while the
        // fade is 10 ms and scales with the rate.
        const std::uint32_t expectedLength = 512 + static_cast<std::uint32_t>(std::lround(0.01 * format.rate));
        ASSERT_EQ(engine->switchLengthSamples(), expectedLength);

        // After a reset slot 0 sounds; every row is reached from there first.
        for (const auto& from : slotRows)
            for (const auto& to : slotRows)
            {
                if (from.slot == to.slot)
                    continue;
                SCOPED_TRACE(std::string(from.name) + " -> " + to.name + " at " + std::to_string(format.rate));

                engine->reset();
                select(*engine, soundFor(from.slot));
                // The test uses expectedLength + 16 frames to reach the first slot and
                // expectedLength more for the switch it examines, so this length is enough; i runs
                // on through both.
                const auto input = noise(2 * expectedLength + 64, format.channels);
                std::size_t i = 0;
                EngineStatus status;
                for (; i < expectedLength + 16; ++i)
                    (void) engine->processSample(input[i].left, input[i].right);
                engine->getStatus(status);
                ASSERT_EQ(status.activeSlot, from.slot);

                select(*engine, soundFor(to.slot));
                // n counts samples since the request. At 48 kHz, n = 511 still reports priming
                // with 481 samples left, n = 512 has priming over and 480 left, and n = 992
                // reports the new slot with 0 left. The old slot counts as active until the fade
                // is complete.
                for (std::uint32_t n = 1; n <= expectedLength; ++n, ++i)
                {
                    (void) engine->processSample(input[i].left, input[i].right);
                    engine->getStatus(status);
                    ASSERT_EQ(status.activeSlot, n < expectedLength ? from.slot : to.slot)
                        << "after " << n << " samples";
                    ASSERT_EQ(status.priming, n < 512);
                    ASSERT_EQ(status.switchRemaining, expectedLength - n);
                }
            }
    }
}

TEST(Engine, ASwitchRequestedDuringASwitchWaitsForItsEnd)
{
    if (std::size(slotRows) < 3)
        GTEST_SKIP() << "needs two slots besides slot 0";
    auto engine = preparedEngine({ 48000.0, 2 });
    const std::uint32_t length = engine->switchLengthSamples();
    // Slot 0 sounds after prepare, so both targets must differ from it for the switches to be
    // visible.
    const std::uint32_t first = slotRows[0].slot != 0 ? slotRows[0].slot : slotRows[1].slot;
    std::uint32_t second = 0;
    for (const auto& row : slotRows)
        if (row.slot != 0 && row.slot != first)
            second = row.slot;
    select(*engine, soundFor(first));
    EngineStatus status;
    for (std::uint32_t n = 1; n <= length; ++n)
    {
        (void) engine->processSample(0.25f, -0.25f);
        // Lands inside the priming of the first switch, at 496 of 992 samples. The request must
        // neither cut the running switch short nor be dropped.
        if (n == length / 2)
            select(*engine, soundFor(second));
        engine->getStatus(status);
        ASSERT_EQ(status.activeSlot, n < length ? 0u : first) << n;
    }
    // The waiting request starts with the next sample and takes a whole switch of its own.
    for (std::uint32_t n = 1; n <= length; ++n)
    {
        (void) engine->processSample(0.25f, -0.25f);
        engine->getStatus(status);
        ASSERT_EQ(status.activeSlot, n < length ? first : second) << n;
    }
    EXPECT_EQ(status.switchRemaining, 0u);
}

TEST(Engine, TransportResyncFadesEverySlotFromItsLastOutputOver2Ms)
{
    for (const auto& format : { Format { 8000.0, 1 }, Format { 48000.0, 2 } })
        for (const auto& row : slotRows)
        {
            auto engine = preparedEngine(format);
            auto sound = soundFor(row.slot);
            // Without motion the expected output is just the last frame before the resync times
            // the fade.
            sound.motionEnabled = false;
            select(*engine, sound);
            const auto input = noise(settleSamples(*engine, format.rate), format.channels);
            const auto before = run(*engine, input);

            engine->resyncToTransport();
            const auto length = static_cast<std::size_t>(std::lround(0.002 * format.rate));
            // The delays start afresh, so after the fade the output is silent until 512 new samples arrived.
            for (std::size_t k = 0; k < 512; ++k)
            {
                const auto out = engine->processSample(0.5f, 0.5f);
                // c rises from near 0 to 1 while the old frame is scaled by 1 - c. At 8 kHz the
                // fade is 16 samples: k = 0 leaves about 0.99 of the frame and k = 15 leaves
                // nothing. From there the expected value is 0 although the input is 0.5.
                const double c = k < length ? 0.5
                                                  - 0.5
                                                        * std::cos(static_cast<double>(k + 1)
                                                                   / static_cast<double>(length) * std::numbers::pi)
                                            : 1.0;
                const StereoSample expected { static_cast<float>(before.back().left * (1.0 - c)),
                                              static_cast<float>(before.back().right * (1.0 - c)) };
                ASSERT_TRUE(std::abs(out.left - expected.left) <= 1.0e-6f
                            && std::abs(out.right - expected.right) <= 1.0e-6f)
                    << describe(row, format) << ", sample " << k << ": " << out.left << " instead of " << expected.left;
            }
        }
}

TEST(Engine, AudioThreadCallsNeverAllocate)
{
    for (const auto& format : { Format { 48000.0, 2 }, Format { 44100.0, 1 } })
    {
        auto engine = preparedEngine(format);
        const auto input = noise(8192, format.channels);
        EngineStatus status;
        long allocations = 0;
        {
            vorlen::test::AllocationCounter counter;
            for (const auto& row : slotRows)
            {
                for (const auto mix : { 1.0, 0.5 })
                {
                    auto sound = soundFor(row.slot);
                    sound.varA = mix;
                    sound.varD = 1.0 - mix;
                    auto buffer = bufferSettings(mix);
                    buffer.midiMode = 2;
                    select(*engine, sound, buffer);
                    // 8192 samples per setting outlast a switch, so each row gets past its fade
                    // before the next is selected.
                    for (std::size_t i = 0; i < input.size(); ++i)
                    {
                        // The unequal intervals let notes, bends and note-offs fall at different
                        // points of the processing; all three coincide at i = 0. The remainders
                        // keep notes within 0 to 127 and bends within 0 to 16383.
                        if (i % 997 == 0)
                            engine->noteOn(0, static_cast<int>(i % 128));
                        if (i % 1499 == 0)
                            engine->pitchBend(0, static_cast<int>(i % 16384));
                        if (i % 2003 == 0)
                            engine->noteOff(0, static_cast<int>((i + 31) % 128));
                        (void) engine->processSample(input[i].left, input[i].right);
                    }
                    engine->resyncToTransport();
                    engine->allNotesOff(0);
                    engine->getStatus(status);
                    engine->clearMeterAccumulators();
                }
            }
            engine->reset();
            // Read while the counter is alive and checked after it is gone, so what GoogleTest
            // allocates for a failure is not counted.
            allocations = counter.count();
        }
        EXPECT_EQ(allocations, 0) << format.rate;

        // The first counter has ended, so the shared total can start again. Preparing again with
        // the same format has to reuse the memory the engine already holds.
        vorlen::test::AllocationCounter counter;
        engine->prepare({ .sampleRate = format.rate, .channels = format.channels });
        EXPECT_EQ(counter.count(), 0) << "a second prepare at " << format.rate << " Hz";
    }
}

TEST(Engine, UnavailableSelectionPlaysTheAlignedDrySignal)
{
    struct Case
    {
        const char* what;
        std::uint32_t algorithm;
    };
    // Three ways to name something the engine cannot play. Each must end as slot 255 with the
    // unavailable flag set, so that audio still passes.
    const Case cases[] = { { "missing code", 255 }, { "above 15", 16 }, { "imprint slot without an imprint", 13 } };
    for (const auto& c : cases)
    {
        auto engine = preparedEngine({ 48000.0, 2 });
        select(*engine, soundFor(c.algorithm));
        const auto input = noise(settleSamples(*engine, 48000.0) + 1024, 2);
        const auto output = run(*engine, input);
        EngineStatus status;
        engine->getStatus(status);
        EXPECT_EQ(status.targetSlot, 255u) << c.what;
        EXPECT_EQ(status.activeSlot, 255u) << c.what;
        EXPECT_TRUE(status.unavailable) << c.what;
        // The lowpass motion of the sound still filters the wet path; the dry signal comes through it.
        EXPECT_GT(std::abs(output.back().left), 0.0f) << c.what;
    }
}

TEST(Engine, StatusBeforeAndAfterProcessing)
{
    auto engine = std::make_unique<Engine>();
    EngineStatus status;
    engine->getStatus(status);
    EXPECT_EQ(status.latency, 0u);
    EXPECT_EQ(status.samplesProcessed, 0u);
    EXPECT_EQ(status.inputRmsLeft, 0.0f);
    EXPECT_FALSE(engine->isPrepared());

    engine->prepare({ .sampleRate = 48000.0, .channels = 2 });
    engine->getStatus(status);
    EXPECT_EQ(status.latency, 512u);
    EXPECT_EQ(status.handoverVersion, 2u);
    EXPECT_EQ(status.samplesProcessed, 0u);
    EXPECT_EQ(status.outputRmsLeft, 0.0f);

    for (int i = 0; i < 100; ++i)
        (void) engine->processSample(0.5f, -0.25f);
    engine->getStatus(status);
    // After 100 calls samplesProcessed reads 99 while historyWriteCount reads 100; code that
    // compares the two has to allow for that one sample.
    EXPECT_EQ(status.samplesProcessed, 99u);
    EXPECT_EQ(status.historyWriteCount, 100u);
    // A constant signal has an RMS equal to its magnitude, and the peak is taken from the absolute
    // value: -0.25 reads as 0.25.
    EXPECT_FLOAT_EQ(status.inputRmsLeft, 0.5f);
    EXPECT_FLOAT_EQ(status.inputPeakRight, 0.25f);

    engine->clearMeterAccumulators();
    engine->getStatus(status);
    EXPECT_EQ(status.inputPeakLeft, 0.0f);
    EXPECT_EQ(status.inputRmsLeft, 0.0f);

    auto withoutProfile = std::make_unique<Engine>();
    withoutProfile->prepare({ .sampleRate = 48000.0,
                              .channels = 2,
                              .fixedProfile = false,
                              .motionFilterVersion = 1,
                              .handoverVersion = 1 });
    withoutProfile->getStatus(status);
    EXPECT_EQ(status.latency, 0u);
    EXPECT_EQ(status.handoverVersion, 1u);
    EXPECT_EQ(withoutProfile->processSample(0.75f, 0.5f).left, 0.75f)
        << "without the fixed profile the dry is not delayed";
}

TEST(Engine, StatusDuringASwitchCountsTheIncomingSlot)
{
    auto engine = preparedEngine({ 48000.0, 2 });
    // Let the history fill on the aligned dry signal first, so that grains can start as soon as slot 10 primes.
    auto dry = soundFor(255);
    select(*engine, dry);
    (void) run(*engine, noise(settleSamples(*engine, 48000.0), 2));

    auto sound = soundFor(10);
    sound.varA = 1.0; // dense, short grains close to the input, so several run within the switch
    sound.varB = 0.0;
    sound.varC = 0.0;
    select(*engine, sound);
    const auto input = noise(engine->switchLengthSamples(), 2);

    EngineStatus status;
    // Starts at the maximum so that the first comparison passes; after that the count must fall
    // with each sample.
    std::uint32_t previousRemaining = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t mostGrains = 0;
    // Stops one sample short of the switch length, at 991 of 992, so the old slot must be active
    // throughout; the single call after the loop completes the switch.
    for (std::size_t i = 0; i + 1 < input.size(); ++i)
    {
        (void) engine->processSample(input[i].left, input[i].right);
        engine->getStatus(status);
        ASSERT_EQ(status.activeSlot, 255u) << "sample " << i;
        ASSERT_EQ(status.targetSlot, 10u);
        ASSERT_LT(status.switchRemaining, previousRemaining) << "sample " << i;
        previousRemaining = status.switchRemaining;
        mostGrains = std::max(mostGrains, status.activeGrains);
    }
    EXPECT_GT(mostGrains, 0u) << "the incoming grain engine's grains are counted while it fades in";

    (void) engine->processSample(0.0f, 0.0f);
    engine->getStatus(status);
    EXPECT_EQ(status.activeSlot, 10u);
    EXPECT_EQ(status.switchRemaining, 0u);
}

TEST(Engine, WetGateFollowsTheMotionValueScaledByMix)
{
    // "basic.rise" on a clock standing at beat 0 gives motion value 0, so depth 1 closes the gate as far as MIX
    // and bypass allow; only the final dry/wet of AMOUNT lets dry signal past it. Digital Degrade at 24 bits with
    // a full-rate clock passes its input, so the wet and the aligned dry are the same DC before the gate.
    struct Case
    {
        double mix;
        bool bypass;
        double amount;
        float expected; // for a DC input of 0.5
    };
    // With motion value 0 and depth 1 the gate factor is 1 - MIX. MIX 1 gives 0; MIX 0.5 gives 0.5
    // * 0.5 = 0.25. In the third row the wet is 0 and AMOUNT 0.5 adds half of the dry 0.5, again
    // 0.25. Bypass keeps the gate open, so 0.5 comes through.
    const Case cases[] = {
        { 1.0, false, 1.0, 0.0f }, { 0.5, false, 1.0, 0.25f }, { 1.0, false, 0.5, 0.25f }, { 1.0, true, 1.0, 0.5f }
    };
    for (const auto& c : cases)
    {
        auto engine = preparedEngine({ 48000.0, 2 });
        vorlen::v5::ClockInput stopped;
        stopped.running = false;
        stopped.positionValid = true;
        engine->getClock().advance(stopped, 120.0);

        EngineSettings sound;
        sound.algorithm = 8;
        sound.varA = 1.0;
        sound.varB = 0.0;
        sound.varC = 0.0;
        sound.varD = 0.0;
        sound.motionEnabled = true;
        sound.motionShape = 2;
        sound.motionTarget = 7;
        sound.motionDepth = 1.0;
        sound.amount = c.amount;
        select(*engine, sound, bufferSettings(c.mix, c.bypass));
        const std::vector<StereoSample> dc(settleSamples(*engine, 48000.0), StereoSample { 0.5f, 0.5f });
        const auto output = run(*engine, dc);

        EngineStatus status;
        engine->getStatus(status);
        EXPECT_EQ(status.effectiveTarget, 7u);
        EXPECT_TRUE(status.motionActive);
        EXPECT_EQ(status.motionValue, 0.0);
        EXPECT_EQ(output.back().left, c.expected)
            << "MIX " << c.mix << ", bypass " << c.bypass << ", AMOUNT " << c.amount;
        EXPECT_EQ(output.back().right, c.expected);
    }
}

TEST(Engine, MotionPhaseStaysInsideOneCycle)
{
    struct Case
    {
        std::uint32_t cycle, variant;
        double beats;
    };
    for (const auto& c : { Case { 0, 3, 1.0 / 6.0 }, Case { 2, 1, 1.5 }, Case { 7, 1, 48.0 } })
    {
        auto engine = preparedEngine({ 8000.0, 1 });
        vorlen::v5::ClockInput fast;
        // 300 BPM is 5 beats per second, or 0.000625 beats per sample at 8 kHz. The 4000 samples
        // span 2.5 beats: 15 cycles of 1/6 beat, so the phase wraps many times there, but about a
        // twentieth of the 48-beat cycle.
        fast.tempo = 300.0;
        fast.tempoValid = true;
        fast.running = true;
        engine->getClock().advance(fast, 300.0);

        auto sound = soundFor(1);
        sound.motionAutoMap = false;
        sound.motionCycle = c.cycle;
        sound.motionCycleVariant = c.variant;
        select(*engine, sound);

        EngineStatus status;
        for (int i = 0; i < 4000; ++i)
        {
            (void) engine->processSample(0.1f, 0.1f);
            engine->getStatus(status);
            ASSERT_TRUE(status.motionPhase >= 0.0 && status.motionPhase < 1.0) << c.beats << " beats, sample " << i;
            const double position =
                engine->getClock().getPosition() - 300.0 / 60.0 / 8000.0; // before this sample's tick
            // Keeps the fraction of the cycle: position 2.0 in a cycle of 1.5 beats is 1.333
            // cycles, so the phase is 0.333.
            const double expected = position / c.beats - std::floor(position / c.beats);
            ASSERT_NEAR(status.motionPhase, expected, 1e-9) << c.beats << " beats, sample " << i;
        }
    }
}

TEST(Engine, HeldNotesReplaceThePeriodTheSpeedOrThePitch)
{
    struct Case
    {
        const char* what;
        std::uint32_t slot;
        int note;
        int bend;
        // The unit depends on the slot: seconds for the repeat periods of slots 1 and 9, hertz for
        // slot 5, playback speed for slots 6 and 10.
        double expected;
        bool limited;
    };
    const double a4 = 440.0;
    // Notes convert as 440 * 2^((note - 69) / 12). The bend has 8191 steps above the centre 8192
    // and 8192 below, yet both ends must reach exactly 2 semitones. With VAR D at 0.8 the speed is
    // 2 * 0.8 - 1 = 0.6 at C4; C5 doubles it to 1.2, which is cut to 1.0 and flagged. Note 127 is
    // about 12544 Hz and is cut to 2000; note 0 is about 8.18 Hz, a period of 0.122 s.
    const Case cases[] = {
        // One cycle of A4 (1/440 s) is below the shortest period: the clamp to 5 ms holds.
        { "repeat period of A4", 1, 69, 8192, 0.005, true },
        { "clocked repeat period of A2", 9, 45, 8192, 1.0 / 110.0, false },
        { "period synth pitch of A4", 5, 69, 8192, a4, false },
        { "full bend up is exactly 2 semitones", 5, 69, 16383, a4 * std::pow(2.0, 2.0 / 12.0), false },
        { "full bend down is exactly 2 semitones", 5, 69, 0, a4 * std::pow(2.0, -2.0 / 12.0), false },
        { "C4 reads at the bipolar VAR D", 6, 60, 8192, 0.6, false },
        { "C5 doubles the grain speed up to its limit", 10, 72, 8192, 1.0, true },
        { "the highest note is above the synth's range", 5, 127, 8192, 2000.0, true },
        { "the lowest note's period is inside the range", 1, 0, 8192, 1.0 / (a4 * std::pow(2.0, -69.0 / 12.0)), false },
    };
    for (const auto& c : cases)
    {
        auto engine = preparedEngine({ 48000.0, 2 });
        auto sound = soundFor(c.slot);
        sound.motionEnabled = false;
        sound.varD = 0.8;
        auto buffer = bufferSettings();
        buffer.midiMode = 1;
        buffer.bendRange = 2.0;
        select(*engine, sound, buffer);
        (void) run(*engine, noise(engine->switchLengthSamples() + 16, 2));

        engine->pitchBend(0, c.bend);
        // The bend arrives before the note and must still apply to it.
        engine->noteOn(0, c.note);
        engine->noteOff(0, c.note); // Pitch Follow keeps the released note's pitch
        EngineStatus status;
        engine->getStatus(status);
        // The tolerance is relative, so a period of 0.005 s is held as tightly as a pitch of 2000
        // Hz.
        EXPECT_NEAR(status.noteFollowValue, c.expected, 1e-12 * c.expected) << c.what;
        EXPECT_EQ(status.pitchLimited, c.limited) << c.what;
        EXPECT_EQ(status.lastNote, c.note) << c.what;
    }
}

TEST(Engine, NotesPassTheMidiChannelAndModeOfTheEngine)
{
    auto engine = preparedEngine({ 48000.0, 2 });
    auto buffer = bufferSettings();
    buffer.midiMode = 1;
    // The setting counts MIDI channels from 1, while noteOn takes them from 0: setting 3 matches
    // noteOn channel 2.
    buffer.midiChannel = 3;
    select(*engine, soundFor(1), buffer);
    EngineStatus status;

    engine->noteOn(2, 60); // MIDI channel 3
    engine->noteOn(3, 62); // MIDI channel 4
    engine->getStatus(status);
    EXPECT_EQ(status.heldNotes, 1u);
    EXPECT_EQ(status.lastNote, 60);

    buffer.midiMode = 0;
    engine->applyBufferSettings(buffer);
    engine->noteOn(2, 64);
    engine->getStatus(status);
    EXPECT_EQ(status.heldNotes, 0u) << "a mode change resets the notes; with MIDI MODE Off none are remembered";
    EXPECT_EQ(status.lastNote, -1);
}

TEST(Engine, NoteTriggerClosesTheWetPathUntilANoteArrives)
{
    auto engine = preparedEngine({ 48000.0, 2 });
    auto buffer = bufferSettings();
    buffer.midiMode = 2;
    auto sound = soundFor(8);
    sound.motionEnabled = false;
    select(*engine, sound, buffer);
    const auto input = noise(engine->switchLengthSamples() + 512, 2);
    const auto closed = run(*engine, input);
    for (std::size_t i = closed.size() - 256; i < closed.size(); ++i)
        ASSERT_TRUE(sameBits(closed[i], input[i - 512])) << "no note yet: the aligned dry signal, sample " << i;

    // At 48 kHz 5 ms is 240 samples; one more is run before the gate is expected to read exactly
    // 1, and again 241 after the note-off before it reads 0.
    engine->noteOn(0, 60);
    (void) run(*engine, noise(241, 2)); // the gate opens over 5 ms
    EngineStatus status;
    engine->getStatus(status);
    EXPECT_EQ(status.noteGate, 1.0);
    engine->noteOff(0, 60);
    (void) run(*engine, noise(241, 2));
    engine->getStatus(status);
    EXPECT_EQ(status.noteGate, 0.0);
}

TEST(Engine, EffectiveMotionTargetFallsBackToTheSlotDefault)
{
    struct Case
    {
        const char* what;
        std::uint32_t slot, target, shape, effective;
        bool active;
    };
    // Target 0 is Auto. Auto takes the shape's own target if the slot supports it, or else the
    // slot's default: shape 15 asks for 2 and gets it on slot 10, but gets 1 on slot 1. An
    // explicit target stays as chosen even where it has no effect, which then shows as inactive.
    const Case cases[] = {
        { "Auto with a Grain Density shape on Temporal Repeat", 1, 0, 15, 1, true },
        { "explicit Grain Density on Temporal Repeat", 1, 2, 15, 2, false },
        { "Auto with a Grain Density shape on Multi-Grain", 10, 0, 15, 2, true },
        { "Auto with a shape of no target of its own", 0, 0, 0, 7, true },
        { "Auto with a Bandpass shape on Period Synth", 5, 0, 21, 6, true },
        { "no shape", 5, 0, 65, 3, false },
        { "no slot", 255, 7, 0, 7, false },
    };
    for (const auto& c : cases)
    {
        auto engine = preparedEngine({ 48000.0, 2 });
        auto sound = soundFor(c.slot);
        sound.motionTarget = c.target;
        sound.motionShape = c.shape;
        select(*engine, sound);
        EngineStatus status;
        engine->getStatus(status);
        EXPECT_EQ(status.effectiveTarget, c.effective) << c.what;
        EXPECT_EQ(status.motionActive, c.active) << c.what;
        // For the shapes used here, a code above 64 counts as missing, and motion is then
        // inactive.
        EXPECT_EQ(status.shapeMissing, c.shape > 64) << c.what;
    }
}

TEST(Engine, KeepOutgoingHandoverReportsASoundThatChangedDuringTheSwitch)
{
    // Both handover versions run the same change; only version 2 may report it as pending.
    for (const int handover : { 1, 2 })
    {
        auto engine = std::make_unique<Engine>();
        engine->prepare({ .sampleRate = 48000.0, .channels = 2, .handoverVersion = handover });
        select(*engine, soundFor(1));
        (void) run(*engine, noise(engine->switchLengthSamples() + 16, 2));

        auto incoming = soundFor(10);
        incoming.varA = 0.2;
        select(*engine, incoming);
        (void) run(*engine, noise(100, 2));
        // 100 samples into the switch slot 10 is still priming, so this changes the sound of a
        // slot that is not heard yet.
        incoming.varA = 0.7;
        select(*engine, incoming);

        EngineStatus status;
        engine->getStatus(status);
        EXPECT_EQ(status.handoverVersion, static_cast<std::uint32_t>(handover));
        EXPECT_EQ(status.handoverPending, handover == 2) << "handover " << handover;
        EXPECT_EQ(status.activeGrains > 0 || status.priming, true) << "the incoming grain engine is counted";

        (void) run(*engine, noise(engine->switchLengthSamples(), 2));
        // With the 100 samples before, this passes the end of the switch, which must also clear
        // the pending flag.
        engine->getStatus(status);
        EXPECT_EQ(status.activeSlot, 10u);
        EXPECT_FALSE(status.handoverPending);
    }
}

TEST(SourceHistory, PrepareRefusesBadRatesChannelsAndLengths)
{
    struct Case
    {
        double rate;
        int channels;
        double seconds;
    };
    // Each row breaks one limit and keeps the other values good, so a refusal has a single cause.
    // A length of 8.05 s is accepted below and 8.06 s refused here; NaN and infinity must not slip
    // through the range checks.
    const Case refused[] = {
        { 7999.0, 2, 1.0 },  { 384001.0, 2, 1.0 }, { std::numeric_limits<double>::quiet_NaN(), 2, 1.0 },
        { 48000.0, 0, 1.0 }, { 48000.0, 3, 1.0 },  { 48000.0, 2, 8.06 },
        { 48000.0, 2, 0.0 }, { 48000.0, 2, -1.0 }, { 48000.0, 2, std::numeric_limits<double>::infinity() },
    };
    for (const auto& c : refused)
    {
        SourceHistory history;
        try
        {
            history.prepare(c.rate, c.channels, c.seconds);
            ADD_FAILURE() << c.rate << " Hz, " << c.channels << " channels, " << c.seconds << " s was accepted";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), "Invalid source history preparation");
        }
    }

    // The engine prepares its history first, so a bad rate or layout reaches the caller with its message.
    for (const auto& format : { Format { 7999.0, 2 }, Format { 48000.0, 3 } })
    {
        Engine engine;
        try
        {
            engine.prepare({ .sampleRate = format.rate, .channels = format.channels });
            ADD_FAILURE() << format.rate << " Hz, " << format.channels << " channels was accepted";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), "Invalid source history preparation");
        }
        EXPECT_FALSE(engine.isPrepared());
    }

    SourceHistory history;
    history.prepare(48000.0, 2, 8.05);
    // The capacity is the length in samples plus 4: 8.05 s at 48 kHz is 386400 + 4, and the
    // engine's history at 8 kHz is 64400 + 4, the same 8.05 s.
    EXPECT_EQ(history.getCapacity(), 386404u);
    history.prepare(8000.0, 1, Engine::historySeconds);
    EXPECT_EQ(history.getCapacity(), 64404u);
}

TEST(SourceHistory, ReadsOnlyFramesItStillHolds)
{
    SourceHistory history;
    history.prepare(8000.0, 1, 0.001); // 8 + 4 frames
    const auto capacity = history.getCapacity();
    ASSERT_EQ(capacity, 12u);
    // Frames are addressed by their running number since the start, not by their place in the
    // ring. Twelve places hold the newest of the 20 frames, numbers 8 to 19, so frame 7 is the
    // last one lost.
    for (std::uint64_t i = 0; i < 20; ++i)
        history.write(static_cast<float>(i), -1.0f);

    const auto view = history.view();
    EXPECT_FALSE(SourceHistory::frameAt(view, 20).found) << "not written yet";
    EXPECT_FALSE(SourceHistory::frameAt(view, 7).found) << "overwritten";
    const auto oldest = SourceHistory::frameAt(view, 8);
    ASSERT_TRUE(oldest.found);
    EXPECT_EQ(oldest.sample.left, 8.0f);
    EXPECT_EQ(oldest.sample.right, 8.0f) << "mono stores the left input in both channels";

    history.reset();
    EXPECT_FALSE(SourceHistory::frameAt(history.view(), 0).found);
}
