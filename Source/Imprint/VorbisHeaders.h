#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorlen::v5
{
// Checks the headers of every Vorbis stream in an Ogg file before the system's libvorbis sees them. That library
// divides by a codebook's dimensions while it decodes residues and takes several counts and indices of the setup
// header on trust, so a file whose headers are out of range stops the process while it decodes. The walk finds the
// pages as the Ogg sync layer does (capture pattern, sizes, checksum), gathers the first three packets of each
// logical stream that starts with a Vorbis identification header, and parses the identification and setup headers
// bit by bit against the Vorbis I format, every read bounded by its packet. It allocates nothing but the packets it
// gathers, and never throws.
//
// Returns why the file is refused, or an empty view when every Vorbis stream in it is safe to decode. Streams of
// other kinds and files whose Vorbis headers are incomplete are left to the decoder, which refuses those itself.
[[nodiscard]] std::string_view checkOggVorbisHeaders(const std::uint8_t* bytes, std::size_t size);
} // namespace vorlen::v5
