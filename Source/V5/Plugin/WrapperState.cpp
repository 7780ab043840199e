#include "V5/Plugin/WrapperState.h"

#include <malloc.h>

namespace vorlen::v5
{
bool fitsHeapBlock(const void* block, std::int64_t size) noexcept
{
    // The usable size is at least what was asked for, and all of it is readable.
    return block != nullptr && size >= 0
           && static_cast<std::uint64_t>(size) <= malloc_usable_size(const_cast<void*>(block));
}
} // namespace vorlen::v5
