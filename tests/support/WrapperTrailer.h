#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The trailer that JUCE's VST3 wrapper appends to the processor's chunk in every component state it saves, and the size
// it works out from a state on restore, for tests that hand the plug-in states as a project would.
namespace vorlen::test
{
inline constexpr std::string_view wrapperMagic = "JUCEPrivateData";

// The chunk, eight zero bytes, the private data, the size field (8 bytes, little-endian: the private data's length
// unless given) and the magic.
inline std::vector<std::uint8_t> withWrapperTrailer(std::vector<std::uint8_t> chunk,
                                                    const std::vector<std::uint8_t>& privateData = {},
                                                    std::optional<std::uint64_t> sizeField = {})
{
    chunk.insert(chunk.end(), 8, 0);
    chunk.insert(chunk.end(), privateData.begin(), privateData.end());
    const std::uint64_t size = sizeField.value_or(privateData.size());
    for (int b = 0; b < 8; ++b)
        chunk.push_back(static_cast<std::uint8_t>(size >> (8 * b)));
    chunk.insert(chunk.end(), wrapperMagic.begin(), wrapperMagic.end());
    return chunk;
}

// The size that the wrapper of JUCE 7.0.5 hands the processor for a component state of `size` bytes: the state's size
// less the trailer whose size field the state's end holds, in unsigned 64-bit arithmetic without a check, passed on
// as an int. Nothing when it does not call the processor.
inline std::optional<int> wrapperHandedSize(const std::uint8_t* state, std::size_t size)
{
    auto handed = static_cast<std::uint64_t>(size);
    if (size >= wrapperMagic.size() + 8
        && std::string_view(reinterpret_cast<const char*>(state) + size - wrapperMagic.size(), wrapperMagic.size())
               == wrapperMagic)
    {
        std::uint64_t privateSize = 0;
        const auto* field = state + size - wrapperMagic.size() - 8;
        for (int b = 0; b < 8; ++b)
            privateSize |= std::uint64_t { field[b] } << (8 * b);
        handed -= privateSize + wrapperMagic.size() + 8 + 8;
    }
    if (handed == 0)
        return std::nullopt;
    return static_cast<int>(handed);
}
} // namespace vorlen::test
