#include "TestSignal.h"

#include <cmath>
#include <cstdint>

namespace vorlen::v5::host
{
namespace
{
constexpr double lengthSeconds = 4.0;
constexpr double beatSeconds = 0.5; // 120 BPM
constexpr double sixteenthSeconds = beatSeconds / 4.0;
constexpr double twoPi = 6.283185307179586;

// A fixed-seed generator, so every run renders the same noise.
struct Noise
{
    std::uint32_t state = 0x2545f491u;

    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f;
    }
};

// Bass line in Hz, one note per beat over the two bars.
constexpr double bassNotesHz[] = { 55.0, 55.0, 65.41, 73.42, 55.0, 82.41, 73.42, 65.41 };

double kick(double seconds)
{
    // A falling sine: the pitch sweeps from about 150 Hz down to 50 Hz.
    const auto phase = twoPi * (50.0 * seconds + 100.0 * (1.0 - std::exp(-seconds * 30.0)) / 30.0);
    return std::sin(phase) * std::exp(-seconds * 9.0);
}
} // namespace

juce::AudioBuffer<float> makeTestSignal(double sampleRate, int numChannels)
{
    const auto numFrames = static_cast<int>(std::lround(lengthSeconds * sampleRate));
    juce::AudioBuffer<float> buffer(numChannels, numFrames);
    buffer.clear();

    Noise noise;
    float hatState = 0.0f;
    const auto stepFrames = sixteenthSeconds * sampleRate;

    for (int frame = 0; frame < numFrames; ++frame)
    {
        const auto time = frame / sampleRate;
        const auto step = static_cast<int>(frame / stepFrames);
        const auto stepTime = time - step * sixteenthSeconds;
        const auto beatInBar = (step / 4) % 4;
        const auto beatTime = time - (step / 4) * beatSeconds;

        double mono = 0.0;

        if (beatInBar == 0 || beatInBar == 2)
            mono += 0.5 * kick(beatTime);

        const auto white = noise.next();

        if (beatInBar == 1 || beatInBar == 3)
            mono += (0.25 * white + 0.15 * std::sin(twoPi * 190.0 * beatTime)) * std::exp(-beatTime * 18.0);

        // Hats on every eighth: first-difference noise keeps only the top of the spectrum.
        const auto hat = white - hatState;
        hatState = white;
        const auto hatGain = (step % 2 == 0) ? 0.08 * std::exp(-stepTime * 60.0) : 0.0;

        const auto bassHz = bassNotesHz[(step / 4) % 8];
        // Each note starts at phase zero and fades to zero by the next beat: no clicks.
        const auto bassEnvelope = std::exp(-beatTime * 2.5) * (1.0 - beatTime / beatSeconds);
        const auto bass = 0.2 * std::sin(twoPi * bassHz * beatTime) * bassEnvelope;
        mono += bass;

        // The hats alternate sides a little, so a stereo render has two different channels.
        const auto hatPan = (step % 4 == 0) ? 0.3 : -0.3;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto side = numChannels == 1 ? 0.0 : (channel == 0 ? -hatPan : hatPan);
            const auto sample = mono + hatGain * hat * (1.0 + side);
            buffer.setSample(channel, frame, static_cast<float>(sample));
        }
    }

    return buffer;
}
} // namespace vorlen::v5::host
