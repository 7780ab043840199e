#pragma once

#include <cstdint>

namespace vorlen::v5
{
// One PCG32 stream (XSH-RR 64/32). Plain data, embedded wherever a reproducible random sequence is kept.
struct Pcg32
{
    static constexpr std::uint64_t multiplier = 6364136223846793005ull;

    std::uint64_t state = 0;
    std::uint64_t increment = 1;

    // The standard seeding: initial state s on the stream of sequence value q.
    [[nodiscard]] static constexpr Pcg32 seeded(std::uint64_t initialState, std::uint64_t sequence) noexcept
    {
        Pcg32 stream { 0, (sequence << 1) | 1u };
        stream.next();
        stream.state += initialState;
        stream.next();
        return stream;
    }

    // The next output, computed from the state before the step.
    constexpr std::uint32_t next() noexcept
    {
        const std::uint64_t old = state;
        state = old * multiplier + increment;
        const auto shifted = static_cast<std::uint32_t>(((old >> 18) ^ old) >> 27);
        const auto rotation = static_cast<std::uint32_t>(old >> 59);
        return (shifted >> rotation) | (shifted << ((32u - rotation) & 31u));
    }

    bool operator==(const Pcg32&) const noexcept = default;
};
} // namespace vorlen::v5
