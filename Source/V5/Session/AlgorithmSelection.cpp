#include "V5/Session/AlgorithmSelection.h"

#include "V5/Parameters/AlgorithmRegistry.h"

namespace vorlen::v5
{
namespace
{
constexpr auto codeCount = static_cast<std::uint32_t>(algorithmCount);

bool isOffered(const AlgorithmInfo& entry, int maxLatency, int family, bool referenceAvailable) noexcept
{
    return ! entry.retained && entry.fixedLatency <= maxLatency && (referenceAvailable || ! entry.needsReference)
           && (family < 0 || static_cast<int>(entry.family) == family);
}

// The i-th code (1 to 16) from current; a missing current code starts from the end the direction leads away from.
std::uint32_t candidate(std::uint32_t current, bool forward, std::uint32_t i) noexcept
{
    if (current >= codeCount)
        return forward ? i - 1 : codeCount - i;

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
        if (isOffered(algorithmRegistry[code], maxLatency, family, referenceAvailable))
            return { code, true };
    }

    return {};
}
} // namespace vorlen::v5
