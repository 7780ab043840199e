#pragma once

// Counts heap allocations made by any thread while an AllocationCounter is alive. The test binary's global
// allocation functions are replaced in AllocationCounter.cpp; they only count while counting is switched on.
namespace vorlen::test
{
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    long count() const;
};
} // namespace vorlen::test
