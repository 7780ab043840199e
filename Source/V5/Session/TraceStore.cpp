#include "V5/Session/TraceStore.h"

#include <algorithm>
#include <cstddef>

namespace vorlen::v5
{
bool TraceStore::sameTrace(const TraceStore& other) const noexcept
{
    if (count != other.count || space != other.space || lengthBeats != other.lengthBeats)
        return false;

    const auto used = static_cast<std::ptrdiff_t>(std::min(count, capacity));
    return std::equal(points.begin(), points.begin() + used, other.points.begin());
}
} // namespace vorlen::v5
