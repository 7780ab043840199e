#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

// The seeded draws and the edits of a file's bytes that every mutation test makes; each test's mutator derives from
// it and adds the edits that aim at its own format. A mutant depends on the seed and the order of the draws alone, so
// the same seed makes the same mutants on every run and every machine.
namespace vorlen::test
{
using Bytes = std::vector<std::uint8_t>;

class ByteMutator
{
public:
    explicit ByteMutator(std::uint64_t seed) : random(seed) {}

    // A number below `n` (0 for 0).
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); }
    bool oneIn(std::size_t n) { return below(n) == 0; }
    std::uint8_t anyByte() { return static_cast<std::uint8_t>(random()); }

    // Where bytes can go in: before any byte, or at the end.
    std::size_t place(const Bytes& bytes) { return below(bytes.size() + 1); }

    // One bit flipped, or one byte set at random, in the first `reach` bytes (the whole file by default); an empty
    // file stays as it is, and takes no draw.
    void flipBit(Bytes& bytes, std::size_t reach = std::numeric_limits<std::size_t>::max())
    {
        if (! bytes.empty())
            bytes[below(std::min(reach, bytes.size()))] ^= static_cast<std::uint8_t>(1u << below(8));
    }

    void setByte(Bytes& bytes, std::size_t reach = std::numeric_limits<std::size_t>::max())
    {
        if (! bytes.empty())
            bytes[below(std::min(reach, bytes.size()))] = anyByte();
    }

    // The file cut at a place, down to nothing at the most.
    void truncate(Bytes& bytes) { bytes.resize(below(bytes.size() + 1)); }

    // From `fewest` to `most` bytes taken out at a place, fewer where the file ends first.
    void erase(Bytes& bytes, std::size_t fewest, std::size_t most)
    {
        const auto at = place(bytes);
        const auto count = std::min(fewest + below(most - fewest + 1), bytes.size() - at);
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
    }

    // 1 to `most` bytes drawn at random.
    Bytes randomBytes(std::size_t most)
    {
        Bytes drawn(1 + below(most));
        for (auto& b : drawn)
            b = anyByte();
        return drawn;
    }

    // 1 to `most` bytes of `source` from a place in it, fewer where it ends first; nothing when it is empty.
    Bytes stretchOf(const Bytes& source, std::size_t most)
    {
        const auto from = below(source.size());
        const auto count = std::min(1 + below(most), source.size() - from);
        return Bytes(source.begin() + static_cast<std::ptrdiff_t>(from),
                     source.begin() + static_cast<std::ptrdiff_t>(from + count));
    }

    // `stretch` put in at a place in the file, or at `at`.
    void insert(Bytes& bytes, const Bytes& stretch) { insertAt(bytes, place(bytes), stretch); }

    // 1 to `most` bytes of this file or of one of `others` put in at a place: headers or frames repeated, or of
    // another format.
    void insertStretch(Bytes& bytes, const std::vector<Bytes>& others, std::size_t most)
    {
        insert(bytes, stretchOf(oneIn(2) ? bytes : others[below(others.size())], most));
    }

    static void insertAt(Bytes& bytes, std::size_t at, const Bytes& stretch)
    {
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), stretch.begin(), stretch.end());
    }

private:
    std::mt19937_64 random;
};
} // namespace vorlen::test
