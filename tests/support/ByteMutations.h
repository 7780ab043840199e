#pragma once

#include "WavBuilder.h"

#include <algorithm>
#include <cstddef>
#include <vector>

// Edits of a file's bytes that the reference mutation tests share. Each draws its places and sizes from `below`,
// which returns a number below the one it is given (0 for 0).
namespace vorlen::test
{
// Up to 300 bytes taken out from a place in the file.
template <typename Below>
void eraseStretch(Bytes& bytes, Below&& below)
{
    const auto at = below(bytes.size() + 1);
    const auto count = std::min(1 + below(300), bytes.size() - std::min(at, bytes.size()));
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
}

// A stretch of up to 1200 bytes of this file or of one of `others` put in at a place in the file: headers or frames
// repeated, or of another format.
template <typename Below>
void insertStretch(Bytes& bytes, const std::vector<Bytes>& others, Below&& below)
{
    const auto& from = below(2) == 0 ? bytes : others[below(others.size())];
    const auto start = below(from.size());
    const auto count = std::min(1 + below(1200), from.size() - start);
    const Bytes stretch(from.begin() + static_cast<std::ptrdiff_t>(start),
                        from.begin() + static_cast<std::ptrdiff_t>(start + count));
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size() + 1)), stretch.begin(), stretch.end());
}
} // namespace vorlen::test
