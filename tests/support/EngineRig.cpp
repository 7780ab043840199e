/*
 * Builds the engines, settings records and labels that tests run against. preparedEngine fixes the
 * rate and channels, select hands over the sound and buffer records, and run pushes frames through
 * one at a time. The fixture generation links two of the steps: movingSound writes it into a
 * sound, and select takes it as the sign to build the imprint.
 */
#include "EngineRig.h"

#include "ImprintFixture.h"

#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/SlotTable.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlen::test
{
// B = 0.5 gives 0.02 x 7.07 = 0.141 s and D = 0.5 a clock ratio of 1/8; A = 1 gives 16 repeats, C
// = 1 gives 24 bits. B from 0 to 1 spans 0.02 to 1 s, so the clamp acts only outside that range.
ClockedPair::Settings ClockedPair::fromControls(double varA, double varB, double varC, double varD, std::uint32_t seed)
{
    // A period of 0.02 x 50^B seconds repeated round(15 A + 1) times with the fixed seam; round(22 C + 2) bits at a
    // clock ratio of 64^-D, without jitter or slew.
    return { { std::clamp(0.02 * std::pow(50.0, varB), 0.005, 2.0), 0.65,
               static_cast<std::int32_t>(std::lround(15.0 * varA + 1.0)) },
             { static_cast<std::int32_t>(std::lround(22.0 * varC + 2.0)), std::pow(64.0, -varD), 0.0, 0.0, seed } };
}

std::string describe(const Format& format)
{
    return std::to_string(static_cast<int>(format.rate)) + " Hz, " + std::to_string(format.channels) + " channel(s)";
}

std::vector<std::uint32_t> slotsUnderTest()
{
    std::vector<std::uint32_t> slots;
    for (std::uint32_t slot = 0; slot < v5::algorithmCount; ++slot)
        if (v5::isSlotBuilt(slot))
            slots.push_back(slot);
    slots.push_back(v5::noSlot);
    return slots;
}

std::string slotName(std::uint32_t slot)
{
    // The bound keeps noSlot from indexing the registry; any other number past its end is named
    // aligned dry too.
    const std::string name =
        slot < v5::algorithmCount ? std::string(v5::algorithmRegistry[slot].displayName) : "aligned dry";
    return name + " (slot " + std::to_string(slot) + ")";
}

std::unique_ptr<v5::Engine> preparedEngine(const Format& format)
{
    auto engine = std::make_unique<v5::Engine>();
    engine->prepare({ .sampleRate = format.rate, .channels = format.channels });
    return engine;
}

v5::EngineSettings movingSound(std::uint32_t slot)
{
    v5::EngineSettings s;
    s.algorithm = slot;
    s.motionEnabled = true;
    s.motionTarget = v5::motionTarget::lowpass;
    s.motionShape = 0;
    s.motionAutoMap = false;
    s.motionCycle = 0;
    s.motionDepth = 0.8;
    if (const auto* traits = v5::slotTraits(slot); traits != nullptr && traits->needsImprint)
        s.imprint = { fixtureImprintGeneration, true, true };
    return s;
}

bool playsWithoutInput(std::uint32_t slot)
{
    return slot == v5::slotIndex(v5::Slot::imprintGroove) || slot == v5::slotIndex(v5::Slot::imprintHarmony);
}

v5::BufferSettings bufferSettings(double mix, bool bypass)
{
    v5::BufferSettings s;
    s.mix = mix;
    s.bypass = bypass;
    return s;
}

v5::BufferSettings hostileBufferSettings()
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    v5::BufferSettings s;
    // NaN fails every ordered comparison, so std::clamp would pass it on, while an infinity would
    // land on a bound. The 1.0e30 values are finite and pass a check for finiteness alone.
    s.divide = nan;
    s.buffer = inf;
    s.mix = -inf;
    s.tempo = 1.0e30;
    s.bufferBeats = -1;
    s.transition = 7;
    s.latchBoundary = -3;
    s.engineBehavior = 5;
    s.noteMapping = 99;
    s.midiChannel = -2;
    s.evolution = nan;
    s.minimumFragment = 5.0;
    s.motionOffset = nan;
    s.smooth = inf;
    s.bendRange = nan;
    s.divideLfo = { 12, -4, nan, 3.0, nan, true };
    s.bufferLfo = { -1, 10, 1.0e30, -1.0, 0.5, false };
    s.midiMode = 3;
    return s;
}

void select(v5::Engine& engine, v5::EngineSettings sound, const v5::BufferSettings& buffer)
{
    // The engine must be prepared by now, since the imprint is made for its sample rate. It goes
    // in before the settings that name its generation.
    if (sound.imprint.generation == fixtureImprintGeneration)
        engine.setImprint(fixtureImprintGeneration, handMadeImprint(engine.getSampleRate()));
    engine.applyBufferSettings(buffer);
    engine.applySettings(sound);
}

std::vector<v5::StereoSample> run(v5::Engine& engine, const std::vector<v5::StereoSample>& input)
{
    std::vector<v5::StereoSample> output;
    output.reserve(input.size());
    for (const auto& frame : input)
        output.push_back(engine.processSample(frame.left, frame.right));
    return output;
}

std::size_t settleSamples(const v5::Engine& engine, double rate)
{
    // 30 ms outlast the longest ramp, and 32 samples are two configuration ticks. At 48 kHz this
    // adds 1440 + 32 = 1472 samples to the switch length.
    return engine.switchLengthSamples() + static_cast<std::size_t>(std::ceil(0.03 * rate)) + 32;
}
} // namespace vorlen::test
