// What the performance, policy and overlay controls do, and the texts the knobs and value labels show and accept.
#include "Editor/Editor.h"

#include "Editor/ValueText.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Plugin/Processor.h"

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
// The engine versions the two policy choosers select: 1 the original, 2 the recommended one.
bool isVersionItem(int itemId) noexcept
{
    return itemId == 1 || itemId == 2;
}
} // namespace

void Editor::writeParameter(std::size_t n, float normalised)
{
    auto& p = parameter(n);
    p.beginChangeGesture();
    p.setValueNotifyingHost(normalised);
    p.endChangeGesture();
}

void Editor::installControlActions()
{
    const auto after = [this](auto operation)
    {
        return [this, operation]
        {
            operation();
            refresh();
        };
    };

    header.presetPreviousButton.onClick = after([this] { processor.stepFactoryPreset(-1); });
    header.presetNextButton.onClick = after([this] { processor.stepFactoryPreset(1); });
    fixSelectionsButton.onClick = after([this] { processor.fixSelections(); });
    advancedPage.resetAlgorithmButton.onClick = after([this] { processor.resetAlgorithmAndMotion(); });
    // The family filter: ALL FAMILIES (item 1) is any family, the others the registry families 0 to 5.
    algorithmPreviousButton.onClick =
        after([this] { processor.stepAlgorithm(-1, advancedPage.algorithmFamilyBox.getSelectedId() - 2); });
    algorithmNextButton.onClick =
        after([this] { processor.stepAlgorithm(1, advancedPage.algorithmFamilyBox.getSelectedId() - 2); });
    advancedPage.algorithmFamilyBox.onChange = [this] { refresh(); };

    advancedPage.motionFilterBox.onChange = [this]
    {
        if (const int id = advancedPage.motionFilterBox.getSelectedId(); isVersionItem(id))
        {
            processor.setMotionFilterVersion(static_cast<std::uint32_t>(id));
            refresh();
        }
    };
    advancedPage.handoverBox.onChange = [this]
    {
        if (const int id = advancedPage.handoverBox.getSelectedId(); isVersionItem(id))
        {
            processor.setHandoverVersion(static_cast<std::uint32_t>(id));
            refresh();
        }
    };
    // EVOLVE weighs families by SURPRISE against a 0.35 threshold; the two choices stand on either side of it.
    advancedPage.evolveFamilyBox.onChange = [this]
    {
        if (const int id = advancedPage.evolveFamilyBox.getSelectedId(); isVersionItem(id))
        {
            writeParameter(pi::randomSurprise, id == 1 ? 0.25f : 0.5f);
            refresh();
        }
    };

    header.settingsButton.onClick = [this] { toggleAdvancedPage(); };
    advancedPage.settingsCloseButton.onClick = [this] { closeAdvancedPage(); };
    header.helpButton.onClick = [this] { toggleHelpPanel(); };

    // The knobs show and take their values in the units of what they control.
    divideSlider.textFromValueFunction = [](double value) { return divideValueText(value); };
    bufferSlider.textFromValueFunction = [this](double value)
    {
        return bufferValueText(value, parameterValue(pi::bufferSync) >= 0.5f, parameterValue(pi::bufferBeats),
                               bufferStatus.tempo, parameterValue(pi::tempo));
    };
    for (int k = 0; k < 4; ++k)
    {
        auto& knob = varSliders[static_cast<std::size_t>(k)];
        const auto n = pi::varA + static_cast<std::size_t>(k);
        knob.textFromValueFunction = [this, k](double value)
        { return varValueText(choiceCode(parameterValue(pi::algorithm)), k, value); };
        // A text that does not parse leaves the knob where the parameter is.
        knob.valueFromTextFunction = [this, k, n](const juce::String& text)
        {
            const auto parsed = parseVarText(choiceCode(parameterValue(pi::algorithm)), k, text);
            return parsed.valid ? parsed.normalised : static_cast<double>(parameterValue(n));
        };
    }
    for (auto* knob : { &divideSlider, &bufferSlider, &varSliders[0], &varSliders[1], &varSliders[2], &varSliders[3] })
        knob->updateText();

    const auto& macros = MacroStrip::macroParameters;
    for (std::size_t i = 0; i < macroStrip.macroValueLabels.size(); ++i)
    {
        auto& label = macroStrip.macroValueLabels[i];
        const auto n = macros[i];
        // Text that is no percentage from 0 to 100 writes nothing; the refresh shows the value again.
        label.onTextChange = [this, &label, n]
        {
            if (const auto value = parseMacroPercent(label.getText()))
                writeParameter(n, *value);
            refresh();
        };
    }
}

} // namespace vorlen::v5
