#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorlen::v5::host
{
// A state file holds the plug-in's raw component state: exactly the bytes its IComponent::getState wrote,
// as a DAW stores them in a project. The plug-in checks its own chunk; the host only refuses a missing,
// empty or oversized file, with one line.
juce::MemoryBlock readStateFile(const juce::String& path);

// Written whole or not at all.
void writeStateFile(const juce::String& path, const juce::MemoryBlock& chunk);

// The instance's component state as IComponent::getState writes it; empty when the plug-in reports none.
juce::MemoryBlock componentState(juce::AudioPluginInstance& instance);

// Hands `chunk` to IComponent::setState and then to IEditController::setComponentState, as a DAW restores
// a project. The hosted wrapper reports no result: whether the plug-in took the chunk shows only in the
// state it reports afterwards.
void restoreComponentState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& chunk);
} // namespace vorlen::v5::host
