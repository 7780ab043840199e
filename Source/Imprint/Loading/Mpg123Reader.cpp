#include "Imprint/Loading/Mpg123Reader.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>

namespace vorlen::v5
{
namespace
{
// Frames the library decodes per call into the reader's buffer: one of the loader's blocks.
constexpr std::size_t bufferFrames = 4096;

// What the library reads per call at most; it asks for little more than a frame or a tag at a time.
constexpr std::size_t largestRead = std::size_t { 1 } << 20;

mpg123_ssize_t readFromStream(void* source, void* destination, std::size_t bytes)
{
    auto& stream = *static_cast<juce::InputStream*>(source);
    const auto wanted = static_cast<int>(std::min(bytes, largestRead));
    return std::max(stream.read(destination, wanted), 0);
}

// Seeks stay inside the file: the library finds no byte before it or past its end.
off_t seekInStream(void* source, off_t offset, int whence)
{
    auto& stream = *static_cast<juce::InputStream*>(source);
    const juce::int64 length = stream.getTotalLength();
    juce::int64 base = -1;
    if (whence == SEEK_SET)
        base = 0;
    else if (whence == SEEK_CUR)
        base = stream.getPosition();
    else if (whence == SEEK_END)
        base = length;
    if (length < 0 || base < 0 || base > length || offset < -base || offset > length - base)
        return -1;
    const auto target = base + static_cast<juce::int64>(offset);
    return stream.setPosition(target) ? static_cast<off_t>(target) : -1;
}

bool isNativeRate(long rate) noexcept
{
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    return rates != nullptr && std::find(rates, rates + count, rate) != rates + count;
}

// The only output the reader takes: 32-bit float at `rate` (0: every native rate), mono or stereo as `channels`.
bool allowOnly(mpg123_handle* handle, long rate, int channels)
{
    if (mpg123_format_none(handle) != MPG123_OK)
        return false;
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t r = 0; r < count; ++r)
        if ((rate == 0 || rates[r] == rate)
            && mpg123_format(handle, rates[r], channels, MPG123_ENC_FLOAT_32) != MPG123_OK)
            return false;
    return count > 0;
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> Mpg123Reader::create(std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return nullptr;
    std::unique_ptr<Mpg123Reader> reader(new Mpg123Reader(stream.release()));
    if (! reader->open())
        return nullptr;
    return reader;
}

Mpg123Reader::Mpg123Reader(juce::InputStream* stream) : juce::AudioFormatReader(stream, "MP3 file (libmpg123)") {}

Mpg123Reader::~Mpg123Reader()
{
    // Before the base class deletes the stream the library reads through.
    mpg123_delete(handle);
}

bool Mpg123Reader::open()
{
    handle = mpg123_new(nullptr, nullptr);
    if (handle == nullptr)
        return false;

    // Quiet: the library never writes to the host's terminal. Gapless: the encoder's delay and padding, when the
    // file's info frame names them, are not part of the audio. No resampling. One stream of one format: a file
    // stitched from several streams, where the format or the declared length changes midway, ends where the first
    // one does; ID3v2 tags are skipped unread.
    constexpr long flags = MPG123_QUIET | MPG123_GAPLESS | MPG123_NO_FRANKENSTEIN | MPG123_SKIP_ID3V2;
    if (mpg123_param(handle, MPG123_FLAGS, flags, 0.0) != MPG123_OK
        || mpg123_replace_reader_handle(handle, readFromStream, seekInStream, nullptr) != MPG123_OK)
        return false;

    StreamFormat format;
    if (! startStream(format))
        return false;
    sampleRate = static_cast<double>(format.rate);
    numChannels = static_cast<unsigned int>(format.channels);
    lengthInSamples = format.length;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    decoded.assign(bufferFrames * static_cast<std::size_t>(format.channels), 0.0f);
    return true;
}

bool Mpg123Reader::startStream(StreamFormat& format)
{
    if (! input->setPosition(0) || ! allowOnly(handle, 0, MPG123_MONO | MPG123_STEREO)
        || mpg123_open_handle(handle, input) != MPG123_OK)
        return false;

    int encoding = 0;
    if (mpg123_getformat(handle, &format.rate, &format.channels, &encoding) != MPG123_OK
        || encoding != MPG123_ENC_FLOAT_32 || (format.channels != 1 && format.channels != 2)
        || ! isNativeRate(format.rate))
        return false;

    // From here on any other format is an error, not a new format. The scan walks every frame header, so the length
    // is the frames the file holds and not what its info frame or its size claim.
    if (! allowOnly(handle, format.rate, format.channels) || mpg123_scan(handle) != MPG123_OK)
        return false;
    format.length = static_cast<juce::int64>(mpg123_length(handle));
    position = 0;
    decodedStart = decodedEnd = 0;
    return format.length >= 0;
}

bool Mpg123Reader::rewind()
{
    // The library's own seek can land on other audio than a read from the start gives (silence, or other samples
    // after a short seek back); decoding again from the first frame gives exactly that.
    mpg123_close(handle);
    StreamFormat format;
    return startStream(format) && static_cast<double>(format.rate) == sampleRate
           && format.channels == static_cast<int>(numChannels) && format.length == lengthInSamples;
}

bool Mpg123Reader::decodeMore()
{
    const auto frameBytes = static_cast<std::size_t>(numChannels) * sizeof(float);
    const auto bufferBytes = decoded.size() * sizeof(float);
    decodedStart = decodedEnd = 0;

    // A new format (the same one again, since no other is allowed) may come without audio; then the audio follows.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        std::size_t bytes = 0;
        const int result = mpg123_read(handle, decoded.data(), bufferBytes, &bytes);
        if (result == MPG123_NEW_FORMAT)
        {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            if (mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK
                || static_cast<double>(rate) != sampleRate || channels != static_cast<int>(numChannels)
                || encoding != MPG123_ENC_FLOAT_32)
                return false;
        }
        else if (result != MPG123_OK && result != MPG123_DONE)
            return false;

        // The library writes whole frames into the buffer it was given; anything else is a fault of its own.
        if (bytes > bufferBytes || bytes % frameBytes != 0)
            return false;
        decodedEnd = bytes / frameBytes;
        // The end of the stream before the counted length is a failed decoding.
        if (decodedEnd > 0 || result != MPG123_NEW_FORMAT)
            return decodedEnd > 0;
    }
    return false;
}

bool Mpg123Reader::readSamples(int* const* destinations, int destinationCount, int offsetInDestination,
                               juce::int64 startSampleInFile, int sampleCount)
{
    clearSamplesBeyondAvailableLength(destinations, destinationCount, offsetInDestination, startSampleInFile,
                                      sampleCount, lengthInSamples);
    if (sampleCount <= 0)
        return true;

    if (startSampleInFile < position && ! rewind())
        return false;
    while (position < startSampleInFile)
    {
        if (decodedStart == decodedEnd && ! decodeMore())
            return false;
        const auto skipped =
            std::min(static_cast<std::size_t>(startSampleInFile - position), decodedEnd - decodedStart);
        decodedStart += skipped;
        position += static_cast<juce::int64>(skipped);
    }

    const auto channels = static_cast<std::size_t>(numChannels);
    const auto written = std::min(destinationCount, static_cast<int>(numChannels));
    while (sampleCount > 0)
    {
        if (decodedStart == decodedEnd && ! decodeMore())
            return false;

        const auto frames = std::min(static_cast<std::size_t>(sampleCount), decodedEnd - decodedStart);
        for (int c = 0; c < written; ++c)
        {
            if (destinations[c] == nullptr)
                continue;
            auto* out = reinterpret_cast<float*>(destinations[c]) + offsetInDestination;
            const auto* in = decoded.data() + decodedStart * channels + static_cast<std::size_t>(c);
            for (std::size_t i = 0; i < frames; ++i)
                out[i] = in[i * channels];
        }
        decodedStart += frames;
        position += static_cast<juce::int64>(frames);
        offsetInDestination += static_cast<int>(frames);
        sampleCount -= static_cast<int>(frames);
    }
    return true;
}
} // namespace vorlen::v5
