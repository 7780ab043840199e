#pragma once

#include "Imprint/ImprintProfile.h"
#include "Imprint/PreparedImprint.h"
#include "Imprint/ReferenceBank.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vorlen::v5
{
// Names one reference of a set's bank; none for slots beyond the bank.
struct ImprintAnalysisEntry
{
    const ReferenceAudio* reference = nullptr;
};

// The reference bank with everything derived from it, as it travels to the audio thread: one rate-independent
// profile per reference and one prepared imprint per reference for the processing rate. Built, analysed and
// prepared off the audio thread (loading worker or message thread) while private; once published through the
// analysis exchange it never changes, and the audio thread reads only its prepared imprints and identifiers.
// A new reference, a restored state or a new rate makes a new set.
class ImprintAnalysisSet
{
public:
    static constexpr std::size_t capacity = ReferenceBank::maximumRecords;

    // Takes the bank over, copies the first min(k, bank size) profiles given, analyses every further reference and
    // prepares all of them for `sampleRate`.
    ImprintAnalysisSet(ReferenceBank bank, double sampleRate, std::span<const ImprintProfile> analysed = {});

    // The entries point into the bank, so a set is never copied; cloneForSampleRate makes a deep copy.
    ImprintAnalysisSet(const ImprintAnalysisSet&) = delete;
    ImprintAnalysisSet& operator=(const ImprintAnalysisSet&) = delete;

    // Refills the entries and prepared imprints for a processing rate; no reference is analysed again.
    void prepare(double sampleRate);

    // A deep copy of the bank with all profiles, prepared for another rate.
    [[nodiscard]] static std::unique_ptr<ImprintAnalysisSet> cloneForSampleRate(const ImprintAnalysisSet& set,
                                                                                double sampleRate);

    // The first reference with this id, analysed or not; nullptr when the bank has none.
    [[nodiscard]] const ImprintAnalysisEntry* find(std::uint64_t id) const noexcept;
    // The prepared imprint of the first reference with this id when it is valid; otherwise nullptr. Audio thread.
    [[nodiscard]] const PreparedImprint* findAnalysed(std::uint64_t id) const noexcept;

    [[nodiscard]] const ReferenceBank& getBank() const noexcept { return bank; }
    [[nodiscard]] const std::array<ImprintProfile, capacity>& getProfiles() const noexcept { return profiles; }
    [[nodiscard]] const std::array<PreparedImprint, capacity>& getPrepared() const noexcept { return prepared; }
    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate; }

private:
    struct Copy
    {
    };
    ImprintAnalysisSet(Copy, const ImprintAnalysisSet& other);

    ReferenceBank bank;
    std::array<ImprintAnalysisEntry, capacity> entries {};
    std::array<ImprintProfile, capacity> profiles {};
    std::array<PreparedImprint, capacity> prepared {};
    double sampleRate = 0.0;
};

// A profile compiled for a processing rate of 8 to 384 kHz: the six peaking sections of the tilt with an output
// gain that keeps the cascade from boosting, the partials below 0.45 x rate with their phase steps, group weights,
// density and the map from 512-point bins to atlas bands. The default (invalid) imprint for an invalid profile, an
// id of 0 or a rate outside that range.
[[nodiscard]] PreparedImprint prepareImprint(const ImprintProfile& profile, std::uint64_t referenceId,
                                             double sampleRate) noexcept;
} // namespace vorlen::v5
