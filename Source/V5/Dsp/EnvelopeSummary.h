#pragma once

namespace vorlen::v5
{
// What the input envelope follower tells the randomiser: the level and a transient measure of the input.
struct EnvelopeSummary
{
    double level = 0.0;     // 0..1
    double transient = 0.0; // 0..1
    bool ready = false;     // enough input was seen for the transient measure to mean something
};
} // namespace vorlen::v5
