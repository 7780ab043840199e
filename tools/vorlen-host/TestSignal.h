#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vorlen::v5::host
{
// The built-in input for `render` without --in: a deterministic two-bar drum-and-tone loop
// (kick, snare, hats and a bass line at 120 BPM), four seconds long.
juce::AudioBuffer<float> makeTestSignal(double sampleRate, int numChannels);
} // namespace vorlen::v5::host
