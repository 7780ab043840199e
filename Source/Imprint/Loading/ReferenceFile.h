#pragma once

#include "Imprint/Loading/WavSourceStream.h"
#include "Imprint/ReferenceAudio.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Turning a file the user chose into decoded reference frames, before the processor's commit. Everything here runs
// on the loading worker thread, never on the audio thread, and takes no lock of its own.
namespace vorlen::v5
{
// The failure texts of a reference load, as the editor shows them.
namespace referenceLoadText
{
inline constexpr const char* cancelled = "Source load cancelled: the project or source selection changed.";
inline constexpr const char* fileSize = "Choose an audio file up to 64 MiB.";
inline constexpr const char* cannotOpen = "Cannot open the selected file.";
inline constexpr const char* unknownLength = "Cannot determine audio file size.";
inline constexpr const char* mp3Prefix = "MP3 import failed: ";
inline constexpr const char* unsupported = "This file is not a supported audio reference.";
inline constexpr const char* tooShort = "The reference must be at least 50 ms long.";
inline constexpr const char* tooManyFrames = "The reference exceeds 32 MiB of decoded audio.";
inline constexpr const char* readFailed = "Audio decoding failed; current reference retained.";
inline constexpr const char* wavTruncated = "WAV changed or was truncated while decoding; current reference retained.";
inline constexpr const char* invalid = "Invalid or oversized source audio; current reference retained.";
inline constexpr const char* collision = "Source fingerprint collision; current reference retained.";
inline constexpr const char* noImprint = "Reference needs at least50ms of non-silent audio. Silence and constant DC "
                                         "cannot create an imprint.";
inline constexpr const char* bankFull = "Reference bank full: at most8 embedded references per instance.";
inline constexpr const char* overBudget =
    "Reference bank exceeds the32MiB decoded PCM budget; current reference retained.";
inline constexpr const char* analysisCancelled = "Reference analysis cancelled: project or reference changed.";
} // namespace referenceLoadText

// The largest file a user may choose.
inline constexpr std::int64_t maximumReferenceFileBytes = std::int64_t { 64 } << 20;

// A reference file opened for decoding. The reader owns the file stream (and, for WAV, the WavSourceStream in
// between); without a reader the file is already closed.
struct OpenedReferenceFile
{
    // A failure that ends the load before decoding: the file, its size or the WAV validation.
    juce::Result result = juce::Result::ok();
    // None when no reader takes the file's extension, or the reader refused the content.
    std::unique_ptr<juce::AudioFormatReader> reader;
    // The stream the WAV reader reads through, owned by the reader; nullptr for the other formats.
    const WavSourceStream* wavStream = nullptr;
    bool mp3 = false;
};

// Checks the file (a regular file of at most 64 MiB: a FIFO or a device is refused before it is opened, so the
// worker never blocks on one), opens it and creates the reader its extension names: "wav" after validateWavFile
// through a WavSourceStream, "aif"/"aiff", "flac" and "ogg" through the framework's readers, "mp3" through
// Debian's libmpg123 (Mpg123Reader). The framework's MP3 reader never sees a file: it counts 1152 samples in every
// frame, twice what an MPEG-2 or MPEG-2.5 frame holds, and it writes past its buffers on crafted frames of those.
[[nodiscard]] OpenedReferenceFile openReferenceFile(const juce::File& file);

// The reader for the content of a file that openReferenceFile checked and opened, by its lower-case `extension`
// (".wav"), over `stream` of at most 64 MiB. An Ogg file is read into memory whole, and reaches the framework's
// reader over Debian's libvorbis only when the headers of its Vorbis streams pass checkOggVorbisHeaders.
[[nodiscard]] OpenedReferenceFile openReferenceStream(std::unique_ptr<juce::InputStream> stream,
                                                      const juce::String& extension);

// Fills `reference` from `reader` (none: the file is not supported): the rate, channel and length checks, the
// display name from `file`, then every frame in blocks of 4096, asking `isCurrent` before each block. A read that
// fails sets `decodeFailed`; with `wavStream` given, a file that shrank while it was read fails too.
[[nodiscard]] juce::Result decodeReferenceAudio(juce::AudioFormatReader* reader, ReferenceAudio& reference,
                                                const juce::File& file, const std::function<bool()>& isCurrent,
                                                bool& decodeFailed, const WavSourceStream* wavStream);

// The display name of a reference from its file's name without the extension the reader was chosen by: at most 127
// characters, printable ASCII but "/" and "\" kept, every other code point one "_"; "Reference" when nothing is
// left, as for a file named only ".wav".
[[nodiscard]] std::string referenceNameFor(const juce::File& file);
} // namespace vorlen::v5
