#pragma once

#include "Imprint/ReferenceAudio.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorlen::v5
{
// One line of the editor's reference list: a copy, so it stays valid after the bank it came from is replaced.
struct ReferenceListEntry
{
    std::uint64_t id = 0;
    std::string name;
};

// The reference samples of one instance, in the order they were adopted: at most 8 records, at most 32 MiB of decoded
// frames in all, no id twice. It only grows: a record is appended whole and nothing removes one; a restored state
// replaces the whole list. Built and changed off the audio thread while private; read-only once inside a published
// analysis set.
class ReferenceBank
{
public:
    static constexpr std::size_t maximumRecords = ReferenceAudio::maximumBankRecords;
    static constexpr std::uint64_t maximumBytes = ReferenceAudio::maximumBankBytes;

    // Why a record may not join the bank, in the order the checks run.
    enum class Admission
    {
        admitted,
        invalid,     // the record breaks a rule of its own, its fingerprint included
        duplicateId, // a record with its id is already there
        full,        // 8 records already
        overBudget   // its frames would take the bank past 32 MiB
    };

    ReferenceBank() = default;

    // Every record valid with its fingerprint, at most 8 of them, at most 32 MiB of frames in all, no id twice.
    [[nodiscard]] static bool isValidList(const std::vector<ReferenceAudio>& records) noexcept;

    // Takes a whole list over (a restored state) when it keeps the bank's rules; otherwise changes nothing.
    [[nodiscard]] bool assign(std::vector<ReferenceAudio>&& records) noexcept;

    [[nodiscard]] Admission admits(const ReferenceAudio& reference) const noexcept;
    // Moves the record in at the end when it is admitted; otherwise leaves both untouched.
    Admission append(ReferenceAudio&& reference);

    // The first record with this id, or nullptr.
    [[nodiscard]] const ReferenceAudio* find(std::uint64_t id) const noexcept;

    [[nodiscard]] std::size_t size() const noexcept { return records.size(); }
    [[nodiscard]] bool empty() const noexcept { return records.empty(); }
    [[nodiscard]] const ReferenceAudio& operator[](std::size_t index) const noexcept { return records[index]; }
    [[nodiscard]] auto begin() const noexcept { return records.begin(); }
    [[nodiscard]] auto end() const noexcept { return records.end(); }
    [[nodiscard]] std::uint64_t decodedBytes() const noexcept;

    // The records as the state chunk stores them.
    [[nodiscard]] const std::vector<ReferenceAudio>& list() const noexcept { return records; }

private:
    std::vector<ReferenceAudio> records;
};
} // namespace vorlen::v5
