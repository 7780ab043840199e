#pragma once

#include <array>
#include <string_view>

namespace pelmorquist::release
{
// One of the maker's products: its name, the one-line description the about panel shows and the key of its
// pages on the maker's site ("/manuals/<key>/").
struct ProductRow
{
    std::string_view name;
    std::string_view description;
    std::string_view linkKey;
};

inline constexpr std::array<ProductRow, 1> productTable { {
    { "Vorlen", "Sound-design effect: buffers, repeats, grains, spectra and sample imprints.", "vorlen" },
} };

// The row named `name`; a row of empty texts when the table has none.
ProductRow findProduct(std::string_view name) noexcept;
} // namespace pelmorquist::release
