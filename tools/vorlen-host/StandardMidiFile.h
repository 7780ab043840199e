#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace vorlen::v5::host
{
struct TimedMidiMessage
{
    double seconds = 0.0; // from the start of the file
    juce::MidiMessage message;
};

// Reads a standard MIDI file (types 0 to 2, ticks per quarter note or SMPTE frames) with our own parser, so
// that no length, division or event byte from the file reaches JUCE unchecked. Returns the events a VST3 host
// can pass on safely, in time order: channel-voice messages whose data bytes are all below 0x80, MTC quarter
// frames, and system-exclusive messages framed by F0 ... F7. Anything else (meta events, escapes, SysEx
// fragments, events with a status byte where a data byte belongs) is dropped. Times follow the file's tempo
// map with the same arithmetic as JUCE's MidiFile, and events at one time keep JUCE's order, so a valid file
// renders as before. Fails with one line for a missing, oversized or malformed file.
std::vector<TimedMidiMessage> readStandardMidiFile(const juce::String& path);
} // namespace vorlen::v5::host
