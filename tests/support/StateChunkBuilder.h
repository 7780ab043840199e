#pragma once

#include "V5/Session/FieldGenerator.h"
#include "V5/Session/RandomState.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// State chunks of every version built from the layout description alone, for the reader's tests: little-endian words,
// texts as a length and their bytes, a CRC-32 at the end. Nothing here calls the plug-in's writer or its CRC.
namespace vorlen::test
{
// What each whole-session version carries.
struct SessionVersion
{
    std::uint32_t version;
    std::uint32_t layoutCode;
    std::uint32_t parameterCount;
    bool identity;
    bool randomState;
    bool field;     // the trace space flag and the field generator
    bool reference; // the reference id per sound and the reference list
    int modeWords;  // fixed latency, motion-filter version, handover version
    std::size_t defaultBytes;
};

inline constexpr std::array<SessionVersion, 10> sessionVersions { {
    { 7, 2, 31, false, false, false, false, 0, 1528 },
    { 9, 3, 37, false, false, false, false, 0, 1792 },
    { 11, 4, 48, true, false, false, false, 0, 2782 },
    { 13, 5, 60, true, true, false, false, 0, 5378 },
    { 15, 6, 65, true, true, true, false, 0, 6742 },
    { 17, 7, 68, true, true, true, true, 0, 6970 },
    { 19, 7, 68, true, true, true, true, 1, 6974 },
    { 20, 8, 68, true, true, true, true, 2, 6978 },
    { 21, 9, 68, true, true, true, true, 3, 6982 },
    { 22, 10, 68, true, true, true, true, 3, 6982 },
} };

[[nodiscard]] const SessionVersion& sessionVersion(std::uint32_t version);

struct TracePointContent
{
    double time;
    float x;
    float y;
};

struct SoundContent
{
    std::vector<float> parameters; // as many words as the version carries
    std::string algorithmId = "buffer.resonance";
    std::uint32_t algorithmVersion = 1;
    std::uint32_t algorithmKind = 0;
    std::string motionId = "basic.sine";
    std::uint32_t motionVersion = 1;
    std::uint32_t tracePointCount = 0; // written as is, however many points follow
    double traceLengthBeats = 8.0;
    std::vector<TracePointContent> tracePoints;
    v5::RandomState randomState = v5::RandomState::seeded(v5::RandomState::defaultSeed);
    std::uint32_t evolveArmedWord = 0;
    std::uint32_t traceSpace = 0;
    v5::FieldGenerator field { v5::FieldGenerator::defaultSeed };
    std::uint64_t referenceId = 0;
};

struct ReferenceContent
{
    std::uint64_t id = 0;
    std::uint32_t sampleRate = 8000;
    std::uint32_t channels = 2;
    std::string name = "take";
    std::uint32_t frameCount = 0; // written as is
    std::vector<std::array<float, 2>> frames;
};

struct SessionContent
{
    SessionVersion version {};
    std::uint32_t magic = 0x3557444Bu; // "KDW5"
    std::uint32_t sceneMask = 0;
    std::uint32_t currentScene = 0;
    std::uint32_t compareSlot = 0;
    std::uint32_t fixedLatency = 0;
    std::uint32_t motionFilterVersion = 1;
    std::uint32_t handoverVersion = 1;
    std::array<SoundContent, 11> sounds;
    std::uint32_t referenceMarker = 1;
    std::uint32_t referenceCount = 0; // written as is
    std::vector<ReferenceContent> references;
};

// A new session as the given version writes it: default parameters, the identity of Buffer Resonance and the sine
// shape, empty traces, default random states and fields, no references; mode words a version insists on at 2.
[[nodiscard]] SessionContent defaultContent(std::uint32_t version);

// Sets the frames and the frame count, the id to the content's fingerprint (of the rate, channels and frames).
void setFrames(ReferenceContent& reference, std::vector<std::array<float, 2>> frames);
[[nodiscard]] std::uint64_t fingerprintOf(const ReferenceContent& reference);

// The chunk's bytes with the offsets of named fields: "sound<i>.parameters", "sound<i>.identity", "sound<i>.trace",
// "sound<i>.random", "sound<i>.field", "references", "reference<i>.frames" (the frame count word).
struct Chunk
{
    std::vector<std::uint8_t> bytes;
    std::map<std::string, std::size_t> offsets;

    [[nodiscard]] std::size_t at(const std::string& field) const { return offsets.at(field); }
    [[nodiscard]] std::int64_t size() const { return static_cast<std::int64_t>(bytes.size()); }
    // Overwrites the word at an offset and recomputes the CRC.
    void patchWord(std::size_t offset, std::uint32_t value);
    void reseal();
};

[[nodiscard]] Chunk buildSession(const SessionContent& content);

// A single-sound chunk: header, parameter words, for version 18 the identity block, CRC.
[[nodiscard]] Chunk buildSingleSound(std::uint32_t version, std::uint32_t layoutCode,
                                     const std::vector<float>& parameters, const SoundContent* identity = nullptr);

// Bitwise CRC-32 (reflected 0xEDB88320, all-ones start and final complement).
[[nodiscard]] std::uint32_t crcOf(const std::uint8_t* bytes, std::size_t length);
} // namespace vorlen::test
