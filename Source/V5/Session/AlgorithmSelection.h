#pragma once

#include "V5/Parameters/SlotTable.h" // isMotionTargetSupported, shared with the engine

#include <cstdint>

namespace vorlen::v5
{
struct SelectableAlgorithm
{
    std::uint32_t code = 0;
    bool found = false;
};

// The next algorithm from `current` in `direction` that is offered: not retained, at most `maxLatency` samples, a
// reference only when one is available, and of `family` unless it is negative.
[[nodiscard]] SelectableAlgorithm nextSelectableAlgorithm(std::uint32_t current, int direction, int maxLatency,
                                                          int family, bool referenceAvailable) noexcept;
} // namespace vorlen::v5
