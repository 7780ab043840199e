#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vorlen::v5
{

// One authored motion shape: breakpoints evenly spaced over one cycle (point 0 at phase 0, the last at phase 1).
struct MotionShape
{
    std::string_view identifier; // persisted with the sound's identity
    std::string_view displayName;
    std::int32_t category;      // 0 basic, 1 rhythm, 2 filter, 3 build, 4 texture, 5 chaos, 6 performance, 7 sequence
    std::int32_t interpolation; // 0 linear, 1 smooth (smoothstep), 2 step
    double cycleBeats;          // the shape's own cycle, used with MOTION PRESET DEFAULTS
    std::int32_t defaultTarget; // 0 Auto, 1 Repeat Period, 2 Grain Density, 3 Read Speed, 4 Lowpass, 5 Highpass, 6
                                // Bandpass, 7 Wet Gate
    std::int32_t version;
    std::int32_t pointCount;      // 2 to 33
    std::array<float, 33> points; // values in 0..1; unused points are 0

    // Exact value at phase 0..1 (clamped); 0 for a non-finite phase or fewer than two points.
    float evaluate(double phase) const noexcept;
};

inline constexpr std::size_t motionShapeCount = 65;

// Constant-initialised, so other translation units may read it during their own static initialisation.
extern const std::array<MotionShape, motionShapeCount> motionShapes;

// Rendered on the message thread (engine prepare), which allocates the block once;
// the audio thread only reads it through sampleMotionShape and never allocates or renders.
class MotionTables
{
public:
    static constexpr std::size_t pointsPerShape = 1025;

    // Value of shape s at phase i / 1024 goes to index s * pointsPerShape + i.
    void render();

    bool isRendered() const noexcept { return values != nullptr; }
    const float* data() const noexcept { return values.get(); }

private:
    std::unique_ptr<float[]> values;
};

// Per-sample motion value: phase wraps to one cycle; step shapes (and missing tables) use the exact evaluate
// so their edges stay sharp, all others interpolate linearly in the rendered table. Invalid shape or phase gives 0.
float sampleMotionShape(const MotionTables* tables, std::int32_t shape, double phase) noexcept;
// The same for a phase already wrapped to 0 <= phase < 1, which the wrap would leave as it is: a cycle phase.
float sampleMotionShapeInCycle(const MotionTables* tables, std::int32_t shape, double phase) noexcept;

// One shape's reading, its checks made once for a run of cycle phases: at gives sampleMotionShapeInCycle's value.
// Inline: the engine reads a shape at every sample of a run.
struct ShapeLookup
{
    const MotionShape* entry = nullptr; // null for a shape the table does not hold: every value is 0
    const float* row = nullptr;         // the rendered row of an interpolated shape; null where evaluate reads it

    [[nodiscard]] float at(double phase) const noexcept
    {
        if (row == nullptr)
            return entry != nullptr ? entry->evaluate(phase) : 0.0f;
        constexpr std::size_t intervals = MotionTables::pointsPerShape - 1;
        const double x = static_cast<double>(intervals) * phase;
        const std::size_t i = std::min(static_cast<std::size_t>(x), intervals - 1);
        const double a = row[i];
        const double b = row[i + 1];
        return static_cast<float>(a + (b - a) * (x - static_cast<double>(i)));
    }
};
[[nodiscard]] ShapeLookup shapeLookup(const MotionTables* tables, std::int32_t shape) noexcept;
// The shape's at for each of a run of cycle phases, four at once where the processor allows.
void sampleShapeRun(const ShapeLookup& shape, const double* phases, float* values, std::size_t count) noexcept;

} // namespace vorlen::v5
