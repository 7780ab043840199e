#pragma once

#include "Latency.h"

#include "Rebuild/DigitalDegrade.h"
#include "Rebuild/TemporalRepeat.h"
#include "V5/Dsp/SourceHistory.h"
#include "V5/Dsp/StereoSample.h"
#include "V5/Engine/BufferEngineRecords.h"
#include "V5/Engine/Engine.h"
#include "V5/Engine/EngineSettings.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Engines prepared and configured as the engine core prepares and configures them, and run as it runs them.
namespace vorlen::test
{
static_assert(latencySamples == static_cast<int>(v5::fixedLatencySamples),
              "the bundle tests expect the engine's fixed latency");

// An input history and one algorithm engine that reads it, prepared, configured and fed as the engine core does:
// a slot's engine is configured before a switch to it starts, and the switch resets it; each input frame then goes
// into the history first, through the core's own clamped write, and the engine reads the history with that frame
// as its newest. The engine gets the frame as given, so that it meets non-finite values itself.
template <typename Algorithm>
struct HistoryRig
{
    v5::SourceHistory history;
    Algorithm engine;

    HistoryRig(double rate, const typename Algorithm::Settings& settings,
               double historySeconds = v5::Engine::historySeconds, int channels = 2)
    {
        history.prepare(rate, channels, historySeconds);
        engine.prepare(rate);
        engine.configure(settings);
        engine.reset();
    }

    v5::StereoSample step(v5::StereoSample input)
    {
        history.writeClamped(&input.left, &input.right, 1);
        return engine.process(history.view(), input);
    }

    // The engine core's reset: the history and the engine start again, the settings stay.
    void reset()
    {
        history.reset();
        engine.reset();
    }
};

// Slot 9's pair: the clocked repeat feeding its degrader, as HistoryRig drives one engine.
struct ClockedPair
{
    struct Settings
    {
        v5::TemporalRepeat::Settings repeat;
        v5::DigitalDegrade::Settings degrade;
    };

    // The records the engine core makes of VAR A to D for slot 9, without motion or a held note; a test-side copy
    // of its mapping, so that cases can be stated in control terms.
    static Settings fromControls(double varA, double varB, double varC, double varD, std::uint32_t seed);

    v5::TemporalRepeat repeat;
    v5::DigitalDegrade degrade;

    void prepare(double rate)
    {
        repeat.prepare(rate);
        degrade.prepare(rate);
    }

    void reset()
    {
        repeat.reset();
        degrade.reset();
    }

    void configure(const Settings& settings)
    {
        repeat.configure(settings.repeat);
        degrade.configure(settings.degrade);
    }

    // What a Note Trigger note-on does to the pair.
    void restart()
    {
        repeat.requestRestart();
        degrade.reset();
    }

    v5::StereoSample process(const v5::SourceHistory::View& view, v5::StereoSample input)
    {
        return degrade.process(repeat.process(view, input));
    }
};

struct Format
{
    double rate;
    int channels;
};

// The lowest, the common and the highest rate, in mono and in stereo.
inline constexpr Format everyFormat[] = {
    { 8000.0, 1 },  { 8000.0, 2 },  { 44100.0, 1 },  { 44100.0, 2 },
    { 48000.0, 1 }, { 48000.0, 2 }, { 384000.0, 1 }, { 384000.0, 2 },
};

std::string describe(const Format& format);

// The slots the engine core runs: every slot the slot table marks built, in code order, then noSlot (255), the
// aligned dry signal. A slot added to the table is in this list at once.
std::vector<std::uint32_t> slotsUnderTest();

// "Temporal Repeat (slot 1)", or "aligned dry (slot 255)".
std::string slotName(std::uint32_t slot);

std::unique_ptr<v5::Engine> preparedEngine(const Format& format);

// The generation under which select hands the engine handMadeImprint at its rate.
inline constexpr std::uint64_t fixtureImprintGeneration = 1;

// A sound that moves: motion on, sweeping the lowpass, so that the motion filter runs in every slot. A slot that
// needs a reference refers to the hand-made imprint.
v5::EngineSettings movingSound(std::uint32_t slot);

// The slots whose engine sounds without input while the engine clock runs (the imprint resynthesis).
bool playsWithoutInput(std::uint32_t slot);

v5::BufferSettings bufferSettings(double mix = 1.0, bool bypass = false);

// A buffer-engine record whose every field is not a number, infinite or outside its range.
v5::BufferSettings hostileBufferSettings();

// The buffer-engine record first, then the sound, as the processor hands them over; a sound that refers to the
// hand-made imprint hands that over first.
void select(v5::Engine& engine, v5::EngineSettings sound, const v5::BufferSettings& buffer = bufferSettings());

// processSample for every frame in turn.
std::vector<v5::StereoSample> run(v5::Engine& engine, const std::vector<v5::StereoSample>& input);

// Samples until a switch, the ramps of MIX (10 ms), bypass (20 ms) and AMOUNT (10 ms) and the motion filter's
// fade (5 ms) have all settled, with room for the 16-sample configuration tick.
std::size_t settleSamples(const v5::Engine& engine, double rate);
} // namespace vorlen::test
