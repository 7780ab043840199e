#include "V5/BufferEngine.h"

#include "V5/Numeric.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{

namespace
{
constexpr double minimumRatio = 1.92;
constexpr double maximumRatio = 222.0;
constexpr double ratioSpan = 115.625;  // maximumRatio / minimumRatio, exact in binary

constexpr double minimumBufferMs = 1.0;
constexpr double maximumBufferMs = 999.0;

constexpr double defaultRatio = 8.0;
constexpr double defaultBufferMs = 250.0;
} // namespace

double BufferEngine::divideFromNormalised(double x) noexcept
{
    return minimumRatio * std::pow(ratioSpan, clampUnit(x, 0.0));
}

double BufferEngine::normalisedFromDivide(double ratio) noexcept
{
    if (! std::isfinite(ratio))
        ratio = defaultRatio;

    ratio = std::clamp(ratio, minimumRatio, maximumRatio);
    return clampUnit(std::log(ratio / minimumRatio) / std::log(ratioSpan), 0.0);
}

double BufferEngine::bufferMsFromNormalised(double x) noexcept
{
    return std::pow(maximumBufferMs, clampUnit(x, 0.0));
}

double BufferEngine::normalisedFromBufferMs(double ms) noexcept
{
    if (! std::isfinite(ms))
        ms = defaultBufferMs;

    ms = std::clamp(ms, minimumBufferMs, maximumBufferMs);
    return clampUnit(std::log(ms) / std::log(maximumBufferMs), 0.0);
}

} // namespace vorlen::v5
