#pragma once

#include <cstdint>

namespace vorlen::v5
{
// The ring rule shared by the undo history and the EVOLVE history: cuts the entries after the cursor, drops the
// oldest when the ring is full and moves the cursor onto a new last entry. Returns the ring index the caller writes
// the new entry to.
[[nodiscard]] constexpr std::uint32_t appendToRing(std::uint32_t& head, std::uint32_t& count, std::uint32_t& cursor,
                                                   std::uint32_t capacity) noexcept
{
    if (count > 0 && cursor + 1 < count)
        count = cursor + 1;

    if (count == capacity)
    {
        head = (head + 1) % capacity;
        count = capacity - 1;
    }

    const std::uint32_t slot = (head + count) % capacity;
    cursor = count;
    ++count;
    return slot;
}
} // namespace vorlen::v5
