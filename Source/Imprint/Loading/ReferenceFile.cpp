#include "Imprint/Loading/ReferenceFile.h"

#include "Imprint/Loading/Mpg123Reader.h"
#include "Imprint/VorbisHeaders.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlen::v5
{
namespace
{
// Frames read per call: the decoder's two channel buffers hold one block.
constexpr int blockFrames = 4096;

juce::Result failure(const juce::String& text)
{
    return juce::Result::fail(text);
}

bool isChoosableFile(const struct stat& status) noexcept
{
    return S_ISREG(status.st_mode) && status.st_size <= maximumReferenceFileBytes;
}

// The chosen file as the readers see it: read with pread from the descriptor that was checked, and exactly as long
// as it was when it was opened, so a file that grows meanwhile shows no more than was checked.
class ReferenceFileStream final : public juce::InputStream
{
public:
    ReferenceFileStream(int openDescriptor, juce::int64 fileLength) : descriptor(openDescriptor), length(fileLength) {}
    ~ReferenceFileStream() override { ::close(descriptor); }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    // Like a file, a position past the end can be set; reading there delivers nothing.
    bool setPosition(juce::int64 newPosition) override
    {
        if (newPosition < 0)
            return false;
        position = newPosition;
        return true;
    }

    int read(void* destination, int bytesToRead) override
    {
        if (bytesToRead <= 0 || position >= length)
            return 0;

        auto* out = static_cast<char*>(destination);
        const auto wanted = static_cast<std::size_t>(std::min<juce::int64>(bytesToRead, length - position));
        std::size_t delivered = 0;
        while (delivered < wanted)
        {
            const auto got = ::pread(descriptor, out + delivered, wanted - delivered,
                                     static_cast<off_t>(position) + static_cast<off_t>(delivered));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            delivered += static_cast<std::size_t>(got);
        }
        position += static_cast<juce::int64>(delivered);
        return static_cast<int>(delivered);
    }

private:
    const int descriptor;
    const juce::int64 length;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE(ReferenceFileStream)
};

// The format object lives only for the call that creates the reader, which takes the stream over either way.
template <typename Format>
std::unique_ptr<juce::AudioFormatReader> createReader(std::unique_ptr<juce::InputStream> stream)
{
    Format format;
    return std::unique_ptr<juce::AudioFormatReader>(format.createReaderFor(stream.release(), true));
}

std::uint32_t bigEndian(const std::uint8_t* bytes) noexcept
{
    return (std::uint32_t { bytes[0] } << 24) | (std::uint32_t { bytes[1] } << 16) | (std::uint32_t { bytes[2] } << 8)
           | std::uint32_t { bytes[3] };
}

// The framework's AIFF reader reads the sample frames through a buffer of this many bytes, as many whole frames at a
// time as fit: a frame larger than that makes it read none, again and again, and the load never ends.
constexpr juce::int64 aiffReadBufferBytes = 480 * 3 * 4;

// Every chunk of an AIFF file lies inside the file, and every common chunk claims a frame (channels times bits) that
// fits the reader's buffer. The framework's AIFF reader allocates some chunks (an instrument chunk) at the size the
// file claims before it reads them, up to 4 GiB, and crashes when that fails; a claimed size within a file of at most
// 64 MiB keeps the allocation small. A file that is no AIFF form at all is left to the reader to refuse.
bool aiffChunksFitTheFile(juce::InputStream& stream, juce::int64 length)
{
    std::array<std::uint8_t, 12> form {};
    if (! stream.setPosition(0) || stream.read(form.data(), 12) != 12 || std::memcmp(form.data(), "FORM", 4) != 0
        || (std::memcmp(form.data() + 8, "AIFF", 4) != 0 && std::memcmp(form.data() + 8, "AIFC", 4) != 0))
        return stream.setPosition(0);

    const auto end = std::min<juce::int64>(length, juce::int64 { 8 } + bigEndian(form.data() + 4));
    for (juce::int64 chunk = 12; chunk + 8 <= end;)
    {
        std::array<std::uint8_t, 8> header {};
        if (! stream.setPosition(chunk) || stream.read(header.data(), 8) != 8)
            return false;
        const juce::int64 size = bigEndian(header.data() + 4);
        if (size > length - (chunk + 8))
            return false;
        if (std::memcmp(header.data(), "COMM", 4) == 0)
        {
            // The reader takes the fields from the bytes after the header whatever the chunk's size, 0 past the end.
            std::array<std::uint8_t, 8> common {}; // channels, frames, bits per sample
            stream.read(common.data(), 8);
            const auto channels = (common[0] << 8) | common[1];
            const auto bits = (common[6] << 8) | common[7];
            if (channels * juce::int64 { bits } / 8 > aiffReadBufferBytes)
                return false;
        }
        chunk += 8 + size + (size & 1);
    }
    return stream.setPosition(0);
}

// The bytes of an Ogg file, held for the reader that decodes them: a file changed after the check of its headers
// changes nothing the decoder reads.
struct HeldBytes
{
    std::vector<std::uint8_t> bytes;
};

class CheckedOggStream final : private HeldBytes, public juce::MemoryInputStream
{
public:
    explicit CheckedOggStream(std::vector<std::uint8_t>&& checked)
        : HeldBytes { std::move(checked) }, juce::MemoryInputStream(bytes.data(), bytes.size(), false)
    {
    }
};

// The Ogg file in memory when the headers of every Vorbis stream in it pass checkOggVorbisHeaders; none when they do
// not or the file cannot be read whole. libvorbis takes a setup header on trust and stops the process on some that
// are out of range.
std::unique_ptr<juce::InputStream> checkedOggStream(juce::InputStream& stream, juce::int64 length)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (! stream.setPosition(0) || stream.read(bytes.data(), static_cast<int>(length)) != static_cast<int>(length)
        || ! checkOggVorbisHeaders(bytes.data(), bytes.size()).empty())
        return nullptr;
    return std::make_unique<CheckedOggStream>(std::move(bytes));
}

juce::String textOf(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}
} // namespace

OpenedReferenceFile openReferenceFile(const juce::File& file)
{
    OpenedReferenceFile opened;
    const auto path = file.getFullPathName();

    // A FIFO would block the open itself, a device would never end: only a regular file is opened. The open does
    // not wait (for the file swapped for a FIFO after the check), and the checks run again on what was opened.
    struct stat status
    {
    };
    if (::stat(path.toRawUTF8(), &status) != 0 || ! isChoosableFile(status))
    {
        opened.result = failure(referenceLoadText::fileSize);
        return opened;
    }

    const int descriptor = ::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
    {
        opened.result = failure(referenceLoadText::cannotOpen);
        return opened;
    }
    if (::fstat(descriptor, &status) != 0 || ! isChoosableFile(status))
    {
        ::close(descriptor);
        opened.result = failure(referenceLoadText::fileSize);
        return opened;
    }

    return openReferenceStream(std::make_unique<ReferenceFileStream>(descriptor,
                                                                     static_cast<juce::int64>(status.st_size)),
                               file.getFileExtension().toLowerCase());
}

OpenedReferenceFile openReferenceStream(std::unique_ptr<juce::InputStream> stream, const juce::String& extension)
{
    OpenedReferenceFile opened;
    const auto length = stream->getTotalLength();
    if (length < 0)
    {
        opened.result = failure(referenceLoadText::unknownLength);
        return opened;
    }
    if (length > maximumReferenceFileBytes)
    {
        opened.result = failure(referenceLoadText::fileSize);
        return opened;
    }

    if (extension == ".wav")
    {
        // The framework's WAV reader only ever sees the one format and data chunk that the validator accepted.
        const auto layout = validateWavFile(*stream, length);
        if (! layout.isAccepted())
        {
            opened.result = failure(textOf(layout.error));
            return opened;
        }
        auto wav = std::make_unique<WavSourceStream>(std::move(stream), layout);
        const auto* wavStream = wav.get();
        opened.reader = createReader<juce::WavAudioFormat>(std::move(wav));
        opened.wavStream = opened.reader != nullptr ? wavStream : nullptr;
    }
    else if (extension == ".aif" || extension == ".aiff")
    {
        // Without a reader the load reports the file as not supported.
        if (aiffChunksFitTheFile(*stream, length))
            opened.reader = createReader<juce::AiffAudioFormat>(std::move(stream));
    }
    else if (extension == ".flac")
    {
        opened.reader = createReader<juce::FlacAudioFormat>(std::move(stream));
    }
    else if (extension == ".ogg")
    {
        if (auto checked = checkedOggStream(*stream, length))
            opened.reader = createReader<juce::OggVorbisAudioFormat>(std::move(checked));
    }
    else if (extension == ".mp3")
    {
        opened.mp3 = true;
        opened.reader = Mpg123Reader::create(std::move(stream));
    }
    return opened;
}

juce::Result decodeReferenceAudio(juce::AudioFormatReader* reader, ReferenceAudio& reference, const juce::File& file,
                                  const std::function<bool()>& isCurrent, bool& decodeFailed,
                                  const WavSourceStream* wavStream)
{
    if (reader == nullptr)
        return failure(referenceLoadText::unsupported);

    const auto channels = reader->numChannels;
    if (channels != 1 && channels != 2)
        return failure("The reference must be mono or stereo. This file reports " + juce::String(channels)
                       + " channels.");

    const double rate = reader->sampleRate;
    if (! std::isfinite(rate) || rate < ReferenceAudio::minimumSampleRate || rate > ReferenceAudio::maximumSampleRate
        || rate != std::floor(rate))
        return failure("The reference must use a whole-number sample rate from 8 to 192 kHz. This file reports "
                       + juce::String(rate, 2) + " Hz.");

    // 50 ms and 60 s, compared without rounding.
    const auto frameCount = reader->lengthInSamples;
    const auto frames = static_cast<double>(frameCount);
    if (rate * 50.0 > frames * 1000.0)
        return failure(referenceLoadText::tooShort);
    if (frames > rate * static_cast<double>(ReferenceAudio::maximumSeconds))
        return failure("The reference is longer than 60 seconds (" + juce::String(frames / rate, 1) + " s).");
    if (static_cast<std::uint64_t>(frameCount) > ReferenceAudio::maximumFrames)
        return failure(referenceLoadText::tooManyFrames);

    reference.sampleRate = static_cast<std::int32_t>(rate);
    reference.channels = static_cast<std::int32_t>(channels);
    reference.name = referenceNameFor(file);

    const auto total = static_cast<std::size_t>(frameCount);
    reference.frames.assign(total, ReferenceFrame {});
    std::vector<float> left(blockFrames), right(blockFrames);
    const std::array<float*, 2> destinations { left.data(), right.data() };

    for (std::size_t start = 0; start < total; start += blockFrames)
    {
        if (! isCurrent())
            return failure(referenceLoadText::cancelled);

        const auto count = static_cast<int>(std::min<std::size_t>(blockFrames, total - start));
        if (! reader->read(destinations.data(), static_cast<int>(channels), static_cast<juce::int64>(start), count))
        {
            decodeFailed = true;
            return failure(referenceLoadText::readFailed);
        }

        const auto& second = channels == 2 ? right : left;
        for (int i = 0; i < count; ++i)
            reference.frames[start + static_cast<std::size_t>(i)] = { left[static_cast<std::size_t>(i)],
                                                                      second[static_cast<std::size_t>(i)] };
    }

    if (wavStream != nullptr && wavStream->isTruncated())
        return failure(referenceLoadText::wavTruncated);
    return juce::Result::ok();
}

std::string referenceNameFor(const juce::File& file)
{
    // The extension that chose the reader comes off, even when nothing stands before it: JUCE's name without the
    // extension keeps a leading dot, so ".wav" would be named ".wav" while it is read as a WAV file.
    const auto fileName = file.getFileName();
    const auto stem = fileName.dropLastCharacters(file.getFileExtension().length());

    std::string name;
    for (auto text = stem.getCharPointer(); ! text.isEmpty() && name.size() < ReferenceAudio::maximumNameBytes;)
    {
        const auto character = text.getAndAdvance();
        const bool kept = character >= 0x20 && character <= 0x7E && character != '/' && character != '\\';
        name.push_back(kept ? static_cast<char>(character) : '_');
    }
    return name.empty() ? std::string("Reference") : name;
}
} // namespace vorlen::v5
