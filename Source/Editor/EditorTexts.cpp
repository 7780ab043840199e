#include "Editor/EditorTexts.h"

#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/AlgorithmRegistry.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
juce::String fromView(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

bool isOneOf(int value, std::initializer_list<int> set) noexcept
{
    return std::find(set.begin(), set.end(), value) != set.end();
}

bool isKnown(int algorithm) noexcept
{
    return algorithm >= 0 && algorithm < static_cast<int>(algorithmCount);
}

juce::String registryName(int algorithm)
{
    return isKnown(algorithm) ? fromView(algorithmRegistry[static_cast<std::size_t>(algorithm)].displayName)
                              : juce::String("Live source");
}

juce::String motionShapeName(std::string_view identifier)
{
    for (const auto& shape : motionShapes)
        if (shape.identifier == identifier)
            return fromView(shape.displayName);
    return fromView(identifier);
}

// The VAR captions of one algorithm, A to D.
using VarNames = std::array<const char*, 4>;

VarNames varNames(int a) noexcept
{
    switch (a)
    {
        case 1: return { "HOLD", "PERIOD", "SEAM", "UNUSED" };
        case 2:
        case 10: return { "OVERLAP", "LENGTH", "SPREAD", "SPEED" };
        case 4:
        case 5: return { "CONFIDENCE", "HOLD", "MORPH", "PITCH" };
        case 7:
        case 11: return { "FREEZE", "INTERVAL", "TONE", "SMEAR" };
        case 8: return { "BITS", "RATE", "JITTER", "SLEW" };
        case 9: return { "HOLD", "PERIOD", "BITS", "RATE" };
        case 12: return { "COLOR", "RHYTHM", "SLEW", "CONTOUR" };
        case 13: return { "TIMBRE", "GROOVE", "DECAY", "SCATTER" };
        case 14: return { "TIMBRE", "PITCH", "DECAY", "HARMONY" };
        case 15: return { "IMPRINT", "SCAN", "WARP", "FLUX" };
        default: return { "UNUSED", "DELAY", "FADE", "SPEED" };
    }
}

// The algorithms whose VAR knobs explain themselves in full; null where the generic tooltip stands. The texts are
// the product's own, missing blanks included.
const char* specificVarTooltip(int a, int k) noexcept
{
    static constexpr std::array<const char*, 4> periodSynth {
        "Increasing confidence requires a more periodic source; uncertain input stays live.",
        "Hold the source-derived harmonic shape for40ms to1s. Pitch tracking continues.",
        "Morph captured harmonic shapes over2-20ms, with shared stereo phase alignment.",
        "Transpose the detected source by -12 to+12 semitones. Pitch Follow MIDI selects absolute frequency instead.",
    };
    static constexpr std::array<const char*, 4> spectral {
        "Blend live and captured spectral sound:0% live,100% captured. Automatic recapture continues at INTERVAL;this "
        "is not an indefinite hold. TONE also colours the live blend.",
        "Automatic recapture interval:40-4000ms,rounded to128-sample analysis steps. Changes apply to the next capture "
        "cycle;the running cycle keeps its previous interval. MIDI Note Trigger can request an earlier capture.",
        "Spectral high-frequency roll-off on both the live and captured blend.100% leaves all bins open. TONE still "
        "colours the sound with FREEZE at0%.",
        "Blend neighbouring frequency bins in the captured sound. No effect with FREEZE at0%;this is spectral "
        "smoothing,not a time fade.",
    };
    static constexpr std::array<const char*, 4> digital {
        "Quantization:2 to24 bits.24-bit mode passes finite bounded input without quantizing.",
        "Clock reduction: input rate down to1/64. Intentional sample-hold aliasing; no antialias claim.",
        "Deterministic timing jitter, shared by both channels. Texture/Field seed determines the clock sequence.",
        "Optional slew from immediate steps to5ms smoothing. Does not add a fixed signal delay.",
    };
    static constexpr std::array<const char*, 4> clocked {
        "Repeat the captured audio 1 to 16 times. A MIDI trigger or the end of available history can refresh it "
        "sooner.",
        "Set the next capture length from 20 ms to 1 s. Repeat Motion and MIDI can shift it within 5 ms to 2 s.",
        "Choose 2 to 23 bits of quantization after repeating. At 24 bits the quantizer is bypassed; RATE still applies.",
        "Set the sample-and-hold clock after repetition, from full input rate down to 1/64.",
    };
    static constexpr std::array<const char*, 4> imprintLegacy {
        "Blend DAW input with the reference-derived spectral color.0% keeps its original timbre.",
        "Apply the reference's normalized32-step amplitude pattern at the selected Cycle.0% keeps the DAW envelope.",
        "Smooth the amplitude pattern over2-100ms. This does not delay the dry signal.",
        "Shape the measured amplitude contour toward sharper pulses. No BPM detection or reference playback.",
    };
    static constexpr std::array<const char*, 4> imprintGroove {
        "Morph from shaped noise toward the measured stereo spectral peaks.",
        "Blend a new clocked rhythm with the sample's detected attacks. Cycle scales the phrase length.",
        "Extend the synthesized hits from short percussion into a sustained layer.",
        "Add offbeat accents and stereo spread. High values blend in Digital Degrade.",
    };
    static constexpr std::array<const char*, 4> imprintHarmony {
        "Morph from shaped noise toward the measured stereo spectral peaks.",
        "Transpose the measured resonances in semitones. The reference attacks retain their timing.",
        "Extend the synthesized hits from short percussion into a sustained layer.",
        "Layer a fifth and an octave above the tuned voice. Zero keeps the original voicing.",
    };
    static constexpr std::array<const char*, 4> sampleImprint {
        "Cross-synthesize live DAW audio with the reference sample's stereo spectral DNA. 0% passes dry aligned audio.",
        "Scrub position across the reference sample's 32 spectral frames, from start to end.",
        "Shift and stretch the reference sample's spectral formants (-100% deeper body, 0% natural, +100% crystalline "
        "highs).",
        "Blend clocked timeline travel, DAW transient scanning and shimmering sample-shaped spectral resonance tails.",
    };

    const auto index = static_cast<std::size_t>(k);
    switch (a)
    {
        case 4:
        case 5: return periodSynth[index];
        case 7:
        case 11: return spectral[index];
        case 8: return digital[index];
        case 9: return clocked[index];
        case 12: return imprintLegacy[index];
        case 13: return imprintGroove[index];
        case 14: return imprintHarmony[index];
        case 15: return sampleImprint[index];
        default: return nullptr;
    }
}

// A cycle length in beats by its note or bar name: 1/16 to 8 Bars, or one of the first seven dotted.
juce::String cycleName(double beats)
{
    static constexpr std::array<std::pair<double, const char*>, 8> names { { { 0.25, "1/16" },
                                                                            { 0.5, "1/8" },
                                                                            { 1.0, "1/4" },
                                                                            { 2.0, "1/2" },
                                                                            { 4.0, "1 Bar" },
                                                                            { 8.0, "2 Bars" },
                                                                            { 16.0, "4 Bars" },
                                                                            { 32.0, "8 Bars" } } };
    constexpr double tolerance = 1e-8;
    for (const auto& [length, name] : names)
        if (std::abs(beats - length) <= tolerance)
            return name;
    for (std::size_t i = 0; i < 7; ++i)
        if (std::abs(beats - 1.5 * names[i].first) <= tolerance)
            return juce::String(names[i].second) + " D";
    return juce::String(beats, 2) + " Beats";
}

juce::String midiNoteFollowText(const EngineStatus& engine)
{
    switch (engine.noteFollowKind)
    {
        case 1: return juce::String(engine.noteFollowValue * 1000.0, 2) + " ms";
        case 3: return juce::String(engine.noteFollowValue, 1) + " Hz";
        case 0: return "NO PITCH MAP";
        default: return juce::String(engine.noteFollowValue, 3) + "x";
    }
}

juce::String repairText(int a, int m)
{
    if (a >= static_cast<int>(algorithmCount))
        return "SAVED ALGORITHM NOT INSTALLED / USE FIX SELECTIONS";
    if (m >= static_cast<int>(motionShapeCount))
        return "SAVED MOTION CURVE NOT INSTALLED / USE FIX SELECTIONS";
    return "MOTION TARGET DOES NOT MATCH ALGORITHM / USE FIX SELECTIONS";
}
} // namespace

const char* kindWords(std::uint32_t kind) noexcept
{
    switch (kind)
    {
        case 0: return "CORE";
        case 1: return "HYBRID";
        case 2: return "RECIPE";
        default: return "UNKNOWN";
    }
}

juce::String algorithmChoiceText(int slot)
{
    if (slot == 6)
        return "Read-Head";
    return registryName(slot).replace(" (v2)", "").replace(" (v1)", "");
}

juce::String algorithmInfoText(int a)
{
    if (! isKnown(a))
        return "Missing saved algorithm. Use FIX SELECTIONS to choose an installed processor.";

    const auto& info = algorithmRegistry[static_cast<std::size_t>(a)];
    const auto& guide = algorithmGuide[static_cast<std::size_t>(a)];
    juce::StringArray motions;
    for (const auto identifier : guide.motionShapes)
        motions.add(motionShapeName(identifier));

    return fromView(info.displayName) + " / " + kindWords(algorithmKind(info)) + " v" + juce::String(info.version)
           + "\n" + fromView(info.description) + "\nIntent: " + fromView(guide.intent) + "\nSource: "
           + fromView(guide.sourceAdvice) + "\nWork: " + fromView(guide.workClass)
           + " (structural estimate,not a measured CPU guarantee). " + fromView(guide.workText) + "\nHost delay: "
           + juce::String(info.fixedLatency)
           + " samples for this algorithm;prepared profile governs the whole instance.\nTry Motion: "
           + motions.joinIntoString(", ") + "\n" + fromView(guide.note)
           + "\nChoose an algorithm to use its starting VAR settings immediately. Advanced offers an optional RESET "
             "ALGORITHM + MOTION action;UNDO restores it.";
}

juce::String liveSourceStatusText(const EngineStatus& status)
{
    auto text = juce::String(status.priming ? "PRIMING " : "FADING ") + registryName(static_cast<int>(status.activeSlot))
                + " > " + registryName(static_cast<int>(status.incomingSlot));
    if (status.handoverPending || status.targetSlot != status.incomingSlot)
        text << " / QUEUED " << registryName(static_cast<int>(status.targetSlot));
    return text;
}

juce::String motionTargetName(int a, int target)
{
    // What targets 1 to 3 move under each algorithm; a missing algorithm reads like the time-domain ones.
    using Captions = std::array<const char*, 3>;
    static constexpr Captions timeDomain { "REPEAT", "DENSITY", "SPEED" };
    static constexpr Captions tonal { "REPEAT", "DENSITY", "PITCH" };
    static constexpr Captions digital { "REPEAT", "DENSITY", "SAMPLE RATE" };
    static constexpr Captions spectral { "FREEZE BLEND", "SPECTRAL SMEAR", "SPECTRAL TONE" };
    static constexpr std::array<Captions, algorithmCount> captions { {
        { "BUFFER DIVIDE", "DENSITY", "SPEED" },
        timeDomain, timeDomain, timeDomain, tonal, tonal, timeDomain, spectral, digital, digital, timeDomain, spectral,
        { "IMPRINT RHYTHM", "IMPRINT CONTOUR", "IMPRINT COLOR" },
        { "IMPRINT GROOVE", "IMPRINT SCATTER", "IMPRINT TIMBRE" },
        { "IMPRINT PITCH", "IMPRINT HARMONY", "IMPRINT TIMBRE" },
        { "IMPRINT SCAN", "IMPRINT FLUX", "IMPRINT WARP" },
    } };

    switch (target)
    {
        case 0: return "AUTO";
        case 1:
        case 2:
        case 3:
            return (isKnown(a) ? captions[static_cast<std::size_t>(a)] : timeDomain)[static_cast<std::size_t>(target - 1)];
        case 4: return "LOWPASS";
        case 5: return "HIGHPASS";
        case 6: return "BANDPASS";
        case 7: return "GATE";
        default: return "UNKNOWN TARGET";
    }
}

juce::String motionTargetItemText(int a, int target)
{
    using Names = std::array<const char*, 3>;
    const Names names = [a]() -> Names {
        switch (a)
        {
            case 0: return { "Buffer Divide", "Grain Density (n/a)", "Read Speed (n/a)" };
            case 1: return { "Repeat Period", "Grain Density (n/a)", "Read Speed (n/a)" };
            case 9: return { "Repeat Period", "Grain Density (n/a)", "Sample Rate" };
            case 2:
            case 10: return { "Repeat Period (n/a)", "Grain Density", "Read Speed" };
            case 3:
            case 6: return { "Repeat Period (n/a)", "Grain Density (n/a)", "Read Speed" };
            case 4:
            case 5: return { "Repeat Period (n/a)", "Grain Density (n/a)", "Pitch" };
            case 7:
            case 11: return { "Freeze Blend", "Spectral Smear", "Spectral Tone" };
            case 8: return { "Repeat Period (n/a)", "Grain Density (n/a)", "Sample Rate" };
            case 12: return { "Imprint Rhythm", "Imprint Contour", "Imprint Color" };
            case 13: return { "Imprint Groove", "Imprint Scatter", "Imprint Timbre" };
            case 14: return { "Imprint Pitch", "Imprint Harmony", "Imprint Timbre" };
            case 15: return { "Imprint Scan", "Imprint Flux", "Imprint Warp" };
            default: return { "Repeat Period (n/a)", "Grain Density (n/a)", "Read Speed (n/a)" };
        }
    }();
    return target >= 1 && target <= 3 ? juce::String(names[static_cast<std::size_t>(target - 1)]) : juce::String();
}

juce::String followShapeCaption(int m)
{
    if (m < 0 || m >= static_cast<int>(motionShapeCount))
        return "Shape unavailable";
    const auto& shape = motionShapes[static_cast<std::size_t>(m)];
    if (shape.identifier == "build.crescendo")
        return "Follow shape  |  4 Bars";
    if (shape.identifier == "build.end-burst" || shape.identifier == "performance.flash")
        return "Follow shape  |  1 Bar";
    return "Follow shape  |  " + cycleName(shape.cycleBeats);
}

juce::String xyAxisCaption(int a, bool fieldOn)
{
    if (a == 0)
        return fieldOn ? "ORDER X / FORM Y" : "DIVIDE X / BUFFER Y";

    const char* base = [a] {
        switch (a)
        {
            case 1: return "PERIOD X / HOLD + SEAM Y";
            case 2:
            case 10: return "DENSITY + SPREAD X / LENGTH + SPEED Y";
            case 3:
            case 6: return "DELAY X / SPEED + FADE Y";
            case 4:
            case 5: return "HOLD + MORPH X / PITCH Y";
            case 7:
            case 11: return "TONE + INTERVAL X / FREEZE + SMEAR Y";
            case 8: return "BITS + SLEW X / RATE + JITTER Y";
            case 9: return "PERIOD X / RATE CRUSH Y";
            case 13: return "GROOVE X / DECAY Y";
            case 14: return "PITCH X / DECAY Y";
            case 15: return "SCAN X / WARP Y";
            default: return "ORDER X / FORM Y"; // 12 and the missing codes
        }
    }();
    return fieldOn ? juce::String(base) : juce::String(base) + " - DRAG TO CONNECT";
}

bool isVarAvailable(int a, int k) noexcept
{
    if (k < 0 || k > 3)
        return false;
    if (a == 1)
        return k <= 2;
    if (a == 3 || a == 6)
        return k >= 1;
    return isOneOf(a, { 2, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15 });
}

int varPlace(int a, int k) noexcept
{
    // The read-heads have no VAR A: VAR B takes the first place.
    return (a == 3 || a == 6) && k > 0 ? k - 1 : k;
}

juce::String varTitle(int a, int k)
{
    return isVarAvailable(a, k) ? juce::String(varNames(a)[static_cast<std::size_t>(k)])
                                : juce::String("Unavailable for selected algorithm");
}

juce::String varTooltip(int a, int k)
{
    if (! isVarAvailable(a, k))
        return "This program does not use this variation dimension.";

    juce::String tooltip;
    if (const auto* specific = specificVarTooltip(a, k))
        tooltip = specific;
    else
        tooltip = juce::String(varNames(a)[static_cast<std::size_t>(k)]) + " / underlying VAR " + juce::String(k + 1);

    // The repeat counts and the bit depth are whole numbers in their own unit; every other VAR is a base value.
    const bool plainUnit = (a == 1 && k == 0) || (a == 9 && (k == 0 || k == 2));
    return tooltip
           + (plainUnit ? "\nDouble click the value to type in the displayed unit."
                        : "\nBase setting before Field, Motion and MIDI. Double click the value to type in the displayed "
                          "unit.");
}

juce::String statusLineText(const HeaderStatus& status)
{
    const auto& values = status.values;
    const auto& engine = status.engine;
    const auto& session = status.session;
    const int a = choiceCode(values[pi::algorithm]);
    const int m = choiceCode(values[pi::motionShape]);

    if (status.repairVisible)
        return repairText(a, m);

    const bool fieldOn = values[pi::fieldEnabled] >= 0.5f;
    const int s = engine.handoverVersion == 2 ? static_cast<int>(engine.activeSlot) : a;

    juce::String text;
    if (engine.switchRemaining != 0)
        text = liveSourceStatusText(engine);
    else if (engine.unavailable)
        text = "ALGORITHM UNAVAILABLE / LIVE BYPASS";
    else if (session.tracePoints > 0 && ! session.traceSpaceMatches)
        text = "TRACE SPACE MISMATCH";
    else
        text = fieldOn || a == 0 ? "LIVE" : "XY DRAG CONNECTS ORDER / FORM";

    text << (status.buffer.hostTempoUsed ? " / HOST " : " / FALLBACK ") << juce::String(status.buffer.tempo, 2)
         << " BPM";

    if (values[pi::randomEvolve] >= 0.5f)
        text << " / EVOLVE IN " << juce::String(std::max(0.0, session.nextEvolveBoundary - session.position), 2)
             << " BEATS";

    if (session.stateRejected)
        text << " / STATE REJECTED";
    if (session.enginesUpgraded)
        text << " / SAVED ENGINES UPGRADED";
    if (session.referenceMissing)
        text << " / IMPRINT NEEDS A REFERENCE";
    if (session.motionFilterVersion != session.activeMotionFilterVersion)
        text << " / FILTER PENDING";
    if (session.handoverVersion != session.activeHandoverVersion)
        text << " / HANDOVER PENDING";
    if (session.activeLatency != 0)
        text << " / HOST LATENCY 512 SAMPLES";

    if (s == 7 || s == 11)
    {
        text << (engine.spectralCommits != 0 ? " / CAPTURE READY" : " / CAPTURE WARMUP");
        if (s == 11 && engine.spectralSolving)
            text << " / REFINING CAPTURE";
        if (s == 11 && engine.spectralCapturePending)
            text << " / REFINEMENT QUEUED";
    }
    else if (s == 4 || s == 5)
    {
        if (engine.voiced)
            text << " / TONAL " << juce::String(engine.detectedPitchHz, 1) << " -> "
                 << juce::String(engine.smoothedPitchHz, 1) << " Hz / "
                 << juce::String(juce::roundToInt(engine.pitchConfidence * 100.0)) << " %";
        else
            text << " / TONAL SEARCH / LIVE SOURCE";
    }

    if (engine.lastNote >= 0 && s == 8)
    {
        const int mode = juce::roundToInt(values[pi::midiMode] * 2.0f);
        text << (mode == 2 ? " / MIDI CLOCK TRIGGER" : mode == 1 ? " / MIDI / NO PITCH MAP" : " / MIDI OFF");
    }
    else if (engine.lastNote >= 0 && s != 0)
    {
        text << " / MIDI " << juce::String(engine.lastNote) << " CH" << juce::String(engine.lastChannel + 1) << " "
             << midiNoteFollowText(engine);
        if (engine.pitchLimited)
            text << " LIMIT";
    }

    if (values[pi::mix] == 0.0f)
        text << " / MIX DRY";
    if (values[pi::macroAmount] == 0.0f)
        text << " / AMOUNT ZERO";
    if (values[pi::motionEnabled] >= 0.5f && (values[pi::macroMotion] == 0.0f || values[pi::motionDepth] == 0.0f))
        text << " / MOTION DEPTH ZERO";
    if (values[pi::bypass] >= 0.5f)
        text << " / BYPASS";
    return text;
}
} // namespace vorlen::v5
