/*
 * Holds the texts and control ranges that the editor shows for each algorithm code, and the order
 * of the algorithm cards, as tables built at compile time. The faces table is indexed by code;
 * faces that serve two codes are defined above it, and firstVersion derives the older code's face
 * from the newer one. findCardCodes turns the card positions in that table into a list from
 * position to code, which is sound only because cardsComplete proves that each position is taken
 * exactly once. At run time slotFace and cardCodes just look up constant data and return
 * references to it.
 */
#include "Editor/SlotFaces.h"

namespace vorlen::v5
{
namespace
{
// The digital clock reduction runs from the input rate down to 1/64 of it.
constexpr double lowestRate = 1.0 / 64.0;

// Shared by Digital Degrade and Clocked Repeat, so a change here alters the captions of both.
constexpr std::array<const char*, 3> digitalCaptions { "REPEAT", "DENSITY", "SAMPLE RATE" };

// Code 5 takes this face as it is and code 4 takes it through firstVersion, so an edit to the
// controls or the MIDI text reaches both, while an edit to the card reaches only code 5.
// Designated initialisers have to follow the order in which SlotFace declares its fields, and a
// field left out keeps its default. The first two units are the ends of a control's range and have
// to agree with its tooltip: HOLD's 40 and 1000 ms are the 40 ms to 1 s named there.
constexpr SlotFace periodSynthFace {
    .cardPosition = 5,
    .cardSubtitle = "Revoice steady tones",
    .cardSummary = "Reshape a steady note into harmonics.",
    .pictogram = Pictogram::harmonics,
    .vars = { {
        { .name = "CONFIDENCE",
          .tooltip = "Increasing confidence requires a more periodic source; uncertain input stays live." },
        { .name = "HOLD",
          .tooltip = "Hold the source-derived harmonic shape for40ms to1s. Pitch tracking continues.",
          .units = { 40, 1000, true, false, " ms" } },
        { .name = "MORPH",
          .tooltip = "Morph captured harmonic shapes over2-20ms, with shared stereo phase alignment.",
          .units = { 2, 20, false, false, " ms" } },
        { .name = "PITCH",
          .tooltip = "Transpose the detected source by -12 to+12 semitones. Pitch Follow MIDI selects absolute "
                     "frequency instead.",
          .units = { -12, 12, false, false, " st" } },
    } },
    .motionCaptions = { "REPEAT", "DENSITY", "PITCH" },
    .motionItems = { "Repeat Period (n/a)", "Grain Density (n/a)", "Pitch" },
    .xyCaption = "HOLD + MORPH X / PITCH Y",
    .midiTooltip = "Period Synth MIDI selects absolute40-2000Hz, with a lower ceiling at8kHz. A periodic source must "
                   "first be found; Trigger requests a fresh period model and last release returns to the live source.",
    .engineReadout = EngineReadout::tonal,
};

// Serves code 6, and code 3 through firstVersion, which clears the short name again. vars goes by
// position, so UNUSED holds the first place: without it DELAY, FADE and SPEED would each move down
// by one. SPEED runs from -1 to 1, with reverse reading on the negative side.
constexpr SlotFace readHeadFace {
    .shortName = "Read-Head",
    .cardPosition = 4,
    .cardSubtitle = "Scrub, reverse, shift pitch",
    .cardSummary = "Scrub, reverse and shift pitch.",
    .pictogram = Pictogram::readHead,
    .vars = { {
        { .name = "UNUSED" },
        { .name = "DELAY", .units = { 25, 2000, true, false, " ms" } },
        { .name = "FADE", .units = { 2, 40, false, false, " ms" } },
        { .name = "SPEED", .units = { -1, 1, false, false, " x" } },
    } },
    .motionItems = { "Repeat Period (n/a)", "Grain Density (n/a)", "Read Speed" },
    .xyCaption = "DELAY X / SPEED + FADE Y",
};

// Serves code 10, and code 2 through firstVersion. SPREAD names no units and so keeps the default
// ones. In motionItems the "(n/a)" is part of the shown text: the entry stays in the list so that
// Grain Density and Read Speed keep the second and third places they have in the other faces.
constexpr SlotFace multiGrainFace {
    .cardPosition = 3,
    .cardSubtitle = "Layer tiny grains",
    .cardSummary = "Scatter layered grains into a texture.",
    .pictogram = Pictogram::grains,
    .vars = { {
        { .name = "OVERLAP", .units = { 2, 8, false, false, " x" } },
        { .name = "LENGTH", .units = { 6, 250, true, false, " ms" } },
        { .name = "SPREAD" },
        { .name = "SPEED", .units = { -1, 1, false, false, " x" } },
    } },
    .motionItems = { "Repeat Period (n/a)", "Grain Density", "Read Speed" },
    .xyCaption = "DENSITY + SPREAD X / LENGTH + SPEED Y",
};

// Serves code 11 and is the base of the first version at code 7. motionCaptions and motionItems
// name the same three targets in the same order, here blend, smear and tone, so a change to one
// list needs the same change in the other. The interval's range is stated both in its units and in
// its tooltip.
constexpr SlotFace spectralFreezeFace {
    .cardPosition = 6,
    .cardSubtitle = "Freeze a live sound",
    .cardSummary = "Freeze DAW audio; refresh at Interval.",
    .sourceText = " Source: live DAW audio;updates at Interval.",
    .pictogram = Pictogram::spectrum,
    .vars = { {
        { .name = "FREEZE",
          .tooltip = "Blend live and captured spectral sound:0% live,100% captured. Automatic recapture continues at "
                     "INTERVAL;this is not an indefinite hold. TONE also colours the live blend." },
        { .name = "INTERVAL",
          .tooltip = "Automatic recapture interval:40-4000ms,rounded to128-sample analysis steps. Changes apply to the "
                     "next capture cycle;the running cycle keeps its previous interval. MIDI Note Trigger can request "
                     "an earlier capture.",
          .units = { 40, 4000, true, false, " ms" } },
        { .name = "TONE",
          .tooltip = "Spectral high-frequency roll-off on both the live and captured blend.100% leaves all bins open. "
                     "TONE still colours the sound with FREEZE at0%." },
        { .name = "SMEAR",
          .tooltip = "Blend neighbouring frequency bins in the captured sound. No effect with FREEZE at0%;this is "
                     "spectral smoothing,not a time fade." },
    } },
    .motionCaptions = { "FREEZE BLEND", "SPECTRAL SMEAR", "SPECTRAL TONE" },
    .motionItems = { "Freeze Blend", "Spectral Smear", "Spectral Tone" },
    .xyCaption = "TONE + INTERVAL X / FREEZE + SMEAR Y",
    .midiTooltip = "Spectral: Note Trigger requests a new spectral capture at the next complete frame; Pitch Follow "
                   "does not transpose bins. Last trigger release returns to the aligned delayed live source.",
    .engineReadout = EngineReadout::captureRefinement,
};

// A first version shows as the slot that replaces it, without a card of its own.
constexpr SlotFace firstVersion(SlotFace face) noexcept
{
    // The fields are reset from a default face instead of to literals, so they follow SlotFace's
    // own defaults. The parameter is a copy, and the newer slot keeps its card. cardPosition
    // matters most: left in place, Period Synth's 5 would be claimed by codes 4 and 5 and the
    // static_assert below would fail. Fields not named here, such as vars, the motion texts,
    // xyCaption and midiTooltip, pass through unchanged, so a new field that belongs to the card
    // has to be reset here as well.
    const SlotFace noCard {};
    face.shortName = noCard.shortName;
    face.cardPosition = noCard.cardPosition;
    face.cardSubtitle = noCard.cardSubtitle;
    face.cardSummary = noCard.cardSummary;
    face.sourceText = noCard.sourceText;
    face.pictogram = noCard.pictogram;
    return face;
}

// The first Spectral Freeze has no refinement of its captures.
constexpr SlotFace spectralFreezeV1Face = []
{
    // Running the lambda at once lets the face be adjusted in steps and still be a compile-time
    // constant. Controls, captions and MIDI text stay those of code 11; besides the card, only the
    // readout differs, capture in place of captureRefinement.
    auto face = firstVersion(spectralFreezeFace);
    face.engineReadout = EngineReadout::capture;
    return face;
}();

// An entry's place in this list is its algorithm code, so moving or removing one gives every later
// code the wrong face. One entry more than algorithmCount does not compile, but one too few does:
// the last code then gets a default face, which has no card and so passes the check below. Codes
// 2, 3, 4 and 7 are the first versions of 10, 6, 5 and 11. Codes 12 to 14 set no cardPosition, so
// they keep their texts without having a card.
constexpr std::array<SlotFace, algorithmCount> faces { {
    // 0: Buffer Resonance
    {
        .cardPosition = 0,
        .cardSubtitle = "Repeat and resonate",
        .cardSummary = "Repeat short slices and tune resonances.",
        .pictogram = Pictogram::fragments,
        .motionCaptions = { "BUFFER DIVIDE", "DENSITY", "SPEED" },
        .motionItems = { "Buffer Divide", "Grain Density (n/a)", "Read Speed (n/a)" },
        .xyCaption = "DIVIDE X / BUFFER Y",
        .midiTooltip = "Buffer MIDI: retained Pitch Follow / Note Trigger behavior.",
        .midiReadout = MidiReadout::none,
    },
    // 1: Temporal Repeat
    {
        .cardPosition = 1,
        .cardSubtitle = "Capture and repeat",
        .cardSummary = "Hold and repeat an audio segment.",
        .pictogram = Pictogram::loop,
        .vars = { {
            { .name = "HOLD", .units = { 1, 16, false, true, " repeats" }, .plainUnit = true },
            { .name = "PERIOD", .units = { 20, 1000, true, false, " ms" } },
            { .name = "SEAM" },
            { .name = "UNUSED" },
        } },
        .motionItems = { "Repeat Period", "Grain Density (n/a)", "Read Speed (n/a)" },
        .xyCaption = "PERIOD X / HOLD + SEAM Y",
        .midiTooltip = "Temporal MIDI: note selects repeat period (5 ms to 2 s). Trigger recaptures after any current "
                       "seam; last release fades to live input.",
    },
    firstVersion(multiGrainFace),
    firstVersion(readHeadFace),
    firstVersion(periodSynthFace),
    periodSynthFace,
    readHeadFace,
    spectralFreezeV1Face,
    // 8: Digital Degrade
    {
        .cardPosition = 7,
        .cardSubtitle = "Bit and rate reduction",
        .cardSummary = "Reduce bit depth and sample rate.",
        .pictogram = Pictogram::steps,
        .vars = { {
            { .name = "BITS",
              .tooltip = "Quantization:2 to24 bits.24-bit mode passes finite bounded input without quantizing.",
              .units = { 2, 24, false, true, " bits" } },
            { .name = "RATE",
              .tooltip =
                  "Clock reduction: input rate down to1/64. Intentional sample-hold aliasing; no antialias claim.",
              .units = { 1, lowestRate, true, false, " x rate" } },
            { .name = "JITTER",
              .tooltip = "Deterministic timing jitter, shared by both channels. Texture/Field seed determines the "
                         "clock sequence.",
              .units = { 0, 90, false, false, " % jitter" } },
            { .name = "SLEW",
              .tooltip = "Optional slew from immediate steps to5ms smoothing. Does not add a fixed signal delay.",
              .units = { 0, 5, false, false, " ms slew" } },
        } },
        .motionCaptions = digitalCaptions,
        .motionItems = { "Repeat Period (n/a)", "Grain Density (n/a)", "Sample Rate" },
        .xyCaption = "BITS + SLEW X / RATE + JITTER Y",
        .midiTooltip = "Digital MIDI: Note Trigger resets the sample/hold clock. Pitch Follow does not transpose this "
                       "algorithm. Last trigger release returns to the live source.",
        .midiReadout = MidiReadout::clock,
    },
    // 9: Clocked Repeat
    {
        .cardPosition = 2,
        .cardSubtitle = "Repeats with digital crunch",
        .cardSummary = "Repeats with crunchy digital texture.",
        .pictogram = Pictogram::clockedLoop,
        .vars = { {
            { .name = "HOLD",
              .tooltip = "Repeat the captured audio 1 to 16 times. A MIDI trigger or the end of available history can "
                         "refresh it sooner.",
              .units = { 1, 16, false, true, " repeats" },
              .plainUnit = true },
            { .name = "PERIOD",
              .tooltip = "Set the next capture length from 20 ms to 1 s. Repeat Motion and MIDI can shift it within 5 "
                         "ms to 2 s.",
              .units = { 20, 1000, true, false, " ms" } },
            { .name = "BITS",
              .tooltip = "Choose 2 to 23 bits of quantization after repeating. At 24 bits the quantizer is bypassed; "
                         "RATE still applies.",
              .units = { 2, 24, false, true, " bits" },
              .plainUnit = true },
            { .name = "RATE",
              .tooltip = "Set the sample-and-hold clock after repetition, from full input rate down to 1/64.",
              .units = { 1, lowestRate, true, false, " x rate" } },
        } },
        .motionCaptions = digitalCaptions,
        .motionItems = { "Repeat Period", "Grain Density (n/a)", "Sample Rate" },
        .xyCaption = "PERIOD X / RATE CRUSH Y",
        .midiTooltip = "Clocked Repeat MIDI: notes select capture period (5 ms to 2 s);Note Trigger recaptures and "
                       "restarts the digital clock. Last release fades to live input.",
    },
    multiGrainFace,
    spectralFreezeFace,
    // 12: Sample Imprint (Legacy)
    {
        .cardSummary = "Transfer tone and loudness from a sample.",
        .referenceHeadline = "Transfer tone and loudness to your DAW track.",
        .referenceHint = "Choose a reference to apply its color and envelope.",
        .vars = { {
            { .name = "COLOR",
              .tooltip = "Blend DAW input with the reference-derived spectral color.0% keeps its original timbre." },
            { .name = "RHYTHM",
              .tooltip = "Apply the reference's normalized32-step amplitude pattern at the selected Cycle.0% keeps the "
                         "DAW envelope." },
            { .name = "SLEW",
              .tooltip = "Smooth the amplitude pattern over2-100ms. This does not delay the dry signal.",
              .units = { 2, 100, false, false, " ms" } },
            { .name = "CONTOUR",
              .tooltip = "Shape the measured amplitude contour toward sharper pulses. No BPM detection or reference "
                         "playback." },
        } },
        .motionCaptions = { "IMPRINT RHYTHM", "IMPRINT CONTOUR", "IMPRINT COLOR" },
        .motionItems = { "Imprint Rhythm", "Imprint Contour", "Imprint Color" },
        .midiTooltip = "Sample Imprint (Legacy): Note Trigger resets its filter/envelope state;last release fades back "
                       "to DAW input. Pitch Follow does not transpose this effect. The reference pattern follows Cycle "
                       "and the DAW clock.",
    },
    // 13: Sample Imprint (Groove)
    {
        .cardSummary = "Resynthesize sample attacks and timbre.",
        .referenceHint = "Start transport. Use X for groove and Y for decay.",
        .vars = { {
            { .name = "TIMBRE", .tooltip = "Morph from shaped noise toward the measured stereo spectral peaks." },
            { .name = "GROOVE",
              .tooltip =
                  "Blend a new clocked rhythm with the sample's detected attacks. Cycle scales the phrase length." },
            { .name = "DECAY", .tooltip = "Extend the synthesized hits from short percussion into a sustained layer." },
            { .name = "SCATTER",
              .tooltip = "Add offbeat accents and stereo spread. High values blend in Digital Degrade." },
        } },
        .motionCaptions = { "IMPRINT GROOVE", "IMPRINT SCATTER", "IMPRINT TIMBRE" },
        .motionItems = { "Imprint Groove", "Imprint Scatter", "Imprint Timbre" },
        .xyCaption = "GROOVE X / DECAY Y",
        .midiTooltip = "Sample Imprint: Note Trigger excites the analyzed voice while transport plays. Pitch Follow "
                       "does not transpose it. Last note release returns to DAW input.",
    },
    // 14: Sample Imprint (Harmony)
    {
        .cardSummary = "Play the sample's resonances in tune.",
        .referenceHint = "Start transport. Use X for pitch and Y for decay.",
        .vars = { {
            { .name = "TIMBRE", .tooltip = "Morph from shaped noise toward the measured stereo spectral peaks." },
            { .name = "PITCH",
              .tooltip = "Transpose the measured resonances in semitones. The reference attacks retain their timing.",
              .units = { -12, 12, false, true, " st" } },
            { .name = "DECAY", .tooltip = "Extend the synthesized hits from short percussion into a sustained layer." },
            { .name = "HARMONY",
              .tooltip = "Layer a fifth and an octave above the tuned voice. Zero keeps the original voicing." },
        } },
        .motionCaptions = { "IMPRINT PITCH", "IMPRINT HARMONY", "IMPRINT TIMBRE" },
        .motionItems = { "Imprint Pitch", "Imprint Harmony", "Imprint Timbre" },
        .xyCaption = "PITCH X / DECAY Y",
        .midiTooltip = "Sample Imprint: Note Trigger excites the analyzed voice while transport plays. Pitch Follow "
                       "does not transpose it. Last note release returns to DAW input.",
    },
    // 15: Sample Imprint
    {
        .cardPosition = 8,
        .cardSubtitle = "Spectral DNA cross-synthesis",
        .cardSummary = "Morph DAW audio through a sample's spectral DNA.",
        .sourceText = " Source: live DAW audio shaped by an analyzed reference.",
        .referenceHeadline = "Cross-synthesize live DAW audio with a sample's spectral DNA.",
        .vars = { {
            { .name = "IMPRINT",
              .tooltip = "Cross-synthesize live DAW audio with the reference sample's stereo spectral DNA. 0% passes "
                         "dry aligned audio." },
            { .name = "SCAN",
              .tooltip = "Scrub position across the reference sample's 32 spectral frames, from start to end." },
            { .name = "WARP",
              .tooltip = "Shift and stretch the reference sample's spectral formants (-100% deeper body, 0% natural, "
                         "+100% crystalline highs).",
              .units = { -100, 100, false, false, " %" } },
            { .name = "FLUX",
              .tooltip = "Blend clocked timeline travel, DAW transient scanning and shimmering sample-shaped spectral "
                         "resonance tails." },
        } },
        .motionCaptions = { "IMPRINT SCAN", "IMPRINT FLUX", "IMPRINT WARP" },
        .motionItems = { "Imprint Scan", "Imprint Flux", "Imprint Warp" },
        .xyCaption = "SCAN X / WARP Y",
        .midiTooltip = "Sample Imprint: Note Trigger pulses a spectral scan and resonance burst. Pitch Follow does not "
                       "transpose it. Last note release returns to DAW input.",
    },
} };

// The answer for codes outside the table. As a constant of static lifetime it can be returned by
// reference, where a temporary would dangle.
constexpr SlotFace missingFace {};

// Inverts the table, from position per code to code per position. Code 9 has cardPosition 2, so
// codes[2] becomes 9; the whole list comes out as 0, 1, 9, 10, 6, 5, 11, 8, 15. Card order is thus
// free of code order, and a card is moved by changing the positions in the faces.
constexpr std::array<int, cardCount> findCardCodes() noexcept
{
    // A position that no code claims would keep this 0 and read as Buffer Resonance, and of two
    // codes with the same position the later would win. Neither is noticed here; the function
    // relies on cardsComplete to rule them out. A negative position means no card and has to be
    // skipped before the cast makes it a huge index.
    std::array<int, cardCount> codes {};
    for (std::size_t code = 0; code < faces.size(); ++code)
        if (faces[code].cardPosition >= 0)
            codes[static_cast<std::size_t>(faces[code].cardPosition)] = static_cast<int>(code);
    return codes;
}

// Proves that the positions run from 0 to cardCount - 1 with no gap, duplicate or excess. Nine
// codes carry a position, so it holds only with a cardCount of 9: a new card needs both a higher
// cardCount and the next free position.
constexpr bool cardsComplete() noexcept
{
    // Counts instead of flags, because a flag would hide a duplicate: a gap leaves 0 and a
    // duplicate 2, and both differ from the required 1.
    std::array<int, cardCount> seen {};
    for (const auto& face : faces)
        if (face.cardPosition >= 0)
        {
            // Tested before the increment, so that a position that is too high gives false and the
            // message of the assertion, not an index outside the array during constant evaluation.
            if (face.cardPosition >= static_cast<int>(cardCount))
                return false;
            ++seen[static_cast<std::size_t>(face.cardPosition)];
        }
    // Each counter is checked because the total proves nothing: with one gap and one duplicate it
    // would still be nine.
    for (const auto count : seen)
        if (count != 1)
            return false;
    return true;
}
// Placed ahead of the list below, whose contents mean something only when this holds.
static_assert(cardsComplete(), "every card position holds exactly one code");

// Evaluated by the compiler, so the list is ready before any constructor of a static object could
// ask for it.
constexpr std::array<int, cardCount> cards = findCardCodes();
} // namespace

// Accepts any int, so a caller need not check the code first: one outside the table gets the
// default face. The reference points to constant data and may be kept.
const SlotFace& slotFace(int code) noexcept
{
    // Both bounds are tested on the signed value before the cast. A code of -1 stops at the first
    // test and yields missingFace, while 15 yields the face of Sample Imprint.
    return code >= 0 && code < static_cast<int>(faces.size()) ? faces[static_cast<std::size_t>(code)] : missingFace;
}

// The index is the card's position and the element its algorithm code: element 2 is 9, Clocked
// Repeat. Passing that code to slotFace gives the card's texts.
const std::array<int, cardCount>& cardCodes() noexcept
{
    return cards;
}
} // namespace vorlen::v5
