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

    header.presetPreviousButton.onClick = after([this] { processor.session().stepFactoryPreset(-1); });
    header.presetNextButton.onClick = after([this] { processor.session().stepFactoryPreset(1); });
    fixSelectionsButton.onClick = after([this] { processor.session().fixSelections(); });
    advancedPage.resetAlgorithmButton.onClick = after([this] { processor.session().resetAlgorithmAndMotion(); });
    advancedPage.algorithmFamilyBox.onChange = [this] { refresh(); };

    advancedPage.motionFilterBox.onChange = [this]
    {
        if (const int id = advancedPage.motionFilterBox.getSelectedId(); isVersionItem(id))
        {
            processor.session().setMotionFilterVersion(static_cast<std::uint32_t>(id));
            refresh();
        }
    };
    advancedPage.handoverBox.onChange = [this]
    {
        if (const int id = advancedPage.handoverBox.getSelectedId(); isVersionItem(id))
        {
            processor.session().setHandoverVersion(static_cast<std::uint32_t>(id));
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

    algorithmPanel.installActions();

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
