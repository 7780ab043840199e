#include "Editor/Editor.h"

#include "Editor/EditorTexts.h"
#include "Editor/SlotFaces.h"
#include "UI/Fonts.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Plugin/Processor.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
namespace pi = parameterIndex;

Editor::Editor(Processor& owner) : juce::AudioProcessorEditor(owner), processor(owner), pad(owner)
{
    setLookAndFeel(&bufferLook);
    addAndMakeVisible(canvas);
    canvas.addAndMakeVisible(pad);

    // 1: the advanced page's controls, on the canvas or in the settings panel until the layout places them.
    advancedPage.build();

    // 2: the transition buttons.
    static constexpr std::array<const char*, 3> transitionNames { "HARD", "SOFT", "LATCH" };
    for (int i = 0; i < 3; ++i)
    {
        auto& b = transitionButtons[static_cast<std::size_t>(i)];
        b.setButtonText(transitionNames[static_cast<std::size_t>(i)]);
        b.setName(transitionNames[static_cast<std::size_t>(i)]);
        button(b, "transition." + juce::String(i), [this, i] { transitionClicked(i); });
    }

    // 3: BUFFER SYNC and its beats; the macro strip.
    toggle(bufferSyncButton, pi::bufferSync);
    combo(bufferBeatsBox, pi::bufferBeats, nullptr);
    macroStrip.build();

    // 4: the header: the factory chooser, compare, help and settings.
    header.build();

    // 5: the scene and trace strip.
    sceneStrip.build();

    // 6: the settings panel holds controls until the layout places them.
    canvas.addChildComponent(settingsPanel);
    settingsPanel.setComponentID("settings.panel");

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

    // 8, 9: the motion panel; the VAR knobs.
    motionPanel.build();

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

    // 11: the pad panel's mode button.
    padPanel.build();

    setupPerformance();
    installSessionActions();
    installOverlayActions();
    // Controls made before they joined the editor kept what the default look gave them (text boxes, fonts).
    sendLookAndFeelChange();

    setResizable(true, true);
    setResizeLimits(960, 540, 2560, 1440);
    setSize(designWidth, designHeight);

    startTimerHz(30);
    advancedPage.setFixedTooltips();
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
    advancedPage.viewport.setViewedComponent(nullptr, false);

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
