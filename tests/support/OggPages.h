#pragma once

#include "WavBuilder.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// Ogg files edited page by page for the reference loader's tests: the pages' checksums made right again after an
// edit (so that a change reaches the Vorbis decoder instead of a page the sync layer drops), one serial number for
// every page (the framework's writer draws one at random), and a setup header whose first codebook no longer makes
// a whole code tree.
namespace vorlen::test
{
// Sets the checksum of every page that the walk from the start finds whole: a page whose sizes no longer fit is
// left as it is and the walk looks for the next capture pattern.
void repairOggChecksums(Bytes& ogg);

// The file with `edit` applied to the header of every page the walk finds (numbered from 0), checksums repaired.
[[nodiscard]] Bytes editOggPages(const Bytes& ogg, const std::function<void(std::size_t, std::uint8_t*)>& edit);

// Every page with `serial`, checksums repaired.
[[nodiscard]] Bytes withOggSerial(const Bytes& ogg, std::uint32_t serial);

// `frames` of a tone through the framework's Ogg Vorbis writer at its highest quality, every page with serial 1.
[[nodiscard]] Bytes frameworkOgg(double sampleRate, int channels, std::size_t frames);

// The first codebook's first codeword length one longer or shorter, checksums repaired: libvorbis cannot build that
// book, and divides by zero when it decodes after that. Throws when the file has no setup header laid out as
// libvorbis's encoder writes it.
[[nodiscard]] Bytes withBrokenCodeTree(const Bytes& ogg);
} // namespace vorlen::test
