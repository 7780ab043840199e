#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorlen::test
{
// A host play head whose position the test sets between blocks; the plug-in reads it inside them.
struct FakePlayHead final : juce::AudioPlayHead
{
    PositionInfo info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }
};
} // namespace vorlen::test
