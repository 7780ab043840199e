/*
 * Replaces the program's global allocation functions so that a test can count heap allocations.
 * Each form of new ends in one of two helpers that add to a shared total while counting is on, and
 * AllocationCounter switches counting on and off over its lifetime. The flag and the total are
 * global, so the lifetimes of two counters must not overlap.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };

void* countedAllocate(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may return null for size 0, but new must return a non-null pointer, so one byte is
    // asked for.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAllocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    const auto a = static_cast<std::size_t>(alignment);
    // aligned_alloc expects a multiple of the alignment: 20 bytes at alignment 16 become 32.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace vorlen::test
{
AllocationCounter::AllocationCounter()
{
    // Cleared before counting starts, so no counted allocation is lost.
    allocations.store(0);
    counting.store(true);
}

AllocationCounter::~AllocationCounter()
{
    counting.store(false);
}

long AllocationCounter::count() const
{
    return allocations.load();
}
} // namespace vorlen::test

void* operator new(std::size_t size)
{
    return countedAllocate(size);
}

void* operator new[](std::size_t size)
{
    return countedAllocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return countedAllocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return countedAllocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new(std::size_t size, std::align_val_t a)
{
    return countedAllocateAligned(size, a);
}

void* operator new[](std::size_t size, std::align_val_t a)
{
    return countedAllocateAligned(size, a);
}

// free takes memory from both malloc and aligned_alloc, so the deletes need no helper.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
