// Steps of refreshControls: the advanced page's policy choices and FIX SELECTIONS.
#include "Editor/Editor.h"

#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Parameters/SlotTable.h"
#include "V5/Plugin/Processor.h"

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
// Every algorithm whose latency fits the fixed profile can run.
bool fitsProfile(int algorithm) noexcept
{
    return algorithm >= 0 && fitsLatency(static_cast<std::uint32_t>(algorithm), Processor::latencySamples);
}

// An engine version choice: item 1 the original, item 2 the recommended one, each marked while requested but not
// yet running.
void applyVersionChoice(juce::ComboBox& box, std::uint32_t requested, std::uint32_t active, const char* second)
{
    applyModelChoice(box, static_cast<int>(requested));
    const juce::String pending = " / PENDING";
    const juce::String original = "ORIGINAL / SAVED SOUND";
    setComboItemText(box, 1, requested == 1 && active != 1 ? original + pending : original);
    setComboItemText(box, 2, requested == 2 && active != 2 ? juce::String(second) + pending : juce::String(second));
}
} // namespace

void Editor::refreshPolicyChoices()
{
    applyModelChoice(advancedPage.evolveFamilyBox, parameterValue(pi::randomSurprise) < 0.35f ? 1 : 2);

    advancedPage.resetAlgorithmButton.setEnabled(fitsProfile(choiceCode(parameterValue(pi::algorithm))));

    const auto& status = sessionStatus;
    const std::array<std::uint32_t, 4> versions { status.handoverVersion, status.activeHandoverVersion,
                                                  status.motionFilterVersion, status.activeMotionFilterVersion };
    if (versions == shownVersions)
        return;
    shownVersions = versions;
    applyVersionChoice(advancedPage.handoverBox, status.handoverVersion, status.activeHandoverVersion,
                       "KEEP OUTGOING SOUND / RECOMMENDED");
    applyVersionChoice(advancedPage.motionFilterBox, status.motionFilterVersion, status.activeMotionFilterVersion,
                       "SMOOTH / RECOMMENDED");
}

bool Editor::refreshMotionTarget(int algorithm, int shape)
{
    const bool supported = motionPanel.refresh(algorithm, shape);
    const bool repair = ! fitsProfile(algorithm) || shape >= static_cast<int>(motionShapeCount) || ! supported;
    fixSelectionsButton.setVisible(repair);
    return repair;
}

} // namespace vorlen::v5
