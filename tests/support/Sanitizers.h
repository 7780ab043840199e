#pragma once

// Which sanitizer instruments the code this test binary was built with, as the compiler says. A sanitizer build
// (-DVORLEN_SANITIZE) builds every target alike, so the same holds for the host and the bundle the tests run.
namespace vorlen::test
{
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool addressSanitizerBuild = true;
#else
inline constexpr bool addressSanitizerBuild = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool threadSanitizerBuild = true;
#else
inline constexpr bool threadSanitizerBuild = false;
#endif

// AddressSanitizer and ThreadSanitizer reserve the address space for their shadow memory at start, and valgrind
// cannot run a program that does. UndefinedBehaviourSanitizer has no shadow memory and runs under valgrind.
inline constexpr bool runsUnderValgrind = ! addressSanitizerBuild && ! threadSanitizerBuild;
} // namespace vorlen::test
