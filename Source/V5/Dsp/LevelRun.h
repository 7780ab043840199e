#pragma once

#include <cstdint>

namespace vorlen::v5
{
// The sums of squares and the largest finite magnitudes of a pass over stereo frames, lanes input L, input R,
// output L, output R, as a level meter takes them over from a pass that follows the frames for it.
struct LevelRun
{
    double sums[4];
    float peaks[4];
};

// What such a pass needs of a level meter: a run with the sums of its window so far, how many frames the window
// still takes, and the run back with the frames it covered, at the end of the window at the latest.
class LevelRuns
{
public:
    virtual ~LevelRuns() = default;
    [[nodiscard]] virtual LevelRun beginRun() const noexcept = 0;
    [[nodiscard]] virtual std::uint32_t framesLeftInWindow() const noexcept = 0;
    virtual void finishRun(const LevelRun& run, std::uint32_t count) noexcept = 0;
};
} // namespace vorlen::v5
