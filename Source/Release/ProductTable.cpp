/*
 * Finds a product's row by exact, case-sensitive name and returns a copy.
 */
#include "Release/ProductTable.h"

namespace pelmorquist::release
{
ProductRow findProduct(std::string_view name) noexcept
{
    for (const auto& row : productTable)
        if (row.name == name)
            return row;
    return {};
}
} // namespace pelmorquist::release
