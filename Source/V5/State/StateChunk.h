#pragma once

#include "Imprint/ReferenceAudio.h"
#include "V5/Session/SessionModel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlen::v5
{
// The session as one binary chunk for the host's project: the session words, the 11 sound records and the reference
// samples with their frames, little-endian 32-bit words without padding, closed by a CRC-32. Plain functions of
// their arguments: the writer runs under the session mutex, the reader into fresh records without it.

// The version 22 chunk of a session and, when given, its reference list (none: an empty list). Empty when anything in
// them fails the state checks: the host then keeps an empty state, never a partial one. Changes nothing.
[[nodiscard]] std::vector<std::uint8_t> writeSessionState(const SessionModel& model,
                                                          const std::vector<ReferenceAudio>* references);

// Reads a chunk of any version the plug-in has written: whole sessions of versions 7 to 22 and the single-sound chunks
// of versions 5 to 18, with the defaults of a new session for whatever a version does not carry. True when the whole
// chunk is valid; only then are model and, when given, references replaced. Superseded algorithm codes are read as
// stored: mapping them is the caller's step. `size` must be what `chunk` really holds: every byte up to it may be read
// (the CRC over all of them before anything else), so a caller handed a size it cannot vouch for bounds it first.
[[nodiscard]] bool readSessionState(const void* chunk, std::int64_t size, SessionModel& model,
                                    std::vector<ReferenceAudio>* references);

// The CRC-32 of zlib and IEEE 802.3 (reflected, polynomial 0xEDB88320, initial value and final complement all ones)
// that closes every chunk.
[[nodiscard]] std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length) noexcept;
} // namespace vorlen::v5
