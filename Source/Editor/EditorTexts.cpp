/*
 * Turns algorithm numbers, normalised parameter values and status records into the words the
 * editor shows: names, captions, tooltips and the status line. Numbers from a saved state may name
 * nothing installed, so the registry lookups check their range and fall back to a fixed text. The
 * status line is built in one pass: a pending repair replaces it whole, otherwise the sounding
 * text comes first and the append helpers add their parts to the same string in a fixed order.
 * Nothing is kept between calls, so a text is only as current as the records passed in.
 */
#include "Editor/EditorTexts.h"

#include "Editor/SlotFaces.h"
#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/AlgorithmRegistry.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
// A string_view need not end in a null, so the length is passed along; the bytes are read as
// UTF-8.
juce::String fromView(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// The guard for indexing algorithmRegistry and algorithmGuide: the valid numbers run from 0 to
// algorithmCount - 1.
bool isKnown(int algorithm) noexcept
{
    return algorithm >= 0 && algorithm < static_cast<int>(algorithmCount);
}

// A number outside the registry reads as "Live source", so a slot in the engine status that names
// no algorithm still gives a readable switch text.
juce::String registryName(int algorithm)
{
    return isKnown(algorithm) ? fromView(algorithmRegistry[static_cast<std::size_t>(algorithm)].displayName)
                              : juce::String("Live source");
}

// Searches the shapes in order. An identifier that no shape carries is returned as it stands, so
// the tooltip shows the raw identifier rather than a gap.
juce::String motionShapeName(std::string_view identifier)
{
    for (const auto& shape : motionShapes)
        if (shape.identifier == identifier)
            return fromView(shape.displayName);
    return fromView(identifier);
}

// A cycle length in beats by its note or bar name: 1/16 to 8 Bars, or one of the first seven dotted.
juce::String cycleName(double beats)
{
    // The order matters: the dotted loop below takes the first seven entries by index, so a new
    // length put among them also gains a dotted form.
    static constexpr std::array<std::pair<double, const char*>, 8> names { { { 0.25, "1/16" },
                                                                             { 0.5, "1/8" },
                                                                             { 1.0, "1/4" },
                                                                             { 2.0, "1/2" },
                                                                             { 4.0, "1 Bar" },
                                                                             { 8.0, "2 Bars" },
                                                                             { 16.0, "4 Bars" },
                                                                             { 32.0, "8 Bars" } } };
    // In beats, and absolute: it absorbs rounding in a computed length without joining two
    // neighbouring names.
    constexpr double tolerance = 1e-8;
    for (const auto& [length, name] : names)
        if (std::abs(beats - length) <= tolerance)
            return name;
    // A dotted length is one and a half times the plain one: 0.75 beats is 1.5 * 0.5 and gives
    // "1/8 D", 6 beats is 1.5 * 4 and gives "1 Bar D". The last entry is left out, so 48 beats
    // reads "48.00 Beats".
    for (std::size_t i = 0; i < 7; ++i)
        if (std::abs(beats - 1.5 * names[i].first) <= tolerance)
            return juce::String(names[i].second) + " D";
    // Triplets end here too: a third of a beat reads "0.33 Beats".
    return juce::String(beats, 2) + " Beats";
}

// The kind decides the unit of noteFollowValue. Kind 1 holds seconds, so 0.0125 reads "12.50 ms";
// kind 3 is already in Hz; kind 0 has no value to show; the rest are printed as a factor, such as
// "1.500x".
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

// Names one reason, the first that applies. A missing algorithm goes before a missing curve, and
// the target is blamed only when neither number lies past its list.
juce::String repairText(int algorithm, int shape)
{
    if (algorithm >= static_cast<int>(algorithmCount))
        return "SAVED ALGORITHM NOT INSTALLED / USE FIX SELECTIONS";
    if (shape >= static_cast<int>(motionShapeCount))
        return "SAVED MOTION CURVE NOT INSTALLED / USE FIX SELECTIONS";
    return "MOTION TARGET DOES NOT MATCH ALGORITHM / USE FIX SELECTIONS";
}
// The status line's first words: a switch in progress, an unavailable engine, a trace recorded in another space, or
// the live sound.
juce::String soundingText(const HeaderStatus& status, int algorithm)
{
    const auto& engine = status.engine;
    const auto& session = status.session;
    // The order of these tests is the priority of the messages: a running switch hides an
    // unavailable engine, which hides a trace mismatch.
    if (engine.switchRemaining != 0)
        return liveSourceStatusText(engine);
    if (engine.unavailable)
        return "ALGORITHM UNAVAILABLE / LIVE BYPASS";
    // Without recorded points there is nothing to mismatch, so an empty trace does not raise this
    // message.
    if (session.tracePoints > 0 && ! session.traceSpaceMatches)
        return "TRACE SPACE MISMATCH";
    // Host values are normalised floats; a switch counts as on from 0.5 upwards, here and in the
    // tests below.
    const bool fieldOn = status.values[pi::fieldEnabled] >= 0.5f;
    // Buffer Resonance plays from the pad without the field, so it reads "LIVE" either way; other
    // algorithms show the prompt until the field is on.
    return fieldOn || isSlot(algorithm, Slot::bufferResonance) ? "LIVE" : "XY DRAG CONNECTS ORDER / FORM";
}

// The tempo and where it comes from, then how far away EVOLVE's next attempt is.
void appendClock(juce::String& text, const HeaderStatus& status)
{
    text << (status.buffer.hostTempoUsed ? " / HOST " : " / FALLBACK ") << juce::String(status.buffer.tempo, 2)
         << " BPM";

    // The position can already have passed the boundary when the status is read, hence the floor
    // at zero: boundary 16 at position 13.5 gives "2.50 BEATS", at 16.2 it gives "0.00 BEATS".
    if (status.values[pi::randomEvolve] >= 0.5f)
        text << " / EVOLVE IN "
             << juce::String(std::max(0.0, status.session.nextEvolveBoundary - status.session.position), 2) << " BEATS";
}

// What the session reports: a refused state, upgraded engines, a missing reference, versions waiting for the next
// audio reset, the host latency.
void appendSessionFlags(juce::String& text, const SessionStatus& session)
{
    if (session.stateRejected)
        text << " / STATE REJECTED";
    if (session.enginesUpgraded)
        text << " / SAVED ENGINES UPGRADED";
    if (session.referenceMissing)
        text << " / IMPRINT NEEDS A REFERENCE";
    // The session holds a chosen version and an active one; a difference means the choice has not
    // taken effect yet. The handover below follows the same rule.
    if (session.motionFilterVersion != session.activeMotionFilterVersion)
        text << " / FILTER PENDING";
    if (session.handoverVersion != session.activeHandoverVersion)
        text << " / HANDOVER PENDING";
    // activeLatency only decides whether the text appears; the number printed is the fixed
    // constant.
    if (session.activeLatency != 0)
        text << " / HOST LATENCY " << static_cast<int>(fixedLatencySamples) << " SAMPLES";
}

// The sounding engine's own state, as its readout shows it: its capture and refinement, or the pitch it follows.
void appendEngineReadout(juce::String& text, const EngineStatus& engine, EngineReadout readout)
{
    if (readout == EngineReadout::capture || readout == EngineReadout::captureRefinement)
    {
        // Both capture readouts show READY or WARMUP, but only captureRefinement adds the
        // refinement words. Solving and queued are tested apart, so both can appear at once.
        const bool refines = readout == EngineReadout::captureRefinement;
        text << (engine.spectralCommits != 0 ? " / CAPTURE READY" : " / CAPTURE WARMUP");
        if (refines && engine.spectralSolving)
            text << " / REFINING CAPTURE";
        if (refines && engine.spectralCapturePending)
            text << " / REFINEMENT QUEUED";
    }
    else if (readout == EngineReadout::tonal)
    {
        // The confidence is a fraction, so 0.87 prints as "87 %". Without a voiced pitch the two
        // frequencies are left out.
        if (engine.voiced)
            text << " / TONAL " << juce::String(engine.detectedPitchHz, 1) << " -> "
                 << juce::String(engine.smoothedPitchHz, 1) << " Hz / "
                 << juce::String(juce::roundToInt(engine.pitchConfidence * 100.0)) << " %";
        else
            text << " / TONAL SEARCH / LIVE SOURCE";
    }
}

// The last MIDI note, as the sounding engine reads it: a clock trigger, or a note with what it follows.
void appendMidi(juce::String& text, const EngineStatus& engine, MidiReadout readout, float midiMode)
{
    // A negative lastNote means there is no note to show, and then neither branch adds anything.
    if (engine.lastNote >= 0 && readout == MidiReadout::clock)
    {
        // Three modes share the normalised range: 0, 0.5 and 1 become 0, 1 and 2.
        const int mode = juce::roundToInt(midiMode * 2.0f);
        text << (mode == 2 ? " / MIDI CLOCK TRIGGER" : mode == 1 ? " / MIDI / NO PITCH MAP" : " / MIDI OFF");
    }
    else if (engine.lastNote >= 0 && readout == MidiReadout::note)
    {
        // Channels are counted from zero in the status and from one on screen: 0 reads "CH1".
        text << " / MIDI " << juce::String(engine.lastNote) << " CH" << juce::String(engine.lastChannel + 1) << " "
             << midiNoteFollowText(engine);
        if (engine.pitchLimited)
            text << " LIMIT";
    }
}

// The settings that leave the effect silent or dry.
void appendSilencingSettings(juce::String& text, const std::array<float, parameterCount>& values)
{
    // Compared with exactly zero on purpose of the wording: a very small mix is still not dry, so
    // it is not reported.
    if (values[pi::mix] == 0.0f)
        text << " / MIX DRY";
    if (values[pi::macroAmount] == 0.0f)
        text << " / AMOUNT ZERO";
    // The two depths are tested separately, as either one at zero is enough for the message. With
    // Motion off neither is mentioned.
    if (values[pi::motionEnabled] >= 0.5f && (values[pi::macroMotion] == 0.0f || values[pi::motionDepth] == 0.0f))
        text << " / MOTION DEPTH ZERO";
    if (values[pi::bypass] >= 0.5f)
        text << " / BYPASS";
}
} // namespace

// Returns string literals, so the pointer stays valid and the caller owns nothing. A kind outside
// 0 to 2 is allowed and reads "UNKNOWN".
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

// A short name from the slot's face wins. A null one means the registry name is used, with either
// version suffix cut out; a name without a suffix passes unchanged.
juce::String algorithmChoiceText(int slot)
{
    if (const auto* shortName = slotFace(slot).shortName)
        return shortName;
    return registryName(slot).replace(" (v2)", "").replace(" (v1)", "");
}

juce::String algorithmInfoText(int algorithm)
{
    // Has to come before the two lookups below, which index without a check of their own.
    if (! isKnown(algorithm))
        return "Missing saved algorithm. Use FIX SELECTIONS to choose an installed processor.";

    // Registry and guide are read with the same number, so their rows must stay in the same order.
    const auto& info = algorithmRegistry[static_cast<std::size_t>(algorithm)];
    const auto& guide = algorithmGuide[static_cast<std::size_t>(algorithm)];
    juce::StringArray motions;
    for (const auto identifier : guide.motionShapes)
        motions.add(motionShapeName(identifier));

    return fromView(info.displayName) + " / " + kindWords(algorithmKind(info)) + " v" + juce::String(info.version)
           + "\n" + fromView(info.description) + "\nIntent: " + fromView(guide.intent)
           + "\nSource: " + fromView(guide.sourceAdvice) + "\nWork: " + fromView(guide.workClass)
           + " (structural estimate,not a measured CPU guarantee). " + fromView(guide.workText)
           + "\nHost delay: " + juce::String(info.fixedLatency)
           + " samples for this algorithm;prepared profile governs the whole instance.\nTry Motion: "
           + motions.joinIntoString(", ") + "\n" + fromView(guide.note)
           + "\nChoose an algorithm to use its starting VAR settings immediately. Advanced offers an optional RESET "
             "ALGORITHM + MOTION action;UNDO restores it.";
}

juce::String liveSourceStatusText(const EngineStatus& status)
{
    auto text = juce::String(status.priming ? "PRIMING " : "FADING ")
                + registryName(static_cast<int>(status.activeSlot)) + " > "
                + registryName(static_cast<int>(status.incomingSlot));
    // A queued algorithm is named when a handover is pending or the target has moved on: with 5
    // coming in and 5 as target nothing is added, with 7 as target its name follows.
    if (status.handoverPending || status.targetSlot != status.incomingSlot)
        text << " / QUEUED " << registryName(static_cast<int>(status.targetSlot));
    return text;
}

juce::String motionTargetName(int algorithm, int target)
{
    switch (target)
    {
        case motionTarget::automatic: return "AUTO";
        // Targets 1 to 3 mean something different under each algorithm, so their captions come
        // from the slot's face, stored from index 0. The filter and gate targets read the same
        // everywhere.
        case motionTarget::repeatPeriod:
        case motionTarget::grainDensity:
        case motionTarget::readSpeed: return slotFace(algorithm).motionCaptions[static_cast<std::size_t>(target - 1)];
        case motionTarget::lowpass: return "LOWPASS";
        case motionTarget::highpass: return "HIGHPASS";
        case motionTarget::bandpass: return "BANDPASS";
        case motionTarget::wetGate: return "GATE";
        default: return "UNKNOWN TARGET";
    }
}

// movesMapping must pass before the index is formed: for target 0, target - 1 would turn into a
// huge unsigned index. Other targets give an empty string.
juce::String motionTargetItemText(int algorithm, int target)
{
    return motionTarget::movesMapping(static_cast<std::uint32_t>(target))
               ? juce::String(slotFace(algorithm).motionItems[static_cast<std::size_t>(target - 1)])
               : juce::String();
}

juce::String followShapeCaption(int shape)
{
    if (shape < 0 || shape >= static_cast<int>(motionShapeCount))
        return "Shape unavailable";
    const auto& entry = motionShapes[static_cast<std::size_t>(shape)];
    // These three shapes have captions of their own, in bars, and their cycleBeats is not
    // consulted.
    if (entry.identifier == "build.crescendo")
        return "Follow shape  |  4 Bars";
    if (entry.identifier == "build.end-burst" || entry.identifier == "performance.flash")
        return "Follow shape  |  1 Bar";
    return "Follow shape  |  " + cycleName(entry.cycleBeats);
}

juce::String xyAxisCaption(int algorithm, bool fieldOn)
{
    // Buffer Resonance plays the pad itself; with the field on, the pad moves ORDER and FORM as for every slot.
    if (isSlot(algorithm, Slot::bufferResonance))
        return fieldOn ? "ORDER X / FORM Y" : slotFace(algorithm).xyCaption;

    // With the field off the pad's caption also tells the user that dragging is what connects it.
    const juce::String base = slotFace(algorithm).xyCaption;
    return fieldOn ? base : base + " - DRAG TO CONNECT";
}

// The sign is tested first because the cast would turn a negative number into a large slot number.
bool isVarAvailable(int algorithm, int k) noexcept
{
    return algorithm >= 0 && vars::has(varsRead(static_cast<std::uint32_t>(algorithm)), static_cast<std::size_t>(k));
}

int varPlace(int algorithm, int k) noexcept
{
    // The VARs a slot reads take the first places in order, so that a slot without VAR A starts with VAR B; where it
    // reads none, each keeps its own place.
    const auto reads = algorithm >= 0 ? varsRead(static_cast<std::uint32_t>(algorithm)) : vars::none;
    if (reads == vars::none)
        return k;
    // Each unread VAR before k moves it one place forward. If a slot reads B, C and D, B (k = 1)
    // takes place 0 and D (k = 3) takes place 2. An unread VAR can get the same place as a read
    // one, here A and B both 0, so the result places a knob only if its VAR is read or the slot
    // reads none.
    int place = k;
    for (int before = 0; before < k; ++before)
        if (! vars::has(reads, static_cast<std::size_t>(before)))
            --place;
    return place;
}

juce::String varTitle(int algorithm, int k)
{
    return isVarAvailable(algorithm, k) ? juce::String(slotFace(algorithm).vars[static_cast<std::size_t>(k)].name)
                                        : juce::String("Unavailable for selected algorithm");
}

juce::String varTooltip(int algorithm, int k)
{
    if (! isVarAvailable(algorithm, k))
        return "This program does not use this variation dimension.";

    // A face may leave its tooltip null; the name and the VAR's number, counted from one, then
    // stand in.
    const auto& face = slotFace(algorithm).vars[static_cast<std::size_t>(k)];
    const juce::String tooltip = face.tooltip != nullptr
                                     ? juce::String(face.tooltip)
                                     : juce::String(face.name) + " / underlying VAR " + juce::String(k + 1);

    // The repeat counts and the bit depth are whole numbers in their own unit; every other VAR is a base value.
    return tooltip
           + (face.plainUnit ? "\nDouble click the value to type in the displayed unit."
                             : "\nBase setting before Field, Motion and MIDI. Double click the value to type in the "
                               "displayed unit.");
}

juce::String statusLineText(const HeaderStatus& status)
{
    const auto& values = status.values;
    const auto& engine = status.engine;
    const int algorithm = choiceCode(values[pi::algorithm]);
    const int shape = choiceCode(values[pi::motionShape]);

    // The repair text stands alone: no tempo, flags or readouts are added to it.
    if (status.repairVisible)
        return repairText(algorithm, shape);

    // With handover version 2 the engine reports which slot sounds, and during a switch that can
    // differ from the selected algorithm. The capture, pitch and MIDI readouts follow the sounding
    // slot, while soundingText still gets the selected one.
    const auto& sounding = slotFace(engine.handoverVersion == 2 ? static_cast<int>(engine.activeSlot) : algorithm);
    auto text = soundingText(status, algorithm);
    appendClock(text, status);
    appendSessionFlags(text, status.session);
    appendEngineReadout(text, engine, sounding.engineReadout);
    appendMidi(text, engine, sounding.midiReadout, values[pi::midiMode]);
    appendSilencingSettings(text, values);
    return text;
}
} // namespace vorlen::v5
