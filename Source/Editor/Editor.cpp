#include "Editor/Editor.h"

#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Plugin/Processor.h"

#include <algorithm>

namespace vorlen::v5
{
namespace pi = parameterIndex;

Editor::Editor(Processor& owner) : juce::AudioProcessorEditor(owner), processor(owner), pad(owner)
{
    setLookAndFeel(&bufferLook);
    addAndMakeVisible(canvas);
    canvas.addAndMakeVisible(pad);

    // The panels' controls join the canvas or the settings panel, which holds them until the layout places them.
    advancedPage.build();
    macroStrip.build();
    header.build();
    sceneStrip.build();
    canvas.addChildComponent(settingsPanel);
    settingsPanel.setComponentID("settings.panel");
    algorithmPanel.build();
    motionPanel.build();
    randomiserRow.build();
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
