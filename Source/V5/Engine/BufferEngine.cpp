/*
 * Records live input in a ring and plays one fragment of it over and over, mixed with the input.
 * Settings, LFOs and notes are turned into a pending length, fragment and ratio, which the cycle
 * logic makes active when the transition allows: at once, under a crossfade, or at a latched
 * boundary. A Legacy sample goes through a fixed order of lengths, cycle, capture, ramps, read and
 * mix, so a cycle that starts on a sample begins with that very sample. prepare sizes the ring and
 * has to come first; until then the input is passed on, merely sanitised. Status, MIDI and host
 * position calls work on the same members as the sample loop.
 */
#include "V5/Engine/BufferEngine.h"

#include "V5/Dsp/Numeric.h"
#include "V5/Dsp/SourceHistory.h"
#include "V5/Parameters/ParameterCurves.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace vorlen::v5
{

double BufferEngine::divideFromNormalised(double x) noexcept
{
    return curves::divideRatio(x);
}

double BufferEngine::normalisedFromDivide(double ratio) noexcept
{
    return curves::normalisedDivide(ratio);
}

double BufferEngine::bufferMsFromNormalised(double x) noexcept
{
    return curves::bufferMs(x);
}

double BufferEngine::normalisedFromBufferMs(double ms) noexcept
{
    return curves::normalisedBufferMs(ms);
}

// The two defaults are defined as a ratio and a time, while the record holds control positions in
// 0..1, so the inverse curves convert them. sanitised falls back on the same two expressions.
BufferOwnSettings::BufferOwnSettings() noexcept
    : divide(curves::normalisedDivide(curves::divideDefaultRatio)),
      buffer(curves::normalisedBufferMs(curves::bufferDefaultMs))
{
}

namespace
{
// The choice index that a choice parameter's value stands for, its choice count taken from the definitions.
std::int32_t choiceIndex(const std::array<float, parameterCount>& p, std::size_t parameter) noexcept
{
    // A choice parameter divides 0..1 evenly, so with a last index of 4 the value 0.5 gives 2, and
    // 0.6 gives 2.4, rounded to 2. Nothing is clamped here; sanitised and engineWide hold the
    // index to its range later.
    return static_cast<std::int32_t>(std::lround(static_cast<double>(lastChoiceIndex(parameter)) * p[parameter]));
}

// `first` is the index of the shape parameter and the other five are reached by offset, so a
// changed order in the parameter definitions would silently mix up the fields. The rate leaves
// here in Hz, while depth and phase stay in 0..1.
BufferEngine::LfoSettings lfoFromParameters(const std::array<float, parameterCount>& p, std::size_t first) noexcept
{
    // The six LFO parameters follow one another: shape, rate, depth, sync, beats, phase.
    BufferEngine::LfoSettings lfo;
    lfo.shape = choiceIndex(p, first);
    lfo.rate = curves::lfoRateHz(static_cast<double>(p[first + 1]));
    lfo.depth = p[first + 2];
    lfo.sync = p[first + 3] >= 0.5f;
    lfo.beats = choiceIndex(p, first + 4);
    lfo.phase = p[first + 5];
    return lfo;
}
} // namespace

// Translates a parameter array without enforcing ranges: configure sanitises the engine's own
// part, and engineWide() the shared one. DIVIDE and BUFFER stay normalised because the LFOs are
// added on that scale; tempo and bend range are converted to BPM and semitones at once.
BufferEngine::Settings BufferEngine::Settings::fromParameters(const std::array<float, parameterCount>& p) noexcept
{
    namespace id = parameterIndex;
    BufferSettings s;
    s.divide = p[id::divide];
    s.buffer = p[id::buffer];
    s.mix = p[id::mix];
    s.tempo = curves::tempoBpm(static_cast<double>(p[id::tempo]));
    s.bufferBeats = choiceIndex(p, id::bufferBeats);
    s.bufferSync = p[id::bufferSync] >= 0.5f;
    s.interrupt = p[id::interrupt] >= 0.5f;
    s.bypass = p[id::bypass] >= 0.5f;
    s.transition = choiceIndex(p, id::transition);
    s.latchBoundary = choiceIndex(p, id::latchBoundary);
    s.engineBehavior = p[id::engineBehavior] >= 0.5f ? 1 : 0;
    s.noteMapping = choiceIndex(p, id::noteMapping);
    s.midiChannel = choiceIndex(p, id::midiChannel);
    s.dcProtection = p[id::dcProtection] >= 0.5f;
    s.attackProtection = p[id::attackProtection] >= 0.5f;
    s.evolution = p[id::evolution];
    // No parameter feeds these two. Passing such a record to configure therefore takes back an
    // offset given through setMotionOffset, unless the caller fills it in first.
    s.minimumFragment = 0.0;
    s.motionOffset = 0.0;
    s.smooth = p[id::smooth];
    s.bendRange = curves::bendSemitones(static_cast<double>(p[id::midiBend]));
    s.divideLfo = lfoFromParameters(p, id::divideLfoShape);
    s.bufferLfo = lfoFromParameters(p, id::bufferLfoShape);
    s.midiMode = choiceIndex(p, id::midiMode);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Settings, host position, LFOs and lengths

namespace
{
constexpr double pi = 3.14159265358979323846;

// The ASCII bytes "KDW5" and "SIZE" read big-endian: fixed seeds, so the random LFO shapes repeat every run.
constexpr std::uint32_t divideLfoSeed = 0x4B445735u;
constexpr std::uint32_t bufferLfoSeed = 0x53495A45u;

// The boundary between these two values has no name of its own: latchFires takes anything else as
// a span of one beat.
constexpr std::int32_t boundaryNextBuffer = 0;
constexpr std::int32_t boundaryNextBar = 2;

// Integer choices compare unsigned, so a negative value counts as too large.
std::int32_t atMost(std::int32_t value, std::uint32_t limit) noexcept
{
    return static_cast<std::uint32_t>(value) > limit ? static_cast<std::int32_t>(limit) : value;
}

// A choice held to the parameter's own choices.
std::int32_t atMostChoice(std::int32_t value, std::size_t parameter) noexcept
{
    return atMost(value, static_cast<std::uint32_t>(lastChoiceIndex(parameter)));
}

// The index is held to the table here as well, so LFO settings that did not pass through sanitised
// can still be looked up.
double divisionBeats(std::int32_t index) noexcept
{
    return beatDivisions[static_cast<std::size_t>(atMost(index, lastBeatDivision))];
}

double lfoRateHz(const BufferEngine::LfoSettings& lfo, double tempo) noexcept
{
    // The division is the length of one LFO cycle in beats: at 120 BPM a division of 2 beats gives
    // 120 / (60 x 2) = 1 Hz.
    return lfo.sync ? tempo / (60.0 * divisionBeats(lfo.beats)) : lfo.rate;
}

BufferEngine::LfoSettings sanitised(BufferEngine::LfoSettings lfo) noexcept
{
    // Both LFOs offer the same shapes.
    lfo.shape = atMostChoice(lfo.shape, parameterIndex::divideLfoShape);
    lfo.beats = atMost(lfo.beats, lastBeatDivision);
    lfo.depth = clampUnit(lfo.depth, 0.0);
    lfo.phase = clampUnit(lfo.phase, 0.0);
    // Infinity counts as not a number for clampOr and clampUnit, so an infinite rate becomes 0.3
    // Hz and not the upper limit of 21.
    lfo.rate = clampOr(lfo.rate, 0.03, 21.0, 0.3);
    return lfo;
}

// Every field clamped to its range; a value that is not a number becomes the default.
BufferEngine::OwnSettings sanitised(BufferEngine::OwnSettings s) noexcept
{
    namespace id = parameterIndex;
    s.divide = clampUnit(s.divide, curves::normalisedDivide(curves::divideDefaultRatio));
    s.buffer = clampUnit(s.buffer, curves::normalisedBufferMs(curves::bufferDefaultMs));
    s.bufferBeats = atMost(s.bufferBeats, lastBeatDivision);
    s.transition = atMostChoice(s.transition, id::transition);
    s.latchBoundary = atMostChoice(s.latchBoundary, id::latchBoundary);
    s.smooth = clampUnit(s.smooth, 0.25);
    s.divideLfo = sanitised(s.divideLfo);
    s.bufferLfo = sanitised(s.bufferLfo);
    s.engineBehavior = atMostChoice(s.engineBehavior, id::engineBehavior);
    s.noteMapping = atMostChoice(s.noteMapping, id::noteMapping);
    s.evolution = clampUnit(s.evolution, 0.0);
    s.minimumFragment = clampOr(s.minimumFragment, 0.0, 0.02, 0.0);
    // The offset is added to the normalised DIVIDE, so it can shift the control by half its travel
    // either way.
    s.motionOffset = clampOr(s.motionOffset, -0.5, 0.5, 0.0);
    return s;
}

double fractionalPhase(double phase) noexcept
{
    // floor wraps negative phases upwards, so -0.25 gives 0.75. A tiny negative phase can round to
    // exactly 1, which is why 1 is accepted; an infinite or NaN phase makes c NaN, fails both
    // comparisons and gives 0.
    const double c = phase - std::floor(phase);
    return c >= 0.0 && c <= 1.0 ? c : 0.0;
}

// Hash of a cycle number and a seed, spread over -1..1.
double cycleRandom(std::int64_t cycle, std::uint32_t seed) noexcept
{
    // Both halves of the cycle number are folded into 32 bits and mixed with wrapping unsigned
    // arithmetic. The result depends on nothing but the two arguments, which lets shape 7 ask for
    // the next cycle's value in advance.
    const auto n = static_cast<std::uint64_t>(cycle);
    std::uint32_t h = static_cast<std::uint32_t>(n >> 32) ^ seed ^ static_cast<std::uint32_t>(n);
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    // h = 0 maps to -1 and h = 4294967295 to 1.
    return 2.0 * static_cast<double>(h) / 4294967295.0 - 1.0;
}

} // namespace

// configure stores the shared record as it comes, so its ranges are set here. The tempo floor of
// 30 matters most: computeModulation and nearestBeatDisplay divide by the tempo.
EngineWideSettings BufferEngine::Settings::engineWide() const noexcept
{
    namespace id = parameterIndex;
    EngineWideSettings shared;
    shared.mix = clampUnit(mix, 1.0);
    shared.bypass = bypass;
    shared.tempo = clampOr(tempo, 30.0, 300.0, 120.0);
    // An unknown MIDI mode becomes 0 instead of the last choice, unlike the other choices; the
    // unsigned comparison catches negative values too.
    shared.midiMode =
        static_cast<std::uint32_t>(midiMode) > static_cast<std::uint32_t>(lastChoiceIndex(id::midiMode)) ? 0 : midiMode;
    shared.midiChannel = atMostChoice(midiChannel, id::midiChannel);
    shared.bendRange = clampOr(bendRange, 0.0, 48.0, 6.0);
    return shared;
}

void BufferEngine::Lfo::update(const LfoSettings& lfo, double tempo, double rate) noexcept
{
    // The increment is in cycles per sample: 1 Hz at 48000 Hz gives 1/48000. The phase is left
    // alone, so a new rate or tempo changes the speed without a jump. An unusable sample rate or a
    // non-finite frequency stops the LFO with an increment of 0.
    const double hz = lfoRateHz(lfo, tempo);
    synced = lfo.sync;
    moves = rate > 0.0 && std::isfinite(hz);
    // 1 kHz bounds a synced LFO driven by an absurd tempo.
    increment = moves ? std::min(std::max(hz, 0.0), 1000.0) / rate : 0.0;
}

// Turns the running phase into a value in -1..1. The fraction of the phase gives the place in the
// cycle and its whole part the cycle number, which only the random shapes use; an unknown shape
// gives 0.
double evaluateLfoShape(const BufferEngine::Lfo& lfo, std::int32_t shape) noexcept
{
    const double c = fractionalPhase(lfo.phase);
    // A triangle: c = 0 gives -1, 0.25 gives 0, 0.5 gives 1, and it falls back to -1 at the end of
    // the cycle.
    const double t = 1.0 - 4.0 * std::abs(c - 0.5);
    const auto cycle = [&lfo]() noexcept -> std::int64_t
    {
        if (! std::isfinite(lfo.phase))
            return 0;
        // Converting a double outside the 64-bit range is undefined, hence the clamp before the
        // cast. The bound also lies far enough below the integer limit for n + 1 in shape 7 not to
        // overflow.
        return static_cast<std::int64_t>(std::clamp(std::floor(lfo.phase), -9.0e18, 9.0e18));
    };

    switch (shape)
    {
        case 0: return std::sin(2.0 * pi * c);
        case 1: return t;
        case 2: return c < 0.5 ? 1.0 : -1.0;
        case 3: return 2.0 * c - 1.0;
        case 4: return 1.0 - 2.0 * c;
        case 5: return t * t * t;
        case 6: return cycleRandom(cycle(), lfo.seed);
        case 7:
        {
            const std::int64_t n = cycle();
            // Glides from this cycle's random value to the next one's, so the end of one cycle
            // meets the start of the following one without a step.
            return (1.0 - c) * cycleRandom(n, lfo.seed) + c * cycleRandom(n + 1, lfo.seed);
        }
        default: return 0.0;
    }
}

BufferEngine::BufferEngine() noexcept
{
    // With separate seeds, both LFOs set to a random shape still give different values in the same
    // cycle.
    divideLfoState.seed = divideLfoSeed;
    bufferLfoState.seed = bufferLfoSeed;
}

void BufferEngine::prepare(double rate, int channels)
{
    // Checked before any member is touched, so a refused call leaves the engine as it was.
    if (! isSupportedSampleRate(rate) || (channels != 1 && channels != 2))
        throw std::invalid_argument("V5 requires 8-384 kHz and mono/stereo");

    sampleRate = rate;
    channelCount = channels;

    // 8 s of buffer plus room for the attack extension and a crossfade reading past the cycle.
    captureLengthSamples = static_cast<std::uint64_t>(std::ceil(SourceHistory::longestSeconds * rate)) + 1;
    // The ring's storage is the next power of two, so a frame's place is a mask.
    const auto storage = static_cast<std::size_t>(std::bit_ceil(captureLengthSamples));
    // At 48000 Hz the capture length is 386402 frames and the storage 524288, giving a mask of
    // 524287. The storage is larger than what counts as held: capturedAt goes by
    // captureLengthSamples, not by the storage size.
    captureMask = storage - 1;
    captureLeft.assign(storage, 0.0f);
    if (channels == 2)
        captureRight.assign(storage, 0.0f);
    else
        captureRight.clear();

    // Has to follow the new rate and storage, because it ends by recomputing the lengths in
    // samples.
    reset();
    const OwnSettings current = settings;
    // Called for updateSteps, whose steps depend on the new rate. With unchanged settings
    // configure skips the lengths, which reset has just computed.
    configure(current, engineWide);
}

// Works on the difference between the incoming settings and those in force, so a repeated call
// with equal values disturbs neither held notes, LFO phases nor lengths. The old records are
// copied first and the new ones stored before any of the helpers run, since these read the new
// values from the members.
void BufferEngine::configure(const OwnSettings& incoming, const EngineWideSettings& shared) noexcept
{
    const OwnSettings previous = settings;
    const EngineWideSettings previousShared = engineWide;
    settings = sanitised(incoming);
    engineWide = shared;
    updateSteps();

    followNoteSettings(previous, previousShared.midiChannel);
    // DIVIDE arrives as a float parameter value; the default record holds it in double, so only a change the float
    // can show counts, and the first settings of a session do not clear the released state.
    if (static_cast<float>(settings.divide) != static_cast<float>(previous.divide))
        letDivideTakeOver();
    jumpToChangedLfoPhases(previous);

    if (settings.engineBehavior != previous.engineBehavior)
    {
        // Legacy and Adaptive follow different state, so a switch starts over with an empty
        // capture. reset recomputes the lengths itself, so nothing is left to do afterwards.
        reset();
        return;
    }

    if (! (settings == previous) || ! (engineWide == previousShared))
        recomputeLengths();
}

// Going through configure clamps the offset to +/-0.5, turns a non-finite one into 0 and
// recomputes the lengths if it changed. The DIVIDE setting itself stays the same, so
// letDivideTakeOver is not called and a played note keeps its hold on the ratio.
void BufferEngine::setMotionOffset(double offset) noexcept
{
    OwnSettings moved = settings;
    moved.motionOffset = offset;
    configure(moved, engineWide);
}

void BufferEngine::followNoteSettings(const OwnSettings& previous, std::int32_t previousChannel) noexcept
{
    const bool adaptive = isAdaptive();
    // Adaptive filters note-ons by channel, so notes held from the former channel are dropped
    // together with the restart they may have asked for. Legacy listens to all channels and keeps
    // its notes.
    if (adaptive && engineWide.midiChannel != previousChannel)
    {
        noteState.reset();
        forceRestart = false;
    }
    // -1000 lies far outside the MIDI notes 0 to 127, so no note taken under the former mapping is
    // carried over.
    if (settings.noteMapping != previous.noteMapping)
        previousMappedNote = -1000;
    noteState.legacy = ! adaptive;
    followMidiMode();
}

void BufferEngine::followMidiMode() noexcept
{
    if (engineWide.midiMode != noteState.mode)
    {
        // Notes taken in one mode have no meaning in another. The mode is stored after the reset,
        // so it holds whatever the reset does to the note state.
        noteState.reset();
        noteState.mode = engineWide.midiMode;
    }
}

// Moving DIVIDE takes the ratio back from the last note: with lastNote at -1,
// recomputeLengthsLegacy starts from the control again, and with released cleared it no longer
// forces a ratio of 1. Adaptive does this even while keys are held; Legacy waits until none is.
void BufferEngine::letDivideTakeOver() noexcept
{
    if (isAdaptive())
    {
        noteState.count = 0;
        noteState.lastNote = -1;
        noteState.released = false;
    }
    else if (noteState.count == 0)
    {
        noteState.lastNote = -1;
        noteState.released = false;
    }
}

// Compares before it writes, because configure runs for a change of any setting: without the test,
// turning another control would throw a running LFO back to its start phase.
void BufferEngine::jumpToChangedLfoPhases(const OwnSettings& previous) noexcept
{
    if (settings.divideLfo.phase != previous.divideLfo.phase)
        divideLfoState.phase = settings.divideLfo.phase;
    if (settings.bufferLfo.phase != previous.bufferLfo.phase)
        bufferLfoState.phase = settings.bufferLfo.phase;
}

void BufferEngine::setHostPosition(double positionBeats, bool isPlaying, double barBeats, bool positionValid) noexcept
{
    hostPositionBeats = std::isfinite(positionBeats) ? positionBeats : 0.0;
    playing = isPlaying;
    hostPositionValid = positionValid;
    beatsPerBar = clampOr(barBeats, 0.25, 64.0, 4.0);

    // The play state and bar length above are taken over even without a valid position; only the
    // lock of the LFOs needs one.
    if (! positionValid)
        return;

    // A synced LFO is locked to the host's beat grid.
    for (auto [lfo, lfoSettings] :
         { std::pair { &divideLfoState, &settings.divideLfo }, std::pair { &bufferLfoState, &settings.bufferLfo } })
    {
        // At beat 6 with a division of 4 beats and a phase setting of 0.25 the phase becomes 6 / 4
        // + 0.25 = 1.75. Its whole part is kept as the cycle number, so the random shapes give the
        // same values each time the song passes the same place.
        if (lfoSettings->sync)
            clampFinite(lfo->phase, hostPositionBeats / divisionBeats(lfoSettings->beats) + lfoSettings->phase);
    }
}

double BufferEngine::bendSemitones() const noexcept
{
    // The mask keeps the index within the sixteen channels even if lastChannel is negative. Bends
    // are stored per channel, but only that of the last channel counts.
    const std::int32_t bend = noteState.pitchBends[static_cast<std::size_t>(noteState.lastChannel) & 15u];
    const double range = std::clamp(engineWide.bendRange, 0.0, 48.0);
    // The 14-bit bend is asymmetric around its centre: 8192 steps down, 8191 up.
    return static_cast<double>(bend - MidiNoteState::centreBend) * range
           / (bend < MidiNoteState::centreBend ? 8192.0 : 8191.0);
}

// With sync on, the division index is put on the same 0..1 scale as the free control, so the LFO
// is added in one way for both. computeModulation scales the sum back to an index.
double BufferEngine::bufferSetting() const noexcept
{
    return settings.bufferSync ? static_cast<double>(settings.bufferBeats) / lastBeatDivision : settings.buffer;
}

bool BufferEngine::noteTriggerReleased() const noexcept
{
    return noteState.mode == midiModeNoteTrigger && noteState.count == 0 && noteState.released;
}

namespace
{
// base + 0.5 x depth x the LFO's value. An LFO of depth 0 adds a zero, which leaves every base but -0 as it is, so it
// is then not evaluated (every shape gives a finite value).
double withLfo(double base, const BufferEngine::LfoSettings& settings, const BufferEngine::Lfo& lfo) noexcept
{
    if (settings.depth == 0.0 && ! (base == 0.0 && std::signbit(base)))
        return base;
    // Half the depth goes each way: from a base of 0.5, a depth of 1 reaches 0 and 1. What goes
    // beyond is clamped by computeModulation.
    return base + 0.5 * settings.depth * evaluateLfoShape(lfo, settings.shape);
}
} // namespace

// Returns the buffer length in seconds and leaves the modulated controls in effectiveDivide and
// effectiveBuffer, so it has to run before either is read for the current sample.
double BufferEngine::computeModulation() noexcept
{
    effectiveDivide =
        clampUnit(withLfo(settings.divide, settings.divideLfo, divideLfoState) + settings.motionOffset, 0.0);
    effectiveBuffer = clampUnit(withLfo(bufferSetting(), settings.bufferLfo, bufferLfoState), 0.0);

    // Rounding to a whole index makes a modulated synced buffer step from division to division.
    // One beat at 120 BPM gives 60 / 120 = 0.5 s.
    if (settings.bufferSync)
        return divisionBeats(static_cast<std::int32_t>(std::lround(lastBeatDivision * effectiveBuffer))) * 60.0
               / engineWide.tempo;
    return bufferMsMemo(effectiveBuffer, curves::bufferMs) / 1000.0;
}

void BufferEngine::recomputeLengths() noexcept
{
    if (isAdaptive())
        recomputeLengthsAdaptive();
    else
        recomputeLengthsLegacy();
}

// Works out the lengths that ought to play and stores them as the new ones, while the active ones
// go on until legacyCycle adopts them. In the hard transition some of the change is applied here
// directly.
void BufferEngine::recomputeLengthsLegacy() noexcept
{
    const double seconds = computeModulation();
    const double maximumLength = std::max(std::floor(8.0 * sampleRate), 1.0);
    // Whole samples, from 1 up to 8 s: 0.5 s at 48000 Hz gives 24000. The lower limit keeps the
    // divisions and remainders that follow away from zero.
    const double length = std::clamp(std::round(sampleRate * seconds), 1.0, maximumLength);

    double ratio = divideRatioMemo(effectiveDivide, curves::divideRatio);
    if (noteState.mode != midiModeOff)
    {
        if (noteTriggerReleased())
        {
            // A ratio of 1 makes the fragment as long as the buffer, so nothing repeats within a
            // cycle once the last key is up.
            ratio = 1.0;
        }
        else
        {
            const double bend = std::exp2(bendSemitones() / 12.0);
            if (noteState.lastNote < 0)
            {
                // No note has been taken yet, so the bend shifts the ratio set by DIVIDE.
                ratio = std::clamp(ratio * bend, curves::divideMinimumRatio, curves::divideMaximumRatio);
            }
            else
            {
                // One fragment lasts one period of the note.
                const double noteHz = 440.0 * std::exp2((noteState.lastNote - 69) / 12.0);
                // For note 69 without bend, a length of 24000 and an effective rate of 48000, the
                // ratio is 440 x 24000 / 48000 = 220, provided the limits allow it. The fragment
                // below is then 24000 / 220, rounded to 109 samples; the length cancels out, so
                // the pitch does not depend on BUFFER.
                ratio = std::clamp(noteHz * bend * length / effectiveRate(), curves::divideMinimumRatio,
                                   curves::divideMaximumRatio);
            }
        }
    }

    // The fragment is rounded to whole samples, but newRatio keeps the exact value.
    const double fragment = std::clamp(std::round(length / ratio), 1.0, length);

    newLengthSamples = static_cast<std::uint32_t>(length);
    newFragmentSamples = static_cast<std::uint32_t>(fragment);
    newRatio = ratio;
    lengthsPending = newLengthsDiffer();

    // Hard changes have no fade, so one still running from another transition is dropped. A new
    // length asks for a restart on the next legacyCycle; a new fragment alone waits for the end of
    // the cycle, unless INTERRUPT swaps it in at once without moving the position.
    if (hardTransition())
    {
        crossfadePositionSamples = 0;
        crossfadeLengthSamples = 0;
        if (newLengthSamples != activeLengthSamples)
            restartPending = true;
        if (settings.interrupt)
        {
            activeFragmentSamples = newFragmentSamples;
            activeRatio = newRatio;
        }
    }
}

// Everything that depends on the rate, tempo or LFO settings but not on the sample is computed
// here once. At 48000 Hz the mix ramp takes 480 samples and the bypass ramp 960, the statistics
// window is 1600 samples, and 120 BPM advances 1/24000 beat per sample.
void BufferEngine::updateSteps() noexcept
{
    mixStep = rampStep(0.01, sampleRate);
    bypassStep = rampStep(0.02, sampleRate);
    dcStep = rampStep(0.01, sampleRate);
    beatsPerSample = sampleRate > 0.0 ? engineWide.tempo / (60.0 * sampleRate) : 0.0;
    statisticsWindowSamples = std::max(static_cast<std::uint32_t>(sampleRate / 30.0), 1u);
    divideLfoState.update(settings.divideLfo, engineWide.tempo, sampleRate);
    bufferLfoState.update(settings.bufferLfo, engineWide.tempo, sampleRate);
}

// Finds the division whose duration at the current tempo lies closest to `seconds` and returns its
// index on a 0..1 scale. The strict comparison keeps the earlier entry on a tie.
double BufferEngine::nearestBeatDisplay(double seconds) const noexcept
{
    std::size_t best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < beatDivisions.size(); ++k)
    {
        const double distance = std::abs(60.0 * beatDivisions[k] / engineWide.tempo - seconds);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = k;
        }
    }
    return static_cast<double>(best) / lastBeatDivision;
}

// ---------------------------------------------------------------------------------------------
// Playback (Legacy; the Adaptive path lives in BufferQuality.cpp)

bool BufferEngine::capturedAt(std::uint64_t index, int channel, float& sample) const noexcept
{
    // The first test has to come first: for an index not yet written, the unsigned subtraction
    // would wrap to a huge number. On failure `sample` is left untouched.
    if (index >= writeCount || writeCount - index > captureLengthSamples)
        return false;

    const auto& ring = channel == 0 ? captureLeft : captureRight;
    sample = ring[static_cast<std::size_t>(index & captureMask)];
    return true;
}

bool BufferEngine::latchFires(bool cycleEnded) const noexcept
{
    if (! latchTransition() || ! lengthsPending)
        return false;

    // This boundary depends on the cycle alone, so it also works while the host is stopped; the
    // beat and bar boundaries below do not fire then.
    if (settings.latchBoundary == boundaryNextBuffer)
        return cycleEnded;

    if (hostPositionValid && ! playing)
        return false;

    const double span = settings.latchBoundary == boundaryNextBar ? beatsPerBar : 1.0;
    const double step = beatsPerSample;
    // The Adaptive behaviour nudges both sides so that a position landing exactly on a line counts as crossed.
    const double bias = isAdaptive() ? 1.0e-10 : 0.0;
    // Compares the span this sample lies in with that of the sample before. With a bar of 4 beats,
    // a step from 7.99997 to 8.00001 goes from bar 1 to bar 2 and fires.
    return std::floor(hostPositionBeats / span + bias) != std::floor((hostPositionBeats - step) / span + bias);
}

// Called before the current frame is captured, so cycleStart names the frame about to be written
// and the cycle opens with the current input. The active lengths stay as they are.
void BufferEngine::beginNewCycle() noexcept
{
    ++cycleCount;
    cycleStart = writeCount;
    positionSamples = 0;
}

void BufferEngine::setupCrossfade(bool wrapping) noexcept
{
    crossfadePositionSamples = 0;
    crossfadeLengthSamples = 0;
    // A fade may take up a quarter of a fragment at most, which is 0 samples for fragments of 3 or
    // fewer. Without a capture there is nothing to fade from.
    if (! softTransition() || writeCount == 0 || activeFragmentSamples <= 3 || newFragmentSamples <= 3)
        return;

    crossfadeSourceStart = cycleStart;
    crossfadeSourceFragmentSamples = activeFragmentSamples;
    // Wrapping: the old side plays the material that followed the fragment in the capture.
    crossfadeSourcePositionSamples = wrapping ? activeFragmentSamples : positionSamples % activeFragmentSamples;
    crossfadeWraps = wrapping;

    // A larger jump at the seam gets a longer fade.
    double jump = 1.0;
    float first = 0.0f;
    // The jump is measured on the left channel, from the last output to the first frame of the
    // cycle. If that frame is no longer held, the jump stays at 1 and the fade gets its full
    // length.
    if (capturedAt(cycleStart, 0, first))
        jump = std::min(std::abs(static_cast<double>(lastOutput.left) - first), 1.0);

    // With a jump of 1 and SMOOTH at 0.25 this gives 5 x 0.25 + 0.15 = 1.4 ms, or 67 samples at
    // 48000 Hz.
    const double samples = std::round(((4.0 * jump + 1.0) * settings.smooth + 0.15) * sampleRate / 1000.0);
    crossfadeLengthSamples =
        static_cast<std::uint32_t>(std::min({ std::max(samples, 1.0), static_cast<double>(activeFragmentSamples / 4),
                                              static_cast<double>(newFragmentSamples / 4) }));
}

void BufferEngine::adoptLengths(bool newCycle) noexcept
{
    // The fade has to be set up first, since it records the old fragment and cycle start, which
    // the lines below overwrite. A position exactly on a seam counts as wrapping.
    setupCrossfade(positionSamples != 0 && activeFragmentSamples != 0 && positionSamples % activeFragmentSamples == 0);
    activeLengthSamples = newLengthSamples;
    activeFragmentSamples = newFragmentSamples;
    activeRatio = newRatio;
    // Without a new cycle the position and cycle start stay, and only the lengths change; the soft
    // transition uses this for INTERRUPT.
    if (newCycle)
        beginNewCycle();
    restartPending = false;
    lengthsPending = false;
}

void BufferEngine::startCycle() noexcept
{
    adoptLengths(true);
}

// Decides before each capture whether a cycle ends, new lengths are adopted or a seam needs a
// fade.
void BufferEngine::legacyCycle() noexcept
{
    const std::uint32_t fragment = playingFragmentSamples();
    // The first sample after a reset adopts the lengths whatever the transition; setupCrossfade
    // sees the empty capture and starts no fade.
    if (writeCount == 0)
    {
        startCycle();
        return;
    }

    switch (settings.transition)
    {
        case transitionHard:
            if (restartPending || positionSamples >= activeLengthSamples)
                startCycle();
            break;

        case transitionSoft:
            // Nothing new is adopted during a fade, since that would replace the side being faded
            // out. Otherwise the order of the tests sets the priority: end of cycle, changed
            // length, interrupting fragment change, and last the ordinary seam.
            if (! crossfading())
            {
                if (positionSamples >= activeLengthSamples)
                    adoptLengths(true);
                else if (lengthsPending && newLengthSamples != activeLengthSamples)
                    adoptLengths(true);
                else if (lengthsPending && settings.interrupt)
                    adoptLengths(false);
                else if (positionSamples != 0 && fragmentRemainder.of(positionSamples, fragment) == 0)
                    setupCrossfade(true); // smooth the seam of every repeat
            }
            // A cycle that ends during a fade starts again with the active lengths; pending ones
            // wait until the fade is over.
            if (positionSamples >= activeLengthSamples && crossfading())
                beginNewCycle();
            break;

        default:
            // A beat or bar boundary can fall in the middle of a cycle, which is then cut short.
            if (latchFires(positionSamples >= activeLengthSamples))
            {
                adoptLengths(true);
            }
            else if (positionSamples >= activeLengthSamples)
            {
                // Pending lengths wait for their boundary; equal ones are simply taken on.
                if (lengthsPending)
                    beginNewCycle();
                else
                    adoptLengths(true);
            }
            break;
    }
}

StereoSample BufferEngine::process(float inL, float inR) noexcept
{
    inL = sanitiseInput(inL);
    inR = sanitiseInput(inR);
    if (captureLengthSamples == 0 || channelCount == 0)
        return { inL, inR };

    const Advances steps = advances();
    if (isAdaptive())
        return channelCount == 2 ? adaptiveSample<true>(inL, inR, steps) : adaptiveSample<false>(inL, inR, steps);
    return channelCount == 2 ? legacySample<true>(inL, inR, steps) : legacySample<false>(inL, inR, steps);
}

// Inlined into the run loop, as the Adaptive sample is: the call per sample cost more than the run's advances saved.
template <bool stereo, bool rampsMove, bool measures>
[[gnu::always_inline]] inline StereoSample BufferEngine::legacySample(float inL, float inR, Advances steps) noexcept
{
    // The control tick: between these samples the lengths and LFO values used here stay put, which
    // spares the curves on 15 of 16 samples.
    if (sampleCounter % 16 == 0)
        recomputeLengthsLegacy();

    legacyCycle();
    capture<stereo>(inL, inR);
    if constexpr (rampsMove)
        advanceRamps(false);

    const double gain = mixRamp * bypassRamp;
    const bool fading = crossfading();
    const double u = fading ? crossfadeProgress() : 0.0;

    float read[2] { inL, inR };
    // The remainder makes the fragment repeat: position 250 in a fragment of 100 reads the frame
    // 50 after the cycle's start. This must come after the capture, because position 0 of a new
    // cycle reads the frame just stored.
    readCaptured<stereo>(cycleStart + fragmentRemainder.of(positionSamples, playingFragmentSamples()), read);
    float old[2] { read[0], read[1] };
    if (fading)
        capturedFrame<stereo>(crossfadeSourceIndex(), old[0], old[1]);

    const float input[2] { inL, inR };
    float output[2] {};
    for (std::size_t c = 0; c < (stereo ? 2u : 1u); ++c)
    {
        double wet = read[c];
        if (fading)
            wet = (1.0 - u) * old[c] + u * read[c];
        // A gain of 0, from MIX or from bypass, leaves the input alone. With full gain only the
        // captured sound is heard.
        output[c] = guardOutput(input[c] * (1.0 - gain) + wet * gain);
    }
    if constexpr (! stereo)
        output[1] = output[0];

    if constexpr (measures)
        measurePeaks<stereo>(inL, inR, output);

    finishSample({ output[0], output[1] }, steps);
    return { output[0], output[1] };
}

template <bool stereo>
void BufferEngine::runLegacy(const StereoSample* input, StereoSample* output, std::uint32_t count) noexcept
{
    // rampsMove arrives as a type, so whether the ramps advance is settled at compile time and not
    // tested for each sample. The false handed to legacySample leaves out its peak measurement.
    runSamples<stereo>(
        false, input, output,
        count, [this](auto rampsMove, Advances steps, float inL, float inR) __attribute__((always_inline)) {
            return legacySample<stereo, decltype(rampsMove)::value, false>(inL, inR, steps);
        });
}

void BufferEngine::processRun(const StereoSample* input, StereoSample* output, std::uint32_t count) noexcept
{
    if (captureLengthSamples == 0 || channelCount == 0)
    {
        // Before prepare, process merely returns the sanitised input, so this loop behaves as
        // single calls would.
        for (std::uint32_t i = 0; i < count; ++i)
            output[i] = process(input[i].left, input[i].right);
        return;
    }
    // Channel count and behaviour are looked up once and hold for the whole run.
    const bool stereo = channelCount == 2;
    if (isAdaptive())
        stereo ? runAdaptive<true>(input, output, count) : runAdaptive<false>(input, output, count);
    else
        stereo ? runLegacy<true>(input, output, count) : runLegacy<false>(input, output, count);
}

// ---------------------------------------------------------------------------------------------
// Resets, status and MIDI

void BufferEngine::reset() noexcept
{
    drawnWaveform.allValid = false; // the capture starts over
    rewindAdaptive();
    rewindDisplayStatistics();
    rewindPlayback();

    // The ramps are set to their goals, so playback after a reset starts at the chosen mix without
    // a fade.
    mixRamp = engineWide.mix;
    bypassRamp = engineWide.bypass ? 0.0 : 1.0;
    inputPeak = 0.0f;
    outputPeak = 0.0f;

    divideLfoState.phase = std::isfinite(settings.divideLfo.phase) ? settings.divideLfo.phase : 0.0;
    bufferLfoState.phase = std::isfinite(settings.bufferLfo.phase) ? settings.bufferLfo.phase : 0.0;

    noteState.reset();
    // Puts the MIDI mode back in line with the settings after the notes were cleared.
    followMidiMode();

    lastOutput = {};
    // Comes last because it reads the LFO phases and note state set above.
    recomputeLengths();
}

void BufferEngine::rewindAdaptive() noexcept
{
    cyclePositionSamples = 0;
    attackHoldSamples = 0;
    evolutionStep = 0;
    resyncHoldSamples = 0;
    resyncHoldLengthSamples = 0;
    forceRestart = false;
    fragmentLimited = false;
    previousMappedNote = -1000;
    bufferDisplay = 0.0;
    fragmentFrequencyHz = 0.0;
    transientEnvelope = 0.0;
    transientLevel = 0.0;

    // A 5 Hz DC blocker and a 20 ms attack envelope.
    dcCoefficient = sampleRate > 0.0 ? std::exp(-2.0 * pi * 5.0 / sampleRate) : 0.0;
    // At 48000 Hz the time constant of 20 ms is 960 samples and the coefficient about 0.00104; the
    // DC coefficient above is about 0.99935. Both are 0 while there is no rate to divide by.
    transientCoefficient = sampleRate > 0.0 ? 1.0 - std::exp(-1.0 / (0.02 * sampleRate)) : 0.0;
    dcRamp = settings.dcProtection ? 1.0 : 0.0;
    dcPreviousInput = {};
    dcPreviousOutput = {};

    currentInput = {};
    lastWet = {};
    crossfadeSource = {};
    heldDeparture = {};
}

void BufferEngine::rewindDisplayStatistics() noexcept
{
    statisticsCount = 0;
    // Until a window is complete, describeDisplays shows a range of zero width instead of the
    // published zeros.
    statisticsReady = false;
    divideDisplayMinimum = divideDisplayMaximum = divideDisplaySum = 0.0;
    bufferDisplayMinimum = bufferDisplayMaximum = bufferDisplaySum = 0.0;
    publishedDivideMinimum = publishedDivideMaximum = publishedDivideAverage = 0.0;
    publishedBufferMinimum = publishedBufferMaximum = publishedBufferAverage = 0.0;
    divideDisplayRatio = -1.0;
    divideDisplayValue = 0.0;
    lastBufferDisplay = -1.0;
}

void BufferEngine::rewindPlayback() noexcept
{
    // With the write count at 0 no frame counts as held, so the old samples in the ring need no
    // clearing, which would take long on the audio thread.
    writeCount = 0;
    cycleStart = 0;
    cycleCount = 0;
    missCount = 0;
    positionSamples = 0;
    activeRatio = 8.0;
    activeLengthSamples = 0;
    activeFragmentSamples = 0;
    lengthsPending = false;
    crossfadeSourceStart = 0;
    crossfadeSourceFragmentSamples = 0;
    crossfadeSourcePositionSamples = 0;
    crossfadeWraps = false;
    crossfadePositionSamples = 0;
    crossfadeLengthSamples = 0;
    restartPending = true;
    // A count of 0 makes the very next Legacy sample a control tick.
    sampleCounter = 0;
}

void BufferEngine::resetState() noexcept
{
    // The hold is of the output's departure from the input, which runs on through a resync: where only the input
    // plays (MIX 0, bypass) the departure is 0 and the output stays the input to the bit. A departure beyond the live
    // input's limit comes only from hostile input; bounded by it, the held output stays within twice that limit.
    const auto departureOf = [](float output, float input)
    {
        return std::clamp(static_cast<double>(output) - input, -static_cast<double>(liveInputLimit),
                          static_cast<double>(liveInputLimit));
    };
    const std::array<double, 2> departure { departureOf(lastOutput.left, currentInput[0]),
                                            departureOf(lastOutput.right, currentInput[1]) };
    // Read before reset, as the departure above is, since reset clears the write count, the last
    // output and the current input.
    const bool plain = ! isAdaptive() || hardTransition() || writeCount == 0;

    reset();
    if (plain)
        return;

    // Set after reset, which clears the hold. 2 ms are 96 samples at 48000 Hz, and at least one
    // sample is held.
    resyncHoldLengthSamples = std::max(1, static_cast<std::int32_t>(0.002 * sampleRate));
    resyncHoldSamples = resyncHoldLengthSamples;
    heldDeparture = departure;
}

// Ends the mix and bypass ramps at their goals; the DC ramp, which reset also sets, is left to
// run.
void BufferEngine::settleRamps() noexcept
{
    mixRamp = engineWide.mix;
    bypassRamp = engineWide.bypass ? 0.0 : 1.0;
}

// Reading has an effect: both peaks are cleared at the end, so a status carries the peaks since
// the previous call and two readers would split them between them. describeLoop has to copy them
// before that.
void BufferEngine::getStatus(Status& status, bool withWaveform) noexcept
{
    // Made anew in place: assigning a cleared temporary would clear this large record once and copy it once more.
    std::construct_at(&status);
    describeLoop(status);
    if (captureLengthSamples > 0 && withWaveform)
        drawWaveform(status);
    describeLfos(status);
    describeDisplays(status);

    status.tempo = engineWide.tempo;
    status.hostPositionValid = hostPositionValid;
    status.playing = playing;
    status.adaptive = isAdaptive();
    status.lastNote = noteState.lastNote;
    status.lastChannel = noteState.lastChannel;

    // Peaks are measured per status.
    inputPeak = 0.0f;
    outputPeak = 0.0f;
}

double BufferEngine::millisecondsOf(std::uint32_t samples) const noexcept
{
    return sampleRate > 0.0 ? samples * 1000.0 / sampleRate : 0.0;
}

double BufferEngine::activeLengthDisplay(double rate) const noexcept
{
    // Converts the length that plays back to a control position: with sync on, the nearest beat
    // division, otherwise the inverse of the BUFFER curve. The caller makes sure the rate is above
    // zero.
    return settings.bufferSync ? nearestBeatDisplay(activeLengthSamples / rate)
                               : lengthDisplayMemo(activeLengthSamples * 1000.0 / rate, normalisedFromBufferMs);
}

void BufferEngine::describeLoop(Status& status) const noexcept
{
    status.activeLength = activeLengthSamples;
    status.activeFragment = activeFragmentSamples;
    status.lengthMs = millisecondsOf(activeLengthSamples);
    status.fragmentMs = millisecondsOf(activeFragmentSamples);
    status.activeRatio = activeRatio;
    // How often the fragment repeats per second: 109 samples at 48000 Hz give about 440 Hz.
    status.fragmentRate = sampleRate > 0.0 && activeFragmentSamples > 0 ? sampleRate / activeFragmentSamples : 0.0;
    status.writeCount = writeCount;
    status.cycleCount = cycleCount;
    status.missCount = missCount;
    status.inputPeak = inputPeak;
    status.outputPeak = outputPeak;
    status.crossfadeRemaining = crossfading() ? crossfadeLengthSamples - crossfadePositionSamples : 0;
    status.lengthsPending = lengthsPending;

    // Legacy keeps none of these measures; the status leaves them at zero.
    if (isAdaptive())
    {
        status.fragmentFrequency = fragmentFrequencyHz;
        status.transientMeasure = transientMeasureOf(transientLevel, transientEnvelope);
        status.fragmentLimited = fragmentLimited;
    }
}

// The left channel at 128 points across the active fragment; a point the capture does not hold (not written yet, or
// overwritten) is invalid and 0, as capturedAt tells.
void BufferEngine::drawWaveform(Status& status) const noexcept
{
    // A fragment that stands and was all captured at the last drawing gives the same points while its start is still
    // held: a captured frame changes only by being overwritten.
    auto& last = drawnWaveform;
    const bool standing = last.allValid && last.start == cycleStart && last.fragment == activeFragmentSamples
                          && writeCount - cycleStart <= captureLengthSamples;
    if (! standing)
    {
        const float* ring = captureLeft.data();
        const auto fragment = static_cast<std::uint64_t>(activeFragmentSamples);
        last.allValid = true;
        for (std::size_t k = 0; k < waveformPoints; ++k)
        {
            // Multiplying before dividing spreads the points evenly: a fragment of 1280 frames
            // puts point 5 at frame 50. A fragment shorter than the number of points shows some
            // frames more than once.
            const std::uint64_t index = cycleStart + (k * fragment) / waveformPoints;
            const bool valid = index < writeCount && writeCount - index <= captureLengthSamples;
            last.valid[k] = valid;
            last.points[k] = valid ? ring[static_cast<std::size_t>(index & captureMask)] : 0.0f;
            last.allValid = last.allValid && valid;
        }
        last.start = cycleStart;
        last.fragment = activeFragmentSamples;
    }
    status.waveform = last.points;
    status.waveformValid = last.valid;
}

void BufferEngine::describeLfos(Status& status) const noexcept
{
    // The status carries each phase twice, as a place within the cycle here and unwrapped below,
    // where the whole part tells the cycle number.
    status.lfo1Phase = fractionalPhase(divideLfoState.phase);
    status.lfo2Phase = fractionalPhase(bufferLfoState.phase);
    status.lfo1Rate = lfoRateHz(settings.divideLfo, engineWide.tempo);
    status.lfo2Rate = lfoRateHz(settings.bufferLfo, engineWide.tempo);
    status.lfo1PhaseUnwrapped = divideLfoState.phase;
    status.lfo2PhaseUnwrapped = bufferLfoState.phase;
    status.divideLfo = settings.divideLfo;
    status.bufferLfo = settings.bufferLfo;
}

void BufferEngine::describeDisplays(Status& status) const noexcept
{
    const bool adaptive = isAdaptive();
    status.divideSetting = settings.divide;
    status.bufferSetting = bufferSetting();

    if (adaptive)
    {
        // The Adaptive displays show what plays: the active ratio and length.
        status.divideDisplay = divideDisplayMemo(activeRatio, normalisedFromDivide);
        status.bufferDisplay = sampleRate > 0.0 ? activeLengthDisplay(sampleRate) : normalisedFromBufferMs(0.0);
    }
    else
    {
        // Legacy shows the controls with their modulation, as computeModulation last left them.
        // Lengths still pending are thus already visible, while the ratio of a played note is not.
        status.divideDisplay = effectiveDivide;
        status.bufferDisplay = effectiveBuffer;
    }

    if (adaptive && statisticsReady)
    {
        status.divideMinimum = publishedDivideMinimum;
        status.divideMaximum = publishedDivideMaximum;
        status.bufferMinimum = publishedBufferMinimum;
        status.bufferMaximum = publishedBufferMaximum;
        status.divideAverage = publishedDivideAverage;
        status.bufferAverage = publishedBufferAverage;
    }
    else
    {
        // No statistics window yet (or Legacy, which keeps none): a range of zero width at the displays.
        status.divideMinimum = status.divideMaximum = status.divideAverage = status.divideDisplay;
        status.bufferMinimum = status.bufferMaximum = status.bufferAverage = status.bufferDisplay;
    }
}

void BufferEngine::clearForceRestartWhenReleased() noexcept
{
    // A key pressed and let go before the restart took place must not start one any more.
    if (isAdaptive() && engineWide.midiMode == midiModeNoteTrigger && noteState.count == 0 && noteState.released)
        forceRestart = false;
}

void BufferEngine::noteOn(std::int32_t channel, std::int32_t note) noexcept
{
    // The unsigned casts turn negative numbers into large ones, so one comparison rejects both
    // ends.
    if (static_cast<std::uint32_t>(channel) >= 16u || static_cast<std::uint32_t>(note) >= 128u)
        return;

    // The Legacy behaviour plays notes of every channel.
    const bool adaptive = isAdaptive();
    // A setting of 0 accepts every channel and the others count from one: setting 3 takes channel
    // 2 of the zero-based MIDI numbers.
    if (adaptive && engineWide.midiChannel != 0 && engineWide.midiChannel != channel + 1)
        return;

    noteState.noteOn(channel, note);
    if (adaptive && engineWide.midiMode == midiModeNoteTrigger)
        forceRestart = true;
    recomputeLengths();
}

void BufferEngine::noteOff(std::int32_t channel, std::int32_t note) noexcept
{
    // Unlike note-ons, note-offs are passed on without the channel filter. The pending restart is
    // looked at only after noteState has counted the release.
    noteState.noteOff(channel, note);
    clearForceRestartWhenReleased();
    recomputeLengths();
}

void BufferEngine::pitchBend(std::int32_t channel, std::int32_t value) noexcept
{
    noteState.pitchBend(channel, value);
    // Takes the bend into the lengths at once instead of at the next control tick.
    recomputeLengths();
}

void BufferEngine::allNotesOff(std::int32_t channel) noexcept
{
    noteState.allNotesOff(channel);
    clearForceRestartWhenReleased();
    recomputeLengths();
}

} // namespace vorlen::v5
