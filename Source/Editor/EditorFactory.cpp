#include "Editor/Editor.h"

#include "V5/Plugin/Processor.h"

namespace vorlen::v5
{
// Defined beside the editor, so that the processor's layer never includes the editor's.
juce::AudioProcessorEditor* Processor::createEditor()
{
    return new Editor(*this);
}
} // namespace vorlen::v5
