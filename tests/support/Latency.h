#pragma once

namespace vorlen::test
{
// The plug-in's fixed latency in samples: what the host is told, and how late the aligned dry signal and every
// slot arrive. Spelled out here for the tests that drive the bundle; the unit tests check it against the engine's
// own `fixedLatencySamples` (EngineRig.h).
inline constexpr int latencySamples = 512;
} // namespace vorlen::test
