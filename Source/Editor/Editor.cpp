#include "Editor/Editor.h"

#include "Editor/EditorTexts.h"
#include "Editor/SlotFaces.h"
#include "UI/Fonts.h"
#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Plugin/Processor.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
// The motion chooser's sub-menus, by motion-shape category.
constexpr std::array<const char*, 8> motionCategoryNames { "Basic",   "Rhythmic",      "Filter",      "Build",
                                                           "Texture", "Chaos / fixed", "Performance", "Sequences" };

juce::String fromView(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

void fillMotionBox(juce::ComboBox& box)
{
    auto* root = box.getRootMenu();
    for (std::size_t k = 0; k < motionCategoryNames.size(); ++k)
    {
        juce::PopupMenu group;
        for (std::size_t shape = 0; shape < motionShapeCount; ++shape)
            if (motionShapes[shape].category == static_cast<std::int32_t>(k))
                group.addItem(static_cast<int>(shape) + 1, fromView(motionShapes[shape].displayName));
        root->addSubMenu(motionCategoryNames[k], group);
    }
}
} // namespace

Editor::Editor(Processor& owner) : juce::AudioProcessorEditor(owner), processor(owner), pad(owner)
{
    setLookAndFeel(&bufferLook);
    addAndMakeVisible(canvas);
    canvas.addAndMakeVisible(pad);

    // 1: the Buffer Resonance LFOs and the MIDI controls.
    combo(divideLfoShapeBox, pi::divideLfoShape, nullptr);
    combo(bufferLfoShapeBox, pi::bufferLfoShape, nullptr);
    slider(divideLfoRateSlider, pi::divideLfoRate, nullptr);
    slider(divideLfoDepthSlider, pi::divideLfoDepth, nullptr);
    slider(bufferLfoRateSlider, pi::bufferLfoRate, nullptr);
    slider(bufferLfoDepthSlider, pi::bufferLfoDepth, nullptr);
    toggle(divideLfoSyncButton, pi::divideLfoSync);
    toggle(bufferLfoSyncButton, pi::bufferLfoSync);
    combo(divideLfoBeatsBox, pi::divideLfoBeats, nullptr);
    combo(bufferLfoBeatsBox, pi::bufferLfoBeats, nullptr);
    combo(midiModeBox, pi::midiMode, nullptr);
    combo(noteMappingBox, pi::noteMapping, nullptr);
    slider(bendSlider, pi::midiBend, nullptr);
    bendSlider.getProperties().set("percentScale", false);

    // 2: the transition buttons.
    static constexpr std::array<const char*, 3> transitionNames { "HARD", "SOFT", "LATCH" };
    for (int i = 0; i < 3; ++i)
    {
        auto& b = transitionButtons[static_cast<std::size_t>(i)];
        b.setButtonText(transitionNames[static_cast<std::size_t>(i)]);
        b.setName(transitionNames[static_cast<std::size_t>(i)]);
        button(b, "transition." + juce::String(i), [this, i] { transitionClicked(i); });
    }

    // 3: the Buffer Resonance transport controls; the macro strip.
    toggle(interruptButton, pi::interrupt);
    combo(latchBoundaryBox, pi::latchBoundary, nullptr);
    slider(smoothSlider, pi::smooth, nullptr);
    toggle(bufferSyncButton, pi::bufferSync);
    combo(bufferBeatsBox, pi::bufferBeats, nullptr);
    macroStrip.build();

    // 4: the header: the factory chooser, compare, help and settings.
    header.build();

    // 5: the scene and trace strip.
    sceneStrip.build();

    // 6: the settings panel holds the advanced controls until the layout places them.
    canvas.addChildComponent(settingsPanel);
    settingsPanel.setComponentID("settings.panel");
    slider(tempoSlider, pi::tempo, &settingsPanel);
    slider(divideLfoPhaseSlider, pi::divideLfoPhase, &settingsPanel);
    slider(bufferLfoPhaseSlider, pi::bufferLfoPhase, &settingsPanel);
    combo(sceneBoundaryBox, pi::sceneBoundary, &settingsPanel);
    combo(traceLengthBox, pi::traceLength, &settingsPanel);
    combo(traceModeBox, pi::traceMode, &settingsPanel);
    settingsPanel.addAndMakeVisible(settingsCloseButton);
    settingsCloseButton.setComponentID("settings.close");
    combo(engineBehaviorBox, pi::engineBehavior, &settingsPanel);
    combo(midiChannelBox, pi::midiChannel, &settingsPanel);
    toggle(dcFilterButton, pi::dcProtection);
    toggle(attackProtectButton, pi::attackProtection);
    settingsPanel.addAndMakeVisible(dcFilterButton);
    settingsPanel.addAndMakeVisible(attackProtectButton);
    slider(evolutionSlider, pi::evolution, &settingsPanel);

    // 7: the algorithm chooser.
    const auto refreshAfter = [this] { refresh(); };
    button(algorithmPreviousButton, "algorithm.previous", refreshAfter);
    button(algorithmNextButton, "algorithm.next", refreshAfter);
    canvas.addAndMakeVisible(algorithmChoice);
    algorithmChoice.setComponentID("algorithm.browser");
    algorithmChoice.setTitle("Algorithm browser");
    // The nine current algorithms in the browser's card order; the chooser shows a card's title.
    for (const int slot : cardCodes())
        algorithmChoice.addItem(algorithmCardTitle(slot), slot + 1);

    // 8: the motion chooser.
    button(motionPreviousButton, "motion.previous", refreshAfter);
    button(motionNextButton, "motion.next", refreshAfter);
    canvas.addAndMakeVisible(motionBox);
    motionBox.setComponentID("motion.browser");
    motionBox.setTitle("Motion category browser");
    fillMotionBox(motionBox);
    toggle(motionButton, pi::motionEnabled);

    // 9: motion target, cycle, depth and the VAR knobs.
    combo(motionTargetBox, pi::motionTarget, &settingsPanel);
    combo(cycleChoice, pi::motionBeats, &settingsPanel);
    toggle(autoMapButton, pi::motionAutoMap);
    settingsPanel.addAndMakeVisible(autoMapButton);
    slider(motionDepthSlider, pi::motionDepth, &settingsPanel);
    for (std::size_t i = 0; i < varSliders.size(); ++i)
        slider(varSliders[i], pi::varA + i, &settingsPanel);

    // 10: the randomiser.
    button(randomizeButton, "random.generate", refreshAfter);
    button(mutateButton, "random.mutate", refreshAfter);
    combo(randomModeBox, pi::randomMode, nullptr);
    setComboItemText(randomModeBox, 2, "Balanced");
    randomModeBox.setTitle("Randomize character: Groove, Balanced or Wild");
    randomModeBox.setTooltip("Choose a character and generate immediately. RANDOMIZE generates again in that "
                             "character; MUTATE makes a smaller change on the current algorithm. Balanced is the saved "
                             "Hybrid random mode, separate from the Clocked Repeat hybrid algorithm.");
    button(undoButton, "random.undo", refreshAfter);
    button(redoButton, "random.redo", refreshAfter);
    toggle(lockAlgorithmButton, pi::randomLockAlgorithm);
    toggle(lockMotionButton, pi::randomLockMotion);
    canvas.addAndMakeVisible(seedLabel);
    seedLabel.setComponentID("random.seed");
    seedLabel.setTitle("Deterministic 64-bit seed");
    seedLabel.setFont(vorlen::ui::interfaceFont(15.0f));
    seedLabel.setEditable(false, true, false);
    seedLabel.setTooltip("Double click to enter an exact decimal seed. LOCK SEED protects reseeding; deterministic "
                         "events still advance.");
    toggle(evolveButton, pi::randomEvolve);
    toggle(lockRateButton, pi::randomLockRate);
    toggle(lockFamilyButton, pi::randomLockFamily);
    toggle(lockSeedButton, pi::randomLockSeed);
    combo(randomIntervalBox, pi::randomInterval, nullptr);
    combo(randomDwellBox, pi::randomDwell, nullptr);
    slider(randomChanceSlider, pi::randomChance, nullptr);
    slider(randomVarianceSlider, pi::randomVariance, nullptr);
    slider(randomSurpriseSlider, pi::randomSurprise, nullptr);

    // 11: the performance field.
    toggle(fieldButton, pi::fieldEnabled);
    settingsPanel.addAndMakeVisible(fieldButton);
    button(newFieldButton, "field.new", refreshAfter);
    button(variateFieldButton, "field.variate", refreshAfter);
    settingsPanel.addAndMakeVisible(newFieldButton);
    settingsPanel.addAndMakeVisible(variateFieldButton);
    settingsPanel.addAndMakeVisible(fieldStatusLabel);
    fieldStatusLabel.setComponentID("field.status");

    setupPerformance();
    installSessionActions();
    installOverlayActions();
    // Controls made before they joined the editor kept what the default look gave them (text boxes, fonts).
    sendLookAndFeelChange();

    setResizable(true, true);
    setResizeLimits(960, 540, 2560, 1440);
    setSize(designWidth, designHeight);

    startTimerHz(30);
    setFixedTooltips();
    refresh();

    reminder.attachTo(*this);
}

Editor::~Editor()
{
    stopTimer();
    // The chooser goes first; then a load still running is waited for, so that no worker outlives the editor.
    referencePicker.reset();
    if (referenceWorker.joinable())
        referenceWorker.join();
    messageBox.close();
    advancedViewport.setViewedComponent(nullptr, false);

    // From here on no parameter change reaches a control.
    sliderAttachments.clear(true);
    parameterAttachments.clear(true);

    setLookAndFeel(nullptr);
}

void Editor::resized()
{
    const float s = std::min(static_cast<float>(getHeight()) / static_cast<float>(designHeight),
                             static_cast<float>(getWidth()) / static_cast<float>(designWidth));
    canvas.setBounds(0, 0, designWidth, designHeight);
    canvas.setTransform(juce::AffineTransform::scale(s));
}

float Editor::parameterValue(std::size_t n) const
{
    return processor.getHostParameter(n).getValue();
}

juce::RangedAudioParameter& Editor::parameter(std::size_t n) const
{
    return processor.getHostParameter(n);
}

void Editor::Canvas::paint(juce::Graphics& g)
{
    background.paint(g, getWidth(), getHeight(), [this](juce::Graphics& layer) { editor.paintHeaderPanels(layer); });
    editor.paintStatusLine(g);
}
} // namespace vorlen::v5
