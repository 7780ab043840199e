#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorlen::v5::integration
{
// Just enough of the WAV format for the tests: 32-bit IEEE float, interleaved on disk,
// held here as one vector per channel.
struct FloatWav
{
    int sampleRate = 48000;
    std::vector<std::vector<float>> channels;

    int numFrames() const { return channels.empty() ? 0 : static_cast<int>(channels.front().size()); }
};

void writeFloatWav(const std::string& path, const FloatWav& wav);

// Empty when the file is not a 32-bit float WAV (plain or extensible format tag).
std::optional<FloatWav> readFloatWav(const std::string& path);
} // namespace vorlen::v5::integration
