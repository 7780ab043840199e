// The Adaptive behaviour of BufferEngine: fragment lengths with note mapping and minimum fragments, attack
// protection, evolution of the loop start, the wet DC filter, the resync hold and the display statistics.
// Audio thread only, like the rest of the per-sample path.
#include "V5/Engine/BufferEngine.h"

#include "V5/Dsp/Numeric.h"
#include "V5/Parameters/ParameterCurves.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{

namespace
{
constexpr double pi = 3.14159265358979323846;

constexpr std::int32_t mappingFree = 0;
constexpr std::int32_t mappingCMinor = 2;
constexpr std::int32_t mappingCMinorPentatonic = 3;

// Pitch classes as bit masks, bit 0 = C.
constexpr std::uint32_t cMinorClasses =
    (1u << 0) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 7) | (1u << 8) | (1u << 10);
constexpr std::uint32_t cMinorPentatonicClasses = (1u << 0) | (1u << 3) | (1u << 5) | (1u << 7) | (1u << 10);

// How much nearer a new scale note must be before the mapping leaves the current one, in semitones.
constexpr double mappingHysteresis = 0.15;

double noteHz(double note) noexcept
{
    return 440.0 * std::exp2((note - 69.0) / 12.0);
}

// The scale note nearest to a fractional note number; the lower one wins a tie.
std::int32_t nearestScaleNote(double note, std::int32_t mapping) noexcept
{
    const auto rounded = static_cast<std::int32_t>(std::lround(note));
    if (mapping != mappingCMinor && mapping != mappingCMinorPentatonic)
        return rounded;

    const std::uint32_t classes = mapping == mappingCMinor ? cMinorClasses : cMinorPentatonicClasses;
    std::int32_t best = rounded;
    double bestDistance = 1.0e300;
    for (std::int32_t k = rounded - 6; k <= rounded + 6; ++k)
    {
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

void BufferEngine::recomputeLengthsAdaptive() noexcept
{
    const double seconds = computeModulation();
    const double rate = effectiveRate();
    const double maximumLength = std::ceil(8.0 * rate);

    double length =
        std::clamp(std::round(std::max(seconds, 3.0 * settings.minimumFragment) * rate), 1.0, maximumLength);
    double goal = length / curves::divideRatio(effectiveDivide);

    double frequency = 0.0;
    if (noteState.mode != midiModeOff && noteState.lastNote >= 0)
        frequency = 440.0 * std::exp2((noteState.lastNote - 69 + bendSemitones()) / 12.0);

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
        const double pitch = 12.0 * std::log2(rate / (std::max(goal, 1.0) * 440.0)) + 69.0;
        const std::int32_t candidate = nearestScaleNote(pitch, settings.noteMapping);
        const bool keep = previousMappedNote >= -999
                          && std::abs(pitch - candidate) + mappingHysteresis >= std::abs(pitch - previousMappedNote);
        if (! keep)
            previousMappedNote = candidate;
        goal = rate / noteHz(previousMappedNote);
    }
    else
    {
        previousMappedNote = -1000;
    }

    fragmentFrequency = rate / std::max(goal, 1.0e-9);

    // A played note may go below the quarter-millisecond floor; a free fragment may not.
    const double minimumFragmentSamples =
        settings.transition == transitionHard
            ? 1.0
            : std::ceil(std::max(frequency > 0.0 ? 0.0 : settings.minimumFragment, 0.00025) * rate);
    const double limited = std::clamp(goal, minimumFragmentSamples, maximumLength);
    fragmentLimited = limited != goal;
    const double fragment = std::max(std::round(limited), 1.0);

    if (length < fragment)
    {
        length = fragment;
        fragmentLimited = true;
    }

    newLength = static_cast<std::uint32_t>(length);
    newFragment = static_cast<std::uint32_t>(fragment);
    newRatio = length / fragment;
    lengthsPending = newLength != activeLength || newFragment != activeFragment || forceRestart;
}

void BufferEngine::restartAdaptive(bool newCycle, bool adopt, bool keepPhase, const std::uint64_t* start) noexcept
{
    const std::uint64_t oldStart = cycleStart;
    const std::uint32_t oldPosition = position;
    const std::uint32_t oldFragment = activeFragment;

    if (adopt)
    {
        if (newCycle)
            activeLength = newLength;
        activeFragment = std::min(activeLength, newFragment);
        activeRatio = activeFragment > 0 ? static_cast<double>(activeLength) / activeFragment : newRatio;
    }

    if (newCycle)
    {
        ++cycleCount;
        cycleStart = writeCount;
        position = 0;
        cyclePosition = 0;
        evolutionStep = 0;
        if (adopt)
            forceRestart = false;
    }
    else
    {
        position = keepPhase ? 0 : position % std::max(activeFragment, 1u);
        if (start != nullptr)
            cycleStart = *start;
    }

    bufferDisplay = activeLengthDisplay(effectiveRate());

    if (settings.transition != transitionHard && writeCount > 0)
    {
        crossfadeSourceStart = oldStart;
        crossfadeSourcePosition = oldPosition;
        crossfadeSourceFragment = oldFragment;
        crossfadeWraps = true;

        // The larger the jump between the old loop's last wet sample and the new start, the longer the fade.
        double jump = 0.0;
        for (int channel = 0; channel < channelCount; ++channel)
        {
            const auto c = static_cast<std::size_t>(channel);
            float first = currentInput[c];
            capturedAt(cycleStart, channel, first);
            jump = std::max(jump, std::abs(static_cast<double>(lastWet[c]) - first));
        }
        jump = std::min(jump, 1.0);

        const std::uint32_t longest = activeFragment > 5 ? activeFragment / 2 : 2;
        const double samples =
            std::max(std::round(((4.0 * jump + 1.0) * settings.smooth + 0.15) * sampleRate / 1000.0), 2.0);
        crossfadeLength = static_cast<std::uint32_t>(std::min(static_cast<double>(longest), samples));
        crossfadePosition = 0;
        crossfadeSource = lastWet;
    }

    lengthsPending = activeLength != newLength || activeFragment != newFragment || forceRestart;
    restartPending = false;
}

void BufferEngine::adaptiveCycle() noexcept
{
    const std::uint64_t length = activeLength;
    const std::uint32_t fragment = std::max(activeFragment, 1u);

    if (writeCount == 0)
    {
        restartAdaptive(true, true, false, nullptr);
    }
    else if (settings.transition == transitionHard)
    {
        if (cyclePosition >= length || forceRestart)
        {
            restartAdaptive(true, true, false, nullptr);
        }
        else if (lengthsPending && settings.interrupt)
        {
            // A held note takes its fragment at once, growing the cycle if it has to.
            if (noteState.count > 0)
                activeLength = std::max(activeLength, newFragment);
            activeFragment = std::max(std::min(activeLength, newFragment), 1u);
            position %= activeFragment;
            activeRatio = static_cast<double>(activeLength) / activeFragment;
        }
    }
    else if (crossfadePosition >= crossfadeLength)
    {
        // Attack protection lets a transient near the cycle end finish, up to 4 ms.
        const auto extension = static_cast<std::uint64_t>(std::max(static_cast<std::int32_t>(0.004 * sampleRate), 0));
        const bool continues = cyclePosition < length || (attackHold > 0 && cyclePosition < length + extension);

        if (settings.transition == transitionLatch && latchFires(! continues))
        {
            restartAdaptive(true, true, false, nullptr);
        }
        else if (continues)
        {
            if (settings.transition == transitionSoft && forceRestart && attackHold == 0)
            {
                restartAdaptive(true, true, false, nullptr);
            }
            else if (position >= fragment)
            {
                const bool adoptNew = settings.transition == transitionSoft && settings.interrupt && attackHold == 0;
                const std::uint64_t loop = adoptNew ? std::min(activeLength, newFragment) : fragment;
                ++evolutionStep;

                std::uint64_t start = cycleStart;
                if (settings.evolution > 0.0 && attackHold == 0 && loop < cyclePosition)
                {
                    // The loop start wanders through the cycle in an eight-step raised-cosine pattern.
                    const auto k = static_cast<double>(evolutionStep % 8);
                    const auto span = static_cast<double>(
                        std::min(length > loop ? length - loop : 0, static_cast<std::uint64_t>(cyclePosition) - loop));
                    const auto reach = static_cast<std::uint64_t>(span * settings.evolution);
                    const auto shift =
                        static_cast<std::uint64_t>((0.5 - 0.5 * std::cos(k * pi / 4.0)) * static_cast<double>(reach));
                    const std::uint64_t candidate = (writeCount - cyclePosition) + shift;
                    if (candidate + loop < writeCount && writeCount - candidate < captureLength)
                        start = candidate;
                }
                restartAdaptive(false, adoptNew, true, &start);
            }
        }
        else
        {
            restartAdaptive(true, ! (settings.transition == transitionLatch && lengthsPending), false, nullptr);
        }
    }

    position %= std::max(activeFragment, 1u);
}

// The attack envelope follows the louder channel over 20 ms; a sample far above it is a transient.
double BufferEngine::transientMeasureOf(double level, double envelope) noexcept
{
    return clampUnit((level - 1.8 * envelope) / std::max(level, 0.02), 0.0);
}

template <bool stereo>
StereoSample BufferEngine::adaptiveSample(float inL, float inR) noexcept
{
    currentInput = { inL, stereo ? inR : inL };

    const double level =
        std::max(std::abs(static_cast<double>(stereo ? inR : inL)), std::abs(static_cast<double>(inL)));
    transientEnvelope += (level - transientEnvelope) * transientCoefficient;
    if (transientEnvelope < 1.0e-30)
        transientEnvelope = 0.0; // keeps a long silence out of denormal arithmetic
    transientLevel = level;
    // Only attack protection reads the measure per sample; the status computes it from the last level.
    if (settings.attackProtection && transientMeasureOf(level, transientEnvelope) > 0.65)
        attackHold = static_cast<std::int32_t>(0.004 * sampleRate);
    if (attackHold > 0)
        --attackHold;

    if (sampleCounter % 16 == 0)
        recomputeLengthsAdaptive();

    adaptiveCycle();
    capture(inL, inR);
    advanceRamps(true);

    const double gain = mixRamp * bypassRamp;
    const std::uint64_t readIndex = cycleStart + position;
    const bool crossfading = crossfadePosition < crossfadeLength;
    std::uint64_t sourceIndex = 0;
    double weight = 0.0;
    if (crossfading)
    {
        sourceIndex = crossfadeSourceStart
                      + (crossfadeWraps ? crossfadeSourcePosition
                                        : crossfadeSourcePosition % std::max(crossfadeSourceFragment, 1u));
        // The cosine itself, not the table: the fade's last wet sample sets the length of the next fade.
        const double u = (crossfadePosition + 1.0) / crossfadeLength;
        weight = 0.5 - 0.5 * std::cos(u * pi);
    }
    const double holdWeight = resyncHold > 0 ? (resyncHold - 1.0) / resyncHoldLength : 0.0;

    float read[2] { inL, inR };
    if (! capturedFrame<stereo>(readIndex, read[0], read[1]))
    {
        read[0] = inL;
        read[1] = inR;
        missCount += stereo ? 2u : 1u;
    }
    float old[2] { crossfadeSource[0], crossfadeSource[1] };
    if (crossfading)
        capturedFrame<stereo>(sourceIndex, old[0], old[1]);

    const float input[2] { inL, inR };
    float output[2] {};
    for (std::size_t c = 0; c < (stereo ? 2u : 1u); ++c)
    {
        double wet = read[c];
        if (crossfading)
            wet = (1.0 - weight) * old[c] + weight * read[c];
        lastWet[c] = static_cast<float>(wet);

        double blocked = wet - dcPreviousInput[c] + dcCoefficient * dcPreviousOutput[c];
        if (std::abs(blocked) < 1.0e-25)
            blocked = 0.0;
        dcPreviousInput[c] = wet;
        dcPreviousOutput[c] = blocked;
        wet += (blocked - wet) * dcRamp;

        double out = input[c] * (1.0 - gain) + wet * gain;
        if (resyncHold > 0)
            out = heldOutput[c] * holdWeight + out * (1.0 - holdWeight);
        output[c] = guardOutput(out);
    }
    if constexpr (! stereo)
        output[1] = output[0];
    if (resyncHold > 0)
        --resyncHold;

    inputPeak = std::max(std::max(inputPeak, std::abs(inL)), std::abs(currentInput[1]));
    outputPeak = std::max(std::max(outputPeak, std::abs(output[0])), std::abs(output[1]));

    updateDisplayStatistics();

    ++cyclePosition;
    finishSample({ output[0], output[1] });
    return { output[0], output[1] };
}

// Display statistics over windows of a thirtieth of a second. The two displays change only when a cycle or a loop
// restarts; while they stand, a window's minimum and maximum stand too and only the sums move on.
void BufferEngine::updateDisplayStatistics() noexcept
{
    const bool unchanged = divideDisplayRatio == activeRatio && bufferDisplay == lastBufferDisplay;
    if (! unchanged)
    {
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
    if (statisticsCount >= statisticsWindow)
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
}

template <bool stereo>
void BufferEngine::runAdaptive(const StereoSample* input, StereoSample* output, std::uint32_t count) noexcept
{
    for (std::uint32_t i = 0; i < count; ++i)
        output[i] = adaptiveSample<stereo>(sanitiseInput(input[i].left), sanitiseInput(input[i].right));
}

template StereoSample BufferEngine::adaptiveSample<true>(float, float) noexcept;
template StereoSample BufferEngine::adaptiveSample<false>(float, float) noexcept;
template void BufferEngine::runAdaptive<true>(const StereoSample*, StereoSample*, std::uint32_t) noexcept;
template void BufferEngine::runAdaptive<false>(const StereoSample*, StereoSample*, std::uint32_t) noexcept;

} // namespace vorlen::v5
