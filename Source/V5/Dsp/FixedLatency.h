#pragma once

#include <cstdint>

namespace vorlen::v5
{
// The plug-in's one latency in samples, the same for every algorithm and the one the host is told: the length of
// the alignment delay that lines every slot up, and the STFT delay of the slots that carry it themselves.
inline constexpr std::uint32_t fixedLatencySamples = 512;
} // namespace vorlen::v5
