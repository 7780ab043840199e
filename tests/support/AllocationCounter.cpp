#include "AllocationCounter.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <unistd.h>

// glibc's own allocator, under the names it exports for replacements to forward to; under AddressSanitizer its
// allocator instead, so that its heap checks keep working.
#if defined(__SANITIZE_ADDRESS__)
#define VORLEN_ALLOCATOR(name) __interceptor_##name
#else
#define VORLEN_ALLOCATOR(name) __libc_##name
#endif

extern "C"
{
    void* VORLEN_ALLOCATOR(malloc)(std::size_t size);
    void* VORLEN_ALLOCATOR(calloc)(std::size_t count, std::size_t size);
    void* VORLEN_ALLOCATOR(realloc)(void* pointer, std::size_t size);
    void* VORLEN_ALLOCATOR(memalign)(std::size_t alignment, std::size_t size);
    void VORLEN_ALLOCATOR(free)(void* pointer);
}

namespace
{
// The counter alive on this thread, if any. A plain pointer in the executable's TLS: reading it in an
// allocation function needs no allocation.
thread_local vorlen::test::AllocationCounter* active = nullptr;

// Uninstrumented: AddressSanitizer allocates while it starts up, before the shadow memory that instrumented code
// checks exists. A thread sanitizer build has no replacements to call it.
[[maybe_unused, gnu::no_sanitize_address]] void note(std::size_t bytes) noexcept
{
    if (active != nullptr)
        active->note(bytes);
}
} // namespace

namespace vorlen::test
{
AllocationCounter::AllocationCounter() : outer(active)
{
    active = this;
}

AllocationCounter::~AllocationCounter()
{
    stop();
}

void AllocationCounter::stop()
{
    if (active == this)
        active = outer;
}

std::span<const std::size_t> AllocationCounter::sizes() const
{
    return { recordedSizes.data(), std::min(static_cast<std::size_t>(allocations), recordedSizes.size()) };
}

void AllocationCounter::note(std::size_t bytes) noexcept
{
    if (static_cast<std::size_t>(allocations) < recordedSizes.size())
        recordedSizes[static_cast<std::size_t>(allocations)] = bytes;

    largestSize = std::max(largestSize, bytes);
    ++allocations;
}
} // namespace vorlen::test

// The replacements glibc supports: every function that allocates, forwarding to glibc's allocator, so memory
// from either side may be freed by the other. A thread sanitizer build keeps the sanitizer's own allocator, and the
// counter then sees nothing: such a build runs the concurrency tests only.
#if ! defined(__SANITIZE_THREAD__)
extern "C"
{
    void* malloc(std::size_t size) noexcept
    {
        note(size);
        return VORLEN_ALLOCATOR(malloc)(size);
    }

    void* calloc(std::size_t count, std::size_t size) noexcept
    {
        note(count * size);
        return VORLEN_ALLOCATOR(calloc)(count, size);
    }

    void* realloc(void* pointer, std::size_t size) noexcept
    {
        note(size);
        return VORLEN_ALLOCATOR(realloc)(pointer, size);
    }

    void free(void* pointer) noexcept
    {
        VORLEN_ALLOCATOR(free)(pointer);
    }

    void* memalign(std::size_t alignment, std::size_t size) noexcept
    {
        note(size);
        return VORLEN_ALLOCATOR(memalign)(alignment, size);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
    {
        note(size);
        return VORLEN_ALLOCATOR(memalign)(alignment, size);
    }

    int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept
    {
        if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        note(size);
        auto* pointer = VORLEN_ALLOCATOR(memalign)(alignment, size);

        if (pointer == nullptr)
            return ENOMEM;

        *result = pointer;
        return 0;
    }

    void* valloc(std::size_t size) noexcept
    {
        note(size);
        return VORLEN_ALLOCATOR(memalign)(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size);
    }

    void* pvalloc(std::size_t size) noexcept
    {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        note(size);
        return VORLEN_ALLOCATOR(memalign)(page, (size + page - 1) / page * page);
    }
}
#endif
