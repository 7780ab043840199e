#pragma once

#include "Sanitizers.h"

#include <array>
#include <cstddef>
#include <span>

// Counts the heap allocations made on the thread that creates it, for as long as it lives. The test binaries
// replace the C allocation functions (malloc, calloc, realloc and the aligned ones) in AllocationCounter.cpp
// and export them (AllocationCounter.dynlist), so every allocation reaches the counter: the binary's own,
// JUCE containers' malloc family, operator new (which calls malloc), the C library's internal ones, and
// those of a plug-in loaded with dlopen. Other threads are not counted: a test can write parameters from
// another thread while it counts the audio thread.
namespace vorlen::test
{
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // False under AddressSanitizer, which serves operator new and the C library's own allocations itself: there
    // only the program's calls of the C allocation functions are counted.
    static constexpr bool countsEverything = ! addressSanitizerBuild;

    // Ends the count early, so that reading and reporting it cannot add to it.
    void stop();

    long count() const { return allocations; }

    // The requested sizes of the first allocations counted, in order.
    std::span<const std::size_t> sizes() const;

    // The largest size requested by any allocation counted (0 when there was none).
    std::size_t largest() const { return largestSize; }

    // Called by the replaced allocation functions; must not allocate.
    void note(std::size_t bytes) noexcept;

private:
    static constexpr std::size_t maxRecordedSizes = 16;

    long allocations = 0;
    std::size_t largestSize = 0;
    std::array<std::size_t, maxRecordedSizes> recordedSizes {};
    AllocationCounter* outer = nullptr;
};
} // namespace vorlen::test
