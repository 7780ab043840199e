#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

namespace vorlen::v5
{

// Host threads, the message thread and the audio thread share one parameter value through this word.
// Everyone touches it only by atomic load, exchange and compare-and-swap; nothing here locks or waits.
//
// Layout: bits 0-31 the normalised value as a float; bits 32-62 the parameter's host write counter
// after the write that produced the word; bit 63 set when the plug-in itself wrote the value.
class ParameterWord
{
public:
    static constexpr std::uint64_t pluginMark = std::uint64_t { 1 } << 63;
    static constexpr std::uint32_t counterMask = 0x7fff'ffffu; // the change counter is 31 bits wide

    explicit ParameterWord(std::uint64_t initialWord = 0) noexcept : bits(initialWord) {}

    ParameterWord(const ParameterWord&) = delete;
    ParameterWord& operator=(const ParameterWord&) = delete;

    [[nodiscard]] static constexpr std::uint64_t compose(std::uint32_t counter, float value, bool pluginWrite) noexcept
    {
        return (static_cast<std::uint64_t>(counter & counterMask) << 32) | std::bit_cast<std::uint32_t>(value)
               | (pluginWrite ? pluginMark : 0);
    }

    [[nodiscard]] static constexpr float valueOf(std::uint64_t word) noexcept
    {
        return std::bit_cast<float>(static_cast<std::uint32_t>(word));
    }

    // Counter and plug-in mark together: a change of either is a new write.
    [[nodiscard]] static constexpr std::uint32_t upperHalf(std::uint64_t word) noexcept
    {
        return static_cast<std::uint32_t>(word >> 32);
    }

    [[nodiscard]] static constexpr std::uint32_t counterOf(std::uint64_t word) noexcept
    {
        return upperHalf(word) & counterMask;
    }

    [[nodiscard]] static constexpr bool isPluginWrite(std::uint64_t word) noexcept { return (word & pluginMark) != 0; }

    // The audio side's refresh: a plug-in write that the audio thread has not adopted yet is left
    // alone (its value arrives with the next session snapshot); anything else is taken as it is.
    [[nodiscard]] static constexpr std::uint64_t refreshed(std::uint64_t current, std::uint64_t lastAdopted) noexcept
    {
        if (isPluginWrite(current) && upperHalf(current) != upperHalf(lastAdopted))
            return lastAdopted;

        return current;
    }

    // Sequentially consistent throughout: the audio thread's parameter merge reads these words
    // between two loads of the state generation word and relies on them staying in that order.
    [[nodiscard]] std::uint64_t load() const noexcept { return bits.load(); }
    std::uint64_t exchange(std::uint64_t desired) noexcept { return bits.exchange(desired); }

    // Strong compare-and-swap: a spurious failure would turn the host's echo of a plug-in value into
    // a host write. On failure expected receives the current word.
    bool compareExchange(std::uint64_t& expected, std::uint64_t desired) noexcept
    {
        return bits.compare_exchange_strong(expected, desired);
    }

    // What the audio thread keeps after adopting a snapshot value; written tells that the word changed, which the
    // caller counts as a write.
    struct Adoption
    {
        std::uint64_t lastAdopted;
        float audioValue;
        bool written;
    };

    // Audio thread: takes a sanitised snapshot value over unless the word changed since the snapshot recorded it as
    // expectedWord. Lock-free and allocation-free.
    [[nodiscard]] Adoption adopt(std::uint64_t expectedWord, float value, std::uint64_t lastAdopted) noexcept
    {
        constexpr std::uint64_t counterBits = static_cast<std::uint64_t>(counterMask) << 32;
        constexpr std::uint64_t upperBits = ~std::uint64_t { 0xffff'ffffu };

        const auto valueBits = compose(0, value, false);

        // Same counter, mark removed: a host echo arriving later is then an ordinary host write.
        const auto desired = valueBits | (expectedWord & counterBits);
        auto current = expectedWord;

        if (compareExchange(current, desired))
            return { desired, value, true };

        // The plug-in wrote again after the snapshot: keep the snapshot value, the next snapshot brings the newer one.
        if (isPluginWrite(current) && upperHalf(current) != upperHalf(lastAdopted))
            return { (expectedWord & upperBits) | valueBits, value, false };

        // The host wrote after the snapshot (or the word is already adopted): the newer host value wins.
        return { current, valueOf(current), false };
    }

private:
    std::atomic<std::uint64_t> bits;

    static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the audio thread must never lock");
};

} // namespace vorlen::v5
