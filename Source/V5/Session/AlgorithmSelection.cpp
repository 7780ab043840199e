/*
 * Steps through the algorithm codes in a circle from the current one and returns the first that
 * `isOffered` accepts. `candidate` sets the order. The last step comes back to the current code,
 * so that one is found again if no other qualifies.
 */
#include "V5/Session/AlgorithmSelection.h"

#include "V5/Parameters/SlotTable.h"

namespace vorlen::v5
{
namespace
{
constexpr auto codeCount = static_cast<std::uint32_t>(algorithmCount);

bool isOffered(std::uint32_t code, int maxLatency, int family, bool referenceAvailable) noexcept
{
    const auto& row = algorithmTable[code];
    return ! row.retained && fitsLatency(code, maxLatency) && (referenceAvailable || ! row.needsReference)
           && (family < 0 || static_cast<int>(familyOf(code)) == family);
}

// The i-th code (1 to 16) from current; a missing current code starts from the end the direction leads away from.
std::uint32_t candidate(std::uint32_t current, bool forward, std::uint32_t i) noexcept
{
    if (current >= codeCount)
        return forward ? i - 1 : codeCount - i;

    // Adding `codeCount` before subtracting keeps the unsigned value from wrapping: with 16 codes,
    // one step back from 0 gives (0 + 16 - 1) % 16 = 15.
    return forward ? (current + i) % codeCount : (current + codeCount - i) % codeCount;
}
} // namespace

SelectableAlgorithm nextSelectableAlgorithm(std::uint32_t current, int direction, int maxLatency, int family,
                                            bool referenceAvailable) noexcept
{
    const bool forward = direction > 0;
    for (std::uint32_t i = 1; i <= codeCount; ++i)
    {
        const std::uint32_t code = candidate(current, forward, i);
        if (isOffered(code, maxLatency, family, referenceAvailable))
            return { code, true };
    }

    // `found` is false and `code` is 0, itself a valid code, so callers must test `found`.
    return {};
}
} // namespace vorlen::v5
