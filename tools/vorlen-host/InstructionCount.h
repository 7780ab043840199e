#pragma once

#include "Arguments.h"

#include <juce_core/juce_core.h>

namespace vorlen::v5::host
{
// Counts, under callgrind, the instructions of the process calls that start inside a window of the render: the
// host's VST3 wrapper and the plug-in, nothing of the render loop around them. Run the host as
//     valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no build/bin/vorlen-host render ... --count 1:3
// so that start-up and warm-up run uninstrumented. With --count-each-call every counted call is dumped as a part of
// its own, described by the sample it starts at, so that the heaviest one can be found. Without --count it does
// nothing.
class InstructionCounter
{
public:
    InstructionCounter(const RenderOptions& options, double sampleRate);

    // Around one process call that starts at render sample `start`.
    void beforeCall(juce::int64 start);
    void afterCall();

private:
    bool active = false;
    bool eachCall = false;
    juce::int64 fromSample = 0;
    juce::int64 toSample = 0;
    bool instrumenting = false;
    bool counting = false;
    juce::int64 callStart = 0;
};
} // namespace vorlen::v5::host
