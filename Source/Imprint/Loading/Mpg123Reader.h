#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

struct mpg123_handle_struct;

namespace vorlen::v5
{
// MP3 decoding through Debian's libmpg123, the loader's MP3 reader. Created, read and destroyed by one thread, the
// loading worker; never on the audio thread. The library reads the file only through this reader's stream, inside
// the file's length, and decodes at the stream's own rate (never resampled) to 32-bit float, mono or stereo; the
// length is the frames the file holds, without the encoder's delay and padding when its info frame names them.
class Mpg123Reader final : public juce::AudioFormatReader
{
public:
    // Takes the stream over either way. None when the library finds no MPEG audio stream in it that it can decode
    // in one format from start to end, or cannot count its frames.
    [[nodiscard]] static std::unique_ptr<juce::AudioFormatReader> create(std::unique_ptr<juce::InputStream> stream);

    ~Mpg123Reader() override;
    Mpg123Reader(const Mpg123Reader&) = delete;
    Mpg123Reader& operator=(const Mpg123Reader&) = delete;

    // Fails when the library reports an error or the stream ends before the length it counted.
    bool readSamples(int* const* destinations, int destinationCount, int offsetInDestination,
                     juce::int64 startSampleInFile, int sampleCount) override;

private:
    explicit Mpg123Reader(juce::InputStream* stream);

    struct StreamFormat
    {
        long rate = 0;
        int channels = 0;
        juce::int64 length = 0;
    };

    bool open();
    // Opens the stream from its first byte and counts its frames; the next frame delivered is the first.
    bool startStream(StreamFormat& format);
    bool rewind();
    bool decodeMore();

    mpg123_handle_struct* handle = nullptr;
    // Interleaved frames the library delivered and the reader has not handed on yet: [decodedStart, decodedEnd).
    std::vector<float> decoded;
    std::size_t decodedStart = 0;
    std::size_t decodedEnd = 0;
    // The frame of the file that decoded[decodedStart] holds, or the library delivers next.
    juce::int64 position = 0;
};
} // namespace vorlen::v5
