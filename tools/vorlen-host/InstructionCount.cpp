#include "InstructionCount.h"

#include <cmath>
#include <cstdio>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define VORLEN_HOST_CALLGRIND 1
#else
#define VORLEN_HOST_CALLGRIND 0
#endif

namespace vorlen::v5::host
{
InstructionCounter::InstructionCounter(const RenderOptions& options, double sampleRate)
{
    if (! options.count)
        return;

#if VORLEN_HOST_CALLGRIND
    // Outside valgrind the client requests do nothing, and a count that silently reads nothing would mislead.
    if (RUNNING_ON_VALGRIND == 0)
        fail("--count counts under valgrind --tool=callgrind only");
#else
    fail("--count needs a host built with valgrind's headers");
#endif

    active = true;
    eachCall = options.countEachCall;
    fromSample = std::llround(options.count->fromSeconds * sampleRate);
    toSample = std::llround(options.count->toSeconds * sampleRate);
}

void InstructionCounter::beforeCall(juce::int64 start)
{
    counting = active && start >= fromSample && start < toSample;
    if (! counting)
    {
        // Past the window the rest of the render runs uninstrumented, as quickly as before it.
        if (instrumenting && start >= toSample)
        {
#if VORLEN_HOST_CALLGRIND
            CALLGRIND_STOP_INSTRUMENTATION;
#endif
            instrumenting = false;
        }
        return;
    }

    callStart = start;
#if VORLEN_HOST_CALLGRIND
    if (! instrumenting)
    {
        CALLGRIND_START_INSTRUMENTATION;
        instrumenting = true;
    }
    CALLGRIND_TOGGLE_COLLECT;
#endif
}

void InstructionCounter::afterCall()
{
    if (! counting)
        return;

#if VORLEN_HOST_CALLGRIND
    CALLGRIND_TOGGLE_COLLECT;
    if (eachCall)
    {
        // The part's description names the call, so that the heaviest one can be rendered again on its own.
        char description[32];
        std::snprintf(description, sizeof description, "call at %lld", static_cast<long long>(callStart));
        CALLGRIND_DUMP_STATS_AT(description);
    }
#endif
    counting = false;
}
} // namespace vorlen::v5::host
