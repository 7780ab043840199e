#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace vorlen::v5
{
// A three-slot exchange of one fixed-size record between exactly one writer thread and one reader thread.
// Neither side ever waits or allocates: the writer fills the slot it owns and swaps it into the middle,
// the reader swaps the middle slot out when it is fresh. Records are copied whole.
template <typename Record>
class TripleBuffer
{
public:
    TripleBuffer() = default;

    explicit TripleBuffer(const Record& initial) { slots.fill(initial); }

    // Writer thread only.
    void write(const Record& record) noexcept
    {
        slots[writerIndex] = record;
        publishWriterSlot();
    }

    // Writer thread only: fill the writer's slot in place, then hand it over with publishWriterSlot.
    Record& writerSlot() noexcept { return slots[writerIndex]; }

    void publishWriterSlot() noexcept { writerIndex = shared.exchange(writerIndex | freshBit) & indexMask; }

    // Reader thread only: takes the newest record when one arrived since the last read, and returns
    // the reader's slot (which keeps the last record taken when nothing new arrived).
    const Record& read() noexcept
    {
        takeFresh();
        return slots[readerIndex];
    }

    // Reader thread only: true when a fresh record was taken.
    bool takeFresh() noexcept
    {
        if ((shared.load() & freshBit) == 0)
            return false;

        readerIndex = shared.exchange(readerIndex) & indexMask;
        return true;
    }

    const Record& current() const noexcept { return slots[readerIndex]; }

private:
    static constexpr std::uint32_t indexMask = 3;
    static constexpr std::uint32_t freshBit = 4;

    std::array<Record, 3> slots {};
    std::uint32_t readerIndex = 0;
    std::uint32_t writerIndex = 2;
    std::atomic<std::uint32_t> shared { 1 };
};
} // namespace vorlen::v5
