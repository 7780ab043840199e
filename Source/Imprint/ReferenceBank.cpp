/*
 * Keeps a list of samples within limits on count, total size and unique ids. A whole list is
 * checked before it replaces the old one, and a single record before it is moved in, so a refusal
 * leaves the bank as it was. Lookups and totals walk the records, which the small count keeps
 * cheap.
 */
#include "Imprint/ReferenceBank.h"

namespace vorlen::v5
{
bool ReferenceBank::isValidList(const std::vector<ReferenceAudio>& records) noexcept
{
    if (records.size() > maximumRecords)
        return false;

    std::uint64_t totalBytes = 0;
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        const auto& reference = records[i];
        totalBytes += reference.decodedBytes();
        // Size and id are compared before the validity check, which hashes every frame.
        if (totalBytes > maximumBytes)
            return false;
        for (std::size_t earlier = 0; earlier < i; ++earlier)
            if (records[earlier].id == reference.id)
                return false;
        if (! reference.isValid(true))
            return false;
    }
    return true;
}

bool ReferenceBank::assign(std::vector<ReferenceAudio>&& list) noexcept
{
    if (! isValidList(list))
        return false;
    records = std::move(list);
    return true;
}

ReferenceBank::Admission ReferenceBank::admits(const ReferenceAudio& reference) const noexcept
{
    // Validity comes first because the id identifies the content only once it matches the
    // fingerprint.
    if (! reference.isValid(true))
        return Admission::invalid;
    if (find(reference.id) != nullptr)
        return Admission::duplicateId;
    if (records.size() >= maximumRecords)
        return Admission::full;
    // The bank never holds more than its budget, so the difference cannot wrap.
    if (reference.decodedBytes() > maximumBytes - decodedBytes())
        return Admission::overBudget;
    return Admission::admitted;
}

ReferenceBank::Admission ReferenceBank::append(ReferenceAudio&& reference)
{
    const auto admission = admits(reference);
    if (admission == Admission::admitted)
        records.push_back(std::move(reference));
    return admission;
}

const ReferenceAudio* ReferenceBank::find(std::uint64_t id) const noexcept
{
    for (const auto& reference : records)
        if (reference.id == id)
            return &reference;
    return nullptr;
}

std::uint64_t ReferenceBank::decodedBytes() const noexcept
{
    std::uint64_t bytes = 0;
    for (const auto& reference : records)
        bytes += reference.decodedBytes();
    return bytes;
}
} // namespace vorlen::v5
