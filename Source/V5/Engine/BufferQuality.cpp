// The Adaptive behaviour of BufferEngine: fragment lengths with note mapping and minimum fragments, attack
// protection, evolution of the loop start, the wet DC filter, the resync hold and the display statistics.
// Audio thread only, like the rest of the per-sample path.
#include "V5/Engine/BufferEngine.h"

#include "V5/Dsp/Double2.h"
#include "V5/Dsp/Numeric.h"
#include "V5/Dsp/StereoSample.h"
#include "V5/Parameters/ParameterCurves.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{

namespace
{
constexpr double pi = 3.14159265358979323846;

// Only three of the four mappings need a name: Chromatic (1) is whatever is neither Free nor one
// of the two C minor scales, and nearestScaleNote answers it by plain rounding.
constexpr std::int32_t mappingFree = 0;
constexpr std::int32_t mappingCMinor = 2;
constexpr std::int32_t mappingCMinorPentatonic = 3;

// Pitch classes as bit masks, bit 0 = C.
constexpr std::uint32_t cMinorClasses =
    (1u << 0) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 7) | (1u << 8) | (1u << 10);
constexpr std::uint32_t cMinorPentatonicClasses = (1u << 0) | (1u << 3) | (1u << 5) | (1u << 7) | (1u << 10);

// How much nearer a new scale note must be before the mapping leaves the current one.
constexpr double mappingHysteresisSemitones = 0.15;

// Equal temperament with note 69 at 440 Hz, twelve notes to a doubling: note 57 gives 220 Hz.
// Fractional notes are allowed.
double noteHz(double note) noexcept
{
    return 440.0 * std::exp2((note - 69.0) / 12.0);
}

// The scale note nearest to a fractional note number; the lower one wins a tie.
std::int32_t nearestScaleNote(double note, std::int32_t mapping) noexcept
{
    const auto rounded = static_cast<std::int32_t>(std::lround(note));
    // Chromatic leaves here, since every whole note belongs to its scale.
    if (mapping != mappingCMinor && mapping != mappingCMinorPentatonic)
        return rounded;

    const std::uint32_t classes = mapping == mappingCMinor ? cMinorClasses : cMinorPentatonicClasses;
    std::int32_t best = rounded;
    double bestDistance = 1.0e300;
    // Six notes either way cover all twelve pitch classes, so a scale note is always found. The
    // search runs upwards and replaces the best only for a strictly smaller distance, which is
    // what settles a tie: 61.0 in C minor is one away from both 60 and 62, and 60 is met first.
    for (std::int32_t k = rounded - 6; k <= rounded + 6; ++k)
    {
        // The remainder of a negative number is negative in C++, so 12 is added before the second
        // remainder: k = -1 gives 11, not -1, which would be an invalid shift.
        const std::int32_t pitchClass = ((k % 12) + 12) % 12;
        const double distance = std::abs(note - k);
        if ((classes >> pitchClass & 1u) != 0 && distance < bestDistance)
        {
            bestDistance = distance;
            best = k;
        }
    }
    return best;
}
} // namespace

// Works out the wanted buffer and fragment lengths and stores them as the new lengths only. The
// active lengths follow later, when the cycle steps decide to adopt them. The fragment comes from
// the first source that applies: a played note, a released note trigger, the note mapping, or else
// the divide ratio.
void BufferEngine::recomputeLengthsAdaptive() noexcept
{
    const double seconds = computeModulation();
    const double rate = effectiveRate();
    const double maximumLength = std::ceil(8.0 * rate);

    // The buffer holds at least three minimum fragments: a minimum of 0.02 s at a rate of 48000
    // gives 0.06 s, or 2880 samples. The upper bound is eight seconds.
    double length =
        std::clamp(std::round(std::max(seconds, 3.0 * settings.minimumFragment) * rate), 1.0, maximumLength);
    // The goal stays fractional until the limits have been applied, so that the pitch calculations
    // below work on the exact period.
    double goal = length / divideRatioMemo(effectiveDivide, curves::divideRatio);

    double frequency = 0.0;
    if (noteState.mode != midiModeOff && noteState.lastNote >= 0)
        frequency = 440.0 * std::exp2((noteState.lastNote - 69 + bendSemitones()) / 12.0);

    // A played note makes the fragment one period of its frequency: 440 Hz at a rate of 48000 asks
    // for about 109.09 samples. It overrides both the divide ratio and the note mapping.
    if (frequency > 0.0)
    {
        goal = rate / frequency;
    }
    else if (noteTriggerReleased())
    {
        goal = length; // one fragment per buffer: the input passes
    }
    else if (settings.noteMapping != mappingFree)
    {
        // The pitch at which a loop of this length repeats, as a fractional note number: 100
        // samples at 48000 repeat at 480 Hz, about note 70.5. The lower bound of one sample keeps
        // the logarithm finite.
        const double pitch = 12.0 * std::log2(rate / (std::max(goal, 1.0) * 440.0)) + 69.0;
        const std::int32_t candidate = nearestScaleNote(pitch, settings.noteMapping);
        // The hysteresis stops a pitch between two notes from flickering. With Chromatic mapping
        // and 60 as the previous note, a pitch of 60.55 stays, as 0.45 + 0.15 is not below 0.55;
        // at 60.6 the sum is 0.55 against 0.60, and the mapping moves to 61.
        const bool keep =
            previousMappedNote >= -999
            && std::abs(pitch - candidate) + mappingHysteresisSemitones >= std::abs(pitch - previousMappedNote);
        if (! keep)
            previousMappedNote = candidate;
        goal = rate / noteHz(previousMappedNote);
    }
    else
    {
        // A value below -999 means that there is no previous note, so the next mapped length takes
        // its nearest note without hysteresis.
        previousMappedNote = -1000;
    }

    // Taken before the limits below, so this is the frequency asked for, which may differ from the
    // one the limited fragment gives.
    fragmentFrequencyHz = rate / std::max(goal, 1.0e-9);

    // A played note may go below the quarter-millisecond floor; a free fragment may not.
    const double minimumFragmentSamples =
        hardTransition() ? 1.0 : std::ceil(std::max(frequency > 0.0 ? 0.0 : settings.minimumFragment, 0.00025) * rate);
    // With a fading transition, no note and no minimum fragment set, the floor at a rate of 48000
    // is 12 samples. A hard transition goes down to one sample, and there the minimum fragment
    // setting acts only through the buffer length above.
    const double limited = std::clamp(goal, minimumFragmentSamples, maximumLength);
    // The exact comparison works because the clamp returns an unlimited goal unchanged. The
    // rounding comes afterwards, so it does not count as limiting.
    fragmentLimited = limited != goal;
    const double fragment = std::max(std::round(limited), 1.0);

    // The buffer grows to hold one whole fragment, so the ratio never falls below 1. A 220 Hz note
    // at 48000 needs 218 samples; a buffer of 100 becomes 218 with a ratio of 1.
    if (length < fragment)
    {
        length = fragment;
        fragmentLimited = true;
    }

    newLengthSamples = static_cast<std::uint32_t>(length);
    newFragmentSamples = static_cast<std::uint32_t>(fragment);
    newRatio = length / fragment;
    lengthsPending = newLengthsDiffer() || forceRestart;
}

// Begins a new cycle at the write position. With adopt the new lengths become active; with keep
// the cycle repeats with the old ones, and both forceRestart and the pending lengths stay for a
// later boundary.
void BufferEngine::startAdaptiveCycle(PendingLengths lengths) noexcept
{
    // The old loop must be noted before any of its fields change, because the crossfade goes on
    // playing it.
    const LoopPlace previous = currentLoop();
    const bool adopt = lengths == PendingLengths::adopt;
    if (adopt)
    {
        // The length goes first, since takeNewFragment limits the fragment to the active length.
        activeLengthSamples = newLengthSamples;
        takeNewFragment();
    }

    ++cycleCount;
    // The frame at writeCount is not captured yet: adaptiveSample captures it right after the
    // cycle step and then reads it. The first pass of a cycle therefore plays the incoming signal,
    // and repetition starts once the position returns to the loop start.
    cycleStart = writeCount;
    positionSamples = 0;
    cyclePositionSamples = 0;
    evolutionStep = 0;
    if (adopt)
        forceRestart = false;
    finishAdaptiveRestart(previous);
}

// Restarts the loop inside a running cycle. The cycle position, the cycle count and the evolution
// step run on, and adopt takes only the new fragment: a new buffer length waits for the next
// cycle.
void BufferEngine::repeatAdaptiveLoop(std::uint64_t loopStart, PendingLengths lengths) noexcept
{
    const LoopPlace previous = currentLoop();
    if (lengths == PendingLengths::adopt)
        takeNewFragment();

    positionSamples = 0;
    cycleStart = loopStart;
    finishAdaptiveRestart(previous);
}

void BufferEngine::takeNewFragment() noexcept
{
    activeFragmentSamples = std::min(activeLengthSamples, newFragmentSamples);
    // The ratio is derived again from the active lengths because the fragment may just have been
    // cut to the buffer length. The zero test avoids a division by zero.
    activeRatio =
        activeFragmentSamples > 0 ? static_cast<double>(activeLengthSamples) / activeFragmentSamples : newRatio;
}

// Shared end of both restarts. It needs cycleStart and the active lengths already set, as the
// display, the fade and the pending flag are all derived from them.
void BufferEngine::finishAdaptiveRestart(const LoopPlace& previous) noexcept
{
    bufferDisplay = activeLengthDisplay(effectiveRate());
    // Before the first captured frame there is no old loop to fade from, and a hard transition
    // switches without a fade.
    if (! hardTransition() && writeCount > 0)
        fadeFrom(previous);

    lengthsPending = newLengthsDiffer() || forceRestart;
}

// Sets up a crossfade from the old loop, which plays on from its own position, to the loop at
// cycleStart.
void BufferEngine::fadeFrom(const LoopPlace& previous) noexcept
{
    crossfadeSourceStart = previous.start;
    crossfadeSourcePositionSamples = previous.positionSamples;
    crossfadeSourceFragmentSamples = previous.fragmentSamples;
    crossfadeWraps = true;

    // The larger the jump between the old loop's last wet sample and the new start, the longer the fade.
    double jump = 0.0;
    for (int channel = 0; channel < channelCount; ++channel)
    {
        // The start value is the current input because a new cycle begins at writeCount, whose
        // frame is captured only after this step. A repeated loop begins at an older frame.
        const auto c = static_cast<std::size_t>(channel);
        float first = currentInput[c];
        capturedAt(cycleStart, channel, first);
        jump = std::max(jump, std::abs(static_cast<double>(lastWet[c]) - first));
    }
    jump = std::min(jump, 1.0);

    // A fade takes at most half the fragment, and two samples for fragments of five or fewer.
    const std::uint32_t longest = activeFragmentSamples > 5 ? activeFragmentSamples / 2 : 2;
    // Milliseconds turned into samples. With smooth at 0.25 and a jump of 0.5, (3 * 0.25 + 0.15)
    // ms at 48000 is 43.2, so 43 samples; without a jump it is 19. A fragment of 60 would cut the
    // 43 to 30.
    const double samples =
        std::max(std::round(((4.0 * jump + 1.0) * settings.smooth + 0.15) * sampleRate / 1000.0), 2.0);
    crossfadeLengthSamples = static_cast<std::uint32_t>(std::min(static_cast<double>(longest), samples));
    crossfadePositionSamples = 0;
    crossfadeSource = lastWet;
}

// Decides, before the sample is captured, whether a cycle or loop restarts. The very first sample
// starts a cycle in every transition mode. While a fade runs the fading step is skipped, so a
// restart that falls due waits until the fade is over instead of cutting it off.
inline void BufferEngine::adaptiveCycle() noexcept
{
    if (writeCount == 0)
        startAdaptiveCycle(PendingLengths::adopt);
    else if (hardTransition())
        hardCycleStep();
    else if (! crossfading())
        fadingCycleStep();

    // The position runs on by one per sample, so it rarely reaches the fragment.
    if (positionSamples >= playingFragmentSamples())
        positionSamples %= playingFragmentSamples();
}

// The hard transition's step: a cycle that has ended or is forced restarts with the new lengths,
// and with interrupt on, a pending fragment is taken in the middle of the cycle without restarting
// it.
inline void BufferEngine::hardCycleStep() noexcept
{
    if (cyclePositionSamples >= activeLengthSamples || forceRestart)
    {
        startAdaptiveCycle(PendingLengths::adopt);
    }
    else if (lengthsPending && settings.interrupt)
    {
        // A held note takes its fragment at once, growing the cycle if it has to.
        if (noteState.count > 0)
            activeLengthSamples = std::max(activeLengthSamples, newFragmentSamples);
        // The lower bound of one keeps the remainder and the division below from dividing by zero.
        // lengthsPending is not cleared here, so this may run again on the next samples; with the
        // same new lengths it gives the same values.
        activeFragmentSamples = std::max(std::min(activeLengthSamples, newFragmentSamples), 1u);
        // The position is folded into the new fragment rather than reset: position 500 with a new
        // fragment of 200 goes on at 100.
        positionSamples %= activeFragmentSamples;
        activeRatio = static_cast<double>(activeLengthSamples) / activeFragmentSamples;
    }
}

inline void BufferEngine::fadingCycleStep() noexcept
{
    // Widened to 64 bits so that adding the extension cannot wrap around.
    const std::uint64_t length = activeLengthSamples;
    // Attack protection lets a transient near the cycle end finish, up to 4 ms.
    const auto extension = static_cast<std::uint64_t>(std::max(attackHoldLengthSamples(), 0));
    const bool continues = cyclePositionSamples < length || (attackHeld() && cyclePositionSamples < length + extension);

    // Latch is asked first, so a boundary that fires starts a cycle with the new lengths even
    // while the current one could go on.
    if (latchTransition() && latchFires(! continues))
    {
        startAdaptiveCycle(PendingLengths::adopt);
    }
    else if (continues)
    {
        // A forced restart in Soft does not wait for the cycle's end, but it does wait for a held
        // attack.
        if (softTransition() && forceRestart && ! attackHeld())
            startAdaptiveCycle(PendingLengths::adopt);
        else if (positionSamples >= playingFragmentSamples())
            repeatLoop(length);
    }
    else
    {
        // Latch keeps pending lengths for their boundary.
        const bool latchWaits = latchTransition() && lengthsPending;
        // With keep the cycle starts over with the old lengths, and the pending ones remain.
        startAdaptiveCycle(latchWaits ? PendingLengths::keep : PendingLengths::adopt);
    }
}

inline void BufferEngine::repeatLoop(std::uint64_t cycleLengthSamples) noexcept
{
    // Only Soft with interrupt changes the fragment between repetitions, and not during a held
    // attack. The other cases repeat the fragment that is playing.
    const bool adoptNew = softTransition() && settings.interrupt && ! attackHeld();
    const std::uint64_t loop = adoptNew ? std::min(activeLengthSamples, newFragmentSamples) : playingFragmentSamples();
    // Counted before use, so the first repetition of a cycle is step 1 and already moves away from
    // the cycle's beginning.
    ++evolutionStep;

    // The loop must be shorter than what the cycle has played so far; otherwise the unsigned
    // subtraction in evolvedLoopStart would wrap around.
    const bool evolves = settings.evolution > 0.0 && ! attackHeld() && loop < cyclePositionSamples;
    const std::uint64_t start = evolves ? evolvedLoopStart(cycleLengthSamples, loop) : cycleStart;
    repeatAdaptiveLoop(start, adoptNew ? PendingLengths::adopt : PendingLengths::keep);
}

inline std::uint64_t BufferEngine::evolvedLoopStart(std::uint64_t cycleLengthSamples, std::uint64_t loop) const noexcept
{
    // The loop start wanders through the cycle in an eight-step raised-cosine pattern.
    const auto k = static_cast<double>(evolutionStep % 8);
    // The span is the room for moving the loop, bounded by the cycle length and by what the cycle
    // has captured so far. For a cycle of 8000, a loop of 1000, position 4000 and evolution 0.5,
    // the span is 3000 and the reach 1500; step 4 shifts by the full 1500.
    const auto span = static_cast<double>(std::min(cycleLengthSamples > loop ? cycleLengthSamples - loop : 0,
                                                   static_cast<std::uint64_t>(cyclePositionSamples) - loop));
    const auto reach = static_cast<std::uint64_t>(span * settings.evolution);
    const auto shift = static_cast<std::uint64_t>((0.5 - 0.5 * std::cos(k * pi / 4.0)) * static_cast<double>(reach));
    // The write count less the cycle position is where the cycle began. cycleStart cannot serve
    // for this, because earlier repetitions may have moved it.
    const std::uint64_t candidate = (writeCount - cyclePositionSamples) + shift;
    // A start the capture no longer holds, or one too near the write position for a whole loop, stays put.
    if (candidate + loop < writeCount && writeCount - candidate < captureLengthSamples)
        return candidate;
    return cycleStart;
}

// The attack envelope follows the louder channel over 20 ms; a sample far above it is a transient.
double BufferEngine::transientMeasureOf(double level, double envelope) noexcept
{
    // A level of 0.5 over an envelope of 0.05 gives 0.82, above the 0.65 that starts an attack
    // hold. The divisor's floor of 0.02 keeps faint sounds from counting: a level of 0.01 after
    // silence reaches only 0.5.
    return clampUnit((level - 1.8 * envelope) / std::max(level, 0.02), 0.0);
}

template <bool stereo>
inline void BufferEngine::followTransient(float inL, float inR) noexcept
{
    const double level =
        std::max(std::abs(static_cast<double>(stereo ? inR : inL)), std::abs(static_cast<double>(inL)));
    transientEnvelope += (level - transientEnvelope) * transientCoefficient;
    if (transientEnvelope < 1.0e-30)
        transientEnvelope = 0.0; // keeps a long silence out of denormal arithmetic
    transientLevel = level;
    // Only attack protection reads the measure per sample; the status computes it from the last level.
    if (settings.attackProtection && transientMeasureOf(level, transientEnvelope) > 0.65)
        attackHoldSamples = attackHoldLengthSamples();
    // Counts down in the triggering sample too, and also after attack protection is switched off,
    // so a hold already begun runs out.
    if (attackHeld())
        --attackHoldSamples;
}

inline double BufferEngine::dcBlocked(std::size_t c, double wet) noexcept
{
    // A one-pole high-pass: the change of the input plus a decaying share of the last output.
    // dcBlockedPair and runPlainStretch repeat this arithmetic, so a change here belongs in all
    // three.
    double blocked = wet - dcPreviousInput[c] + dcCoefficient * dcPreviousOutput[c];
    if (std::abs(blocked) < 1.0e-25)
        blocked = 0.0;
    // The history is updated whatever dcRamp is, so the filter is already settled when the ramp
    // blends it in.
    dcPreviousInput[c] = wet;
    dcPreviousOutput[c] = blocked;
    return wet + (blocked - wet) * dcRamp;
}

// dcBlocked on both channels at once.
inline Double2 BufferEngine::dcBlockedPair(Double2 wet) noexcept
{
    const Double2 previousInput = Double2::of(dcPreviousInput[0], dcPreviousInput[1]);
    const Double2 previousOutput = Double2::of(dcPreviousOutput[0], dcPreviousOutput[1]);
    const Double2 blocked =
        (wet - previousInput + Double2::filled(dcCoefficient) * previousOutput).zeroedBelow(1.0e-25);
    dcPreviousInput = { wet.left(), wet.right() };
    dcPreviousOutput = { blocked.left(), blocked.right() };
    return wet + (blocked - wet) * Double2::filled(dcRamp);
}

// Inlined into the run loop: a call per sample would cost as much as a good share of the sample's work.
template <bool stereo, bool rampsMove, bool measures, bool lengthsDue>
[[gnu::always_inline]] inline StereoSample BufferEngine::adaptiveSample(float inL, float inR, Advances steps) noexcept
{
    // Stored before the cycle step, since fadeFrom may read it. The transient step also comes
    // first, because a held attack changes what the cycle step decides.
    currentInput = { inL, stereo ? inR : inL };
    followTransient<stereo>(inL, inR);

    // The lengths read nothing that the transient step moves.
    if (lengthsDue && sampleCounter % 16 == 0)
        recomputeLengthsAdaptive();

    // The order matters: a new cycle starts at the frame that capture writes next, and the read
    // further down expects to find it.
    adaptiveCycle();
    capture<stereo>(inL, inR);
    if constexpr (rampsMove)
        advanceRamps(true);

    const double gain = mixRamp * bypassRamp;
    const bool fading = crossfading();
    // The cosine itself, not the table: the fade's last wet sample sets the length of the next fade.
    const double weight = fading ? 0.5 - 0.5 * std::cos(crossfadeProgress() * pi) : 0.0;
    const bool holding = resyncHoldSamples > 0;
    // Falls linearly to zero: with a hold of 100 samples the first weight is 0.99 and the last 0,
    // so the normal output takes over without a step.
    const double holdWeight = holding ? (resyncHoldSamples - 1.0) / resyncHoldLengthSamples : 0.0;

    float read[2] { inL, inR };
    readCaptured<stereo>(cycleStart + positionSamples, read);
    float old[2] { crossfadeSource[0], crossfadeSource[1] };
    if (fading)
        capturedFrame<stereo>(crossfadeSourceIndex(), old[0], old[1]);

    float output[2] {};
    if constexpr (stereo)
    {
        // Both channels at once, each lane as the mono steps below take their channel.
        Double2 wet = Double2::of(read[0], read[1]);
        if (fading)
            wet = Double2::filled(1.0 - weight) * Double2::of(old[0], old[1]) + Double2::filled(weight) * wet;
        // Kept before the DC filter, because fadeFrom compares it with captured frames, which have
        // not passed the filter either.
        const StereoSample wetFrame = wet.narrowed();
        lastWet = { wetFrame.left, wetFrame.right };
        wet = dcBlockedPair(wet);

        const Double2 in = Double2::of(inL, inR);
        Double2 out = in * Double2::filled(1.0 - gain) + wet * Double2::filled(gain);
        // The hold works on the departure from the dry input: the held departure fades out while
        // the current one fades in, and the input itself stays at full level.
        if (holding)
            out = in
                  + (Double2::of(heldDeparture[0], heldDeparture[1]) * Double2::filled(holdWeight)
                     + (out - in) * Double2::filled(1.0 - holdWeight));
        const StereoSample guarded = out.guarded();
        output[0] = guarded.left;
        output[1] = guarded.right;
    }
    else
    {
        double wet = read[0];
        if (fading)
            wet = (1.0 - weight) * old[0] + weight * read[0];
        lastWet[0] = static_cast<float>(wet);
        wet = dcBlocked(0, wet);

        double out = inL * (1.0 - gain) + wet * gain;
        if (holding)
            out = inL + (heldDeparture[0] * holdWeight + (out - inL) * (1.0 - holdWeight));
        output[0] = guardOutput(out);
        output[1] = output[0];
    }
    if (holding)
        --resyncHoldSamples;

    // runAdaptive passes false here; its stretch path measures the peaks of a whole part at once.
    if constexpr (measures)
        measurePeaks<stereo>(inL, inR, output);
    updateDisplayStatistics();

    ++cyclePositionSamples;
    finishSample({ output[0], output[1] }, steps);
    return { output[0], output[1] };
}

// Display statistics over windows of a thirtieth of a second. The two displays change only when a cycle or a loop
// restarts; while they stand, a window's minimum and maximum stand too and only the sums move on.
inline void BufferEngine::updateDisplayStatistics() noexcept
{
    const bool unchanged = divideDisplayRatio == activeRatio && bufferDisplay == lastBufferDisplay;
    if (! unchanged)
    {
        // The conversion to the normalised value is made only when the ratio has changed, and its
        // result is reused for the samples between.
        if (divideDisplayRatio != activeRatio)
        {
            divideDisplayRatio = activeRatio;
            divideDisplayValue = normalisedFromDivide(activeRatio);
        }
        lastBufferDisplay = bufferDisplay;
    }
    if (statisticsCount == 0)
    {
        divideDisplayMinimum = divideDisplayMaximum = divideDisplayValue;
        bufferDisplayMinimum = bufferDisplayMaximum = bufferDisplay;
        divideDisplaySum = bufferDisplaySum = 0.0;
    }
    else if (! unchanged)
    {
        divideDisplayMinimum = std::min(divideDisplayMinimum, divideDisplayValue);
        divideDisplayMaximum = std::max(divideDisplayMaximum, divideDisplayValue);
        bufferDisplayMinimum = std::min(bufferDisplayMinimum, bufferDisplay);
        bufferDisplayMaximum = std::max(bufferDisplayMaximum, bufferDisplay);
    }
    divideDisplaySum += divideDisplayValue;
    bufferDisplaySum += bufferDisplay;
    ++statisticsCount;
    if (statisticsCount >= statisticsWindowSamples)
        publishDisplayStatistics();
}

// Called only after a sample has been counted, so the averages never divide by zero. Setting the
// count to zero last makes the next sample open a new window.
inline void BufferEngine::publishDisplayStatistics() noexcept
{
    publishedDivideMinimum = divideDisplayMinimum;
    publishedDivideMaximum = divideDisplayMaximum;
    publishedDivideAverage = divideDisplaySum / statisticsCount;
    publishedBufferMinimum = bufferDisplayMinimum;
    publishedBufferMaximum = bufferDisplayMaximum;
    publishedBufferAverage = bufferDisplaySum / statisticsCount;
    statisticsReady = true;
    statisticsCount = 0;
}

// Returns how many of the coming samples runPlainStretch can take in place of adaptiveSample, or 0
// if the next one needs the full path. Any new per-sample behaviour in adaptiveSample needs either
// a condition here or a counterpart there.
inline std::uint32_t BufferEngine::plainStretchLength(std::uint32_t limit, bool recomputed) const noexcept
{
    // On a multiple of 16 the lengths are due, so a stretch may start there only if the caller has
    // just recomputed them.
    const auto tick = static_cast<std::uint32_t>(sampleCounter % 16);
    const bool plain = (tick != 0 || recomputed) && writeCount > 0 && hardTransition() && ! forceRestart
                       && ! (lengthsPending && settings.interrupt) && ! crossfading() && resyncHoldSamples == 0
                       && ! settings.attackProtection && ! attackHeld() && cyclePositionSamples < activeLengthSamples
                       && positionSamples < playingFragmentSamples()
                       && statisticsCount < statisticsWindowSamples
                       // The displays stand, as a sample that updated them would leave them.
                       && divideDisplayRatio == activeRatio && bufferDisplay == lastBufferDisplay;
    if (! plain)
        return 0;
    // Each sample reads the frame as far behind the one it captures as the first does: held for one, held for all.
    const std::uint64_t readFrom = cycleStart + positionSamples;
    // A read at the write position itself is allowed, as the stretch stores each frame before it
    // reads. The added one counts that new frame, which would otherwise overwrite the oldest one
    // just before it is read.
    if (readFrom > writeCount || writeCount - readFrom + 1 > captureLengthSamples)
        return 0;
    // Ends before the next recomputation, cycle end, fragment end or window end, so none falls
    // inside a stretch. At tick 5 with 7 samples left in the fragment and more everywhere else,
    // the answer is 7. The conditions above make every term but the limit at least 1.
    return std::min({ limit, 16u - tick, activeLengthSamples - cyclePositionSamples,
                      playingFragmentSamples() - positionSamples, statisticsWindowSamples - statisticsCount });
}

void BufferEngine::runPlainStretch(const StereoSample* input, StereoSample* output, std::uint32_t count,
                                   Advances steps) noexcept
{
    // One gain serves the whole stretch because runAdaptive comes here only while the ramps rest.
    const double gain = mixRamp * bypassRamp;
    const Double2 dryGain = Double2::filled(1.0 - gain);
    const Double2 wetGain = Double2::filled(gain);
    const Double2 feedback = Double2::filled(dcCoefficient);
    const Double2 dcFade = Double2::filled(dcRamp);
    Double2 previousInput = Double2::of(dcPreviousInput[0], dcPreviousInput[1]);
    Double2 previousOutput = Double2::of(dcPreviousOutput[0], dcPreviousOutput[1]);
    Double2 read = Double2::filled(0.0);
    double envelope = transientEnvelope;
    double level = transientLevel;
    double dividePhase = divideLfoState.phase;
    double bufferPhase = bufferLfoState.phase;
    double hostBeats = hostPositionBeats;
    float* left = captureLeft.data();
    float* right = captureRight.data();
    std::uint64_t written = writeCount;
    std::uint64_t readAt = cycleStart + positionSamples;

    // A window's first sample starts its extremes and sums.
    if (statisticsCount == 0)
    {
        divideDisplayMinimum = divideDisplayMaximum = divideDisplayValue;
        bufferDisplayMinimum = bufferDisplayMaximum = bufferDisplay;
        divideDisplaySum = bufferDisplaySum = 0.0;
    }
    double divideSum = divideDisplaySum;
    double bufferSum = bufferDisplaySum;

    for (std::uint32_t s = 0; s < count; ++s)
    {
        const float inL = input[s].left;
        const float inR = input[s].right;
        level = std::max(std::abs(static_cast<double>(inR)), std::abs(static_cast<double>(inL)));
        envelope += (level - envelope) * transientCoefficient;
        if (envelope < 1.0e-30)
            envelope = 0.0;

        // Storing comes before loading, because at the start of a cycle both places are the same
        // slot.
        const auto slot = static_cast<std::size_t>(written & captureMask);
        left[slot] = inL;
        right[slot] = inR;
        ++written;
        const auto place = static_cast<std::size_t>(readAt & captureMask);
        ++readAt;
        read = Double2::of(left[place], right[place]);

        const Double2 blocked = (read - previousInput + feedback * previousOutput).zeroedBelow(1.0e-25);
        previousInput = read;
        previousOutput = blocked;
        const Double2 wet = read + (blocked - read) * dcFade;
        output[s] = (Double2::of(inL, inR) * dryGain + wet * wetGain).guarded();

        // Added once per sample although the values stand still: a single multiplication could
        // round differently from updateDisplayStatistics.
        divideSum += divideDisplayValue;
        bufferSum += bufferDisplay;
        if (steps.divideLfo)
            dividePhase += divideLfoState.increment;
        if (steps.bufferLfo)
            bufferPhase += bufferLfoState.increment;
        if (steps.hostPosition)
            hostBeats += beatsPerSample;
    }

    const StereoSample lastInput = input[count - 1];
    currentInput = { lastInput.left, lastInput.right };
    transientEnvelope = envelope;
    transientLevel = level;
    writeCount = written;
    // Without a fade the last wet sample is simply the last frame read.
    const StereoSample lastRead = read.narrowed();
    lastWet = { lastRead.left, lastRead.right };
    dcPreviousInput = { previousInput.left(), previousInput.right() };
    dcPreviousOutput = { previousOutput.left(), previousOutput.right() };
    divideDisplaySum = divideSum;
    bufferDisplaySum = bufferSum;
    statisticsCount += count;
    if (statisticsCount >= statisticsWindowSamples)
        publishDisplayStatistics();
    // The positions may now equal the cycle or fragment length. They are not wrapped here:
    // plainStretchLength then answers 0, and the cycle step of the next adaptiveSample handles the
    // boundary.
    cyclePositionSamples += count;
    positionSamples += count;
    sampleCounter += count;
    lastOutput = output[count - 1];
    divideLfoState.phase = dividePhase;
    bufferLfoState.phase = bufferPhase;
    hostPositionBeats = hostBeats;
}

template <bool stereo>
void BufferEngine::runAdaptive(const StereoSample* input, StereoSample* output, std::uint32_t count) noexcept
{
    if constexpr (stereo)
    {
        // Stretches need steady ramps and the hard transition, which has no fades. Everything
        // else, and all mono input, goes through runSamples below.
        if (hardTransition() && rampsRest(true))
        {
            // runSamples' parts, with every plain stretch taken at once.
            const Advances steps = advances();
            constexpr std::uint32_t partFrames = 16;
            StereoSample clean[partFrames];
            for (std::uint32_t done = 0; done < count; done += partFrames)
            {
                const std::uint32_t part = std::min(count - done, partFrames);
                // The cleaned copy also keeps the input for the peak measurement, even where the
                // output overwrites the input buffer.
                sanitiseFrames(input + done, clean, part);
                for (std::uint32_t i = 0; i < part;)
                {
                    // A sample on a multiple of 16 recomputes the lengths first, here as in the sample.
                    const bool recomputed = sampleCounter % 16 == 0;
                    if (recomputed)
                        recomputeLengthsAdaptive();
                    const std::uint32_t stretch = plainStretchLength(part - i, recomputed);
                    if (stretch > 0)
                    {
                        runPlainStretch(clean + i, output + done + i, stretch, steps);
                        i += stretch;
                    }
                    else
                    {
                        // The last template argument is false because the lengths were already
                        // recomputed above for this sample.
                        output[done + i] =
                            adaptiveSample<true, false, false, false>(clean[i].left, clean[i].right, steps);
                        ++i;
                    }
                }
                measureRunPeaks<stereo>(clean, output + done, part);
            }
            return;
        }
    }
    runSamples<stereo>(
        true, input, output,
        count, [this](auto rampsMove, Advances steps, float inL, float inR) __attribute__((always_inline)) {
            return adaptiveSample<stereo, decltype(rampsMove)::value, false>(inL, inR, steps);
        });
}

// The template bodies are in this source file, so these instantiations give other source files
// something to link against.
template StereoSample BufferEngine::adaptiveSample<true>(float, float, Advances) noexcept;
template StereoSample BufferEngine::adaptiveSample<false>(float, float, Advances) noexcept;
template void BufferEngine::runAdaptive<true>(const StereoSample*, StereoSample*, std::uint32_t) noexcept;
template void BufferEngine::runAdaptive<false>(const StereoSample*, StereoSample*, std::uint32_t) noexcept;

} // namespace vorlen::v5
