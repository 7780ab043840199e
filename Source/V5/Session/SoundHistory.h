#pragma once

#include "V5/Session/SoundRecord.h"

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// The 32-step undo history: a ring of sounds with a cursor on the entry that stands for the current sound. Message
// thread only, under the session mutex; about 2 MB, always on the heap.
struct SoundHistory
{
    static constexpr std::uint32_t capacity = 32;

    std::array<SoundRecord, capacity> entries {};
    std::uint32_t head = 0;
    std::uint32_t count = 0;
    std::uint32_t cursor = 0;

    // Cuts the redo entries, drops the oldest when full, appends and moves the cursor onto the new entry.
    void push(const SoundRecord& sound) noexcept;
    void clear() noexcept { head = count = cursor = 0; }

    [[nodiscard]] SoundRecord& cursorEntry() noexcept { return entries[(head + cursor) % capacity]; }
    [[nodiscard]] const SoundRecord& cursorEntry() const noexcept { return entries[(head + cursor) % capacity]; }
    // Entry k counted from the oldest.
    [[nodiscard]] const SoundRecord& at(std::uint32_t k) const noexcept { return entries[(head + k) % capacity]; }
};

} // namespace vorlen::v5
