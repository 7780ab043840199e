#pragma once

#include <cstdint>

namespace vorlen::v5
{
// JUCE's VST3 wrapper reads the component state that a host hands it into a heap block of its own and passes the
// processor the start of that block, with a size it works out from the trailer it appends to every saved state. It
// takes that trailer's length from the project without a check (the subtraction wraps), so a crafted project makes
// the size larger than the block.

// True when `size` bytes from `block` lie inside the heap block that starts there. `block` must be a pointer that
// malloc, calloc or realloc returned and that is still allocated: for any other the answer means nothing, and asking
// may crash.
[[nodiscard]] bool fitsHeapBlock(const void* block, std::int64_t size) noexcept;
} // namespace vorlen::v5
