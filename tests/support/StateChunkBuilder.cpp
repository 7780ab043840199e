/*
 * Turns a plain description of a session into the bytes of a state chunk, appended in order
 * through a Writer that fills the Chunk it refers to. buildSession goes through header, mode
 * words, sounds and references, and the SessionVersion row inside the content decides which blocks
 * appear. Counts, ids and markers go out as the content gives them, so a test can describe a chunk
 * that contradicts itself. The CRC comes last because it covers every byte before it; patchWord
 * and reseal change a finished chunk and renew that CRC.
 */
#include "StateChunkBuilder.h"

#include "V5/Parameters/ParameterDefinitions.h"

#include <bit>
#include <stdexcept>

namespace vorlen::test
{
namespace
{
class Writer
{
public:
    explicit Writer(Chunk& target) : chunk(target) {}

    void word(std::uint32_t value)
    {
        // Shifting sends the lowest byte first whatever the host's byte order: 0x3557444B becomes
        // 4B 44 57 35.
        for (int shift = 0; shift < 32; shift += 8)
            chunk.bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    void u64(std::uint64_t value)
    {
        // The low half goes first, so the eight bytes together are little-endian too.
        word(static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
        word(static_cast<std::uint32_t>(value >> 32));
    }
    void f32(float value) { word(std::bit_cast<std::uint32_t>(value)); }
    void f64(double value) { u64(std::bit_cast<std::uint64_t>(value)); }
    void text(std::string_view value)
    {
        word(static_cast<std::uint32_t>(value.size()));
        chunk.bytes.insert(chunk.bytes.end(), value.begin(), value.end());
    }
    // The offset is that of the next byte to be written, so a mark has to precede its block.
    void mark(const std::string& field) { chunk.offsets[field] = chunk.bytes.size(); }

    // The texts are not padded: the default identity takes 4 + 16 + 4 + 4 + 4 + 10 + 4 = 46 bytes,
    // so what follows need not lie on a multiple of four.
    void identity(const SoundContent& sound)
    {
        text(sound.algorithmId);
        word(sound.algorithmVersion);
        word(sound.algorithmKind);
        text(sound.motionId);
        word(sound.motionVersion);
    }

    void randomState(const SoundContent& sound)
    {
        const auto& r = sound.randomState;
        word(r.version);
        u64(r.seed);
        u64(r.generationCount);
        u64(r.evolveStepCount);
        // No stream count is written; a reader has to know how many there are.
        for (const auto& stream : r.streams)
        {
            u64(stream.state);
            u64(stream.increment);
        }
        word(r.engineSeed);
        word(r.family);
        word(r.algorithm);
        word(sound.evolveArmedWord);
        // The order in this list is the order in the chunk.
        for (const double v :
             { r.nextEvolveBoundary, r.lastEvolvePosition, r.lastChangePosition, r.lastAlgorithmChangePosition,
               r.levelMemory, r.transientMemory, r.surpriseMemory, r.evolveIntervalLength })
            f64(v);
    }

    void field(const SoundContent& sound)
    {
        const auto& f = sound.field;
        word(f.version);
        u64(f.seed);
        u64(f.epoch);
        u64(f.stream.state);
        u64(f.stream.increment);
        for (const float v : f.jitter)
            f32(v);
    }

    void sound(const SessionVersion& version, const SoundContent& sound, const std::string& name)
    {
        mark(name + ".parameters");
        for (const float v : sound.parameters)
            f32(v);
        // Set even when the version has no identity block; the offset then equals that of the
        // trace.
        mark(name + ".identity");
        if (version.identity)
            identity(sound);
        mark(name + ".trace");
        word(sound.tracePointCount);
        f64(sound.traceLengthBeats);
        for (const auto& p : sound.tracePoints)
        {
            f64(p.time);
            f32(p.x);
            f32(p.y);
        }
        mark(name + ".random");
        if (version.randomState)
            randomState(sound);
        mark(name + ".field");
        if (version.field)
        {
            word(sound.traceSpace);
            field(sound);
        }
        if (version.reference)
            u64(sound.referenceId);
    }

    void reference(const ReferenceContent& reference, const std::string& name)
    {
        u64(reference.id);
        word(reference.sampleRate);
        word(reference.channels);
        text(reference.name);
        mark(name + ".frames");
        word(reference.frameCount);
        for (const auto& frame : reference.frames)
        {
            f32(frame[0]);
            f32(frame[1]);
        }
    }

    // The CRC is computed before word appends it, so it does not cover itself. Nothing may be
    // written after this.
    void seal() { word(crcOf(chunk.bytes.data(), chunk.bytes.size())); }

private:
    Chunk& chunk;
};

// Takes a prefix of the current defaults for versions with fewer parameters. The count must not
// exceed the number of defaults, since the iterator range is not checked.
std::vector<float> firstDefaults(std::uint32_t count)
{
    const auto defaults = v5::defaultParameterValues();
    return { defaults.begin(), defaults.begin() + count };
}
} // namespace

// The reference points into the constant table and stays valid for the whole run. A number without
// a row, such as 18, throws.
const SessionVersion& sessionVersion(std::uint32_t version)
{
    for (const auto& row : sessionVersions)
        if (row.version == version)
            return row;
    throw std::invalid_argument("not a whole-session version");
}

SessionContent defaultContent(std::uint32_t version)
{
    SessionContent content;
    content.version = sessionVersion(version);
    for (auto& sound : content.sounds)
        sound.parameters = firstDefaults(content.version.parameterCount);
    // Each test is for one exact version: 20 writes the mode words 0, 2; 21 writes 0, 1, 2; and 22
    // writes 0, 1, 1.
    if (version == 20)
        content.motionFilterVersion = 2;
    if (version == 21)
        content.handoverVersion = 2;
    return content;
}

// 64-bit FNV-1a over little-endian words. It counts the frames themselves, not the frameCount
// field, and leaves the name out, so changing either of those keeps the fingerprint.
std::uint64_t fingerprintOf(const ReferenceContent& reference)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto add = [&hash](std::uint32_t word)
    {
        for (int i = 0; i < 4; ++i)
            hash = (hash ^ ((word >> (8 * i)) & 0xFFu)) * 0x100000001b3ull;
    };
    add(reference.sampleRate);
    add(reference.channels);
    add(static_cast<std::uint32_t>(reference.frames.size()));
    for (const auto& frame : reference.frames)
    {
        add(std::bit_cast<std::uint32_t>(frame[0]));
        add(std::bit_cast<std::uint32_t>(frame[1]));
    }
    // Zero is the default for both a reference's id and a sound's referenceId, so a fingerprint
    // never takes that value.
    return hash == 0 ? 1 : hash;
}

void setFrames(ReferenceContent& reference, std::vector<std::array<float, 2>> frames)
{
    // The count and the id are read from the stored frames, so the move comes first. The rate and
    // channels enter the id and must be set before this call.
    reference.frames = std::move(frames);
    reference.frameCount = static_cast<std::uint32_t>(reference.frames.size());
    reference.id = fingerprintOf(reference);
}

// An offset past the end throws. A word patched into the last four bytes is lost, because reseal
// writes the CRC there.
void Chunk::patchWord(std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
    reseal();
}

// Takes the last four bytes as the CRC's place whatever they hold, so the chunk must have at least
// four. After a cut, the four bytes now at the end are overwritten.
void Chunk::reseal()
{
    const std::size_t body = bytes.size() - 4;
    const std::uint32_t crc = crcOf(bytes.data(), body);
    for (int i = 0; i < 4; ++i)
        bytes[body + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
}

// With version 7's defaults the size is 28 header bytes, 11 sounds of 31 * 4 + 12 = 136 bytes and
// 4 for the CRC: 1528, the table's defaultBytes.
Chunk buildSession(const SessionContent& content)
{
    Chunk chunk;
    Writer w(chunk);
    const auto& version = content.version;
    for (const std::uint32_t header : { content.magic, version.version, version.layoutCode, version.parameterCount,
                                        content.sceneMask, content.currentScene, content.compareSlot })
        w.word(header);
    const std::array<std::uint32_t, 3> modeWords { content.fixedLatency, content.motionFilterVersion,
                                                   content.handoverVersion };
    // A version carries a prefix of the three words, so modeWords must not exceed 3.
    for (int i = 0; i < version.modeWords; ++i)
        w.word(modeWords[static_cast<std::size_t>(i)]);

    for (std::size_t i = 0; i < content.sounds.size(); ++i)
        w.sound(version, content.sounds[i], "sound" + std::to_string(i));

    if (version.reference)
    {
        w.mark("references");
        w.word(content.referenceMarker);
        w.word(content.referenceCount);
        for (std::size_t i = 0; i < content.references.size(); ++i)
            w.reference(content.references[i], "reference" + std::to_string(i));
    }
    w.seal();
    return chunk;
}

Chunk buildSingleSound(std::uint32_t version, std::uint32_t layoutCode, const std::vector<float>& parameters,
                       const SoundContent* identity)
{
    Chunk chunk;
    Writer w(chunk);
    for (const std::uint32_t header :
         { 0x3557444Bu, version, layoutCode, static_cast<std::uint32_t>(parameters.size()) })
        w.word(header);
    for (const float v : parameters)
        w.f32(v);
    // The pointer alone decides whether the block is written; the version is not consulted.
    if (identity != nullptr)
        w.identity(*identity);
    w.seal();
    return chunk;
}

std::uint32_t crcOf(const std::uint8_t* bytes, std::size_t length)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i)
    {
        crc ^= bytes[i];
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
} // namespace vorlen::test
