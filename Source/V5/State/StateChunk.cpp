/*
 * Turns a session into one little-endian byte chunk and back, closed by a CRC-32 of the bytes
 * before it. The writer produces a single format, the last row of the session layout table, and
 * returns an empty vector on failure. The reader picks a layout by the version word and parses
 * through a cursor whose error state sticks; it accepts ten whole-session versions and several
 * single-sound ones. The write and read methods of a block must keep the same field order. Parsed
 * data reaches the caller's objects after the entire chunk has passed.
 */
#include "V5/State/StateChunk.h"

#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/State/StateChecks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace vorlen::v5
{
namespace
{
namespace id = parameterIndex;

// The ASCII characters "KDW5" in chunk order, as the little-endian word at offset 0.
constexpr std::uint32_t chunkMagic = 0x3557444Bu;
// Version and layout must match a row of sessionLayouts, here the last one, or a chunk just
// written would not read back. The reader also derives the format flag from this version.
constexpr std::uint32_t writtenVersion = 22;
constexpr std::uint32_t writtenLayout = 10;
// Four words of 4 bytes each. In a whole session the session words start here and the parameters
// follow them.
constexpr std::size_t parametersOffset = 16; // after magic, version, layout code and parameter count
constexpr std::size_t crcBytes = 4;
// Enough for the four header words, which are read directly before any cursor exists.
constexpr std::int64_t smallestChunk = 16;
// The largest reference bank plus 1 MiB for everything else.
constexpr std::int64_t largestChunk = 34603008;
constexpr std::uint32_t referenceListMarker = 1;
constexpr float missingCodeValue = 1.0f; // code 255 of ALGORITHM and MOTION SHAPE
constexpr std::uint32_t lastAlgorithmKind = 2;
constexpr std::uint32_t lastScene = SessionModel::sceneCount;
constexpr std::uint32_t largestSceneMask = SessionModel::fullSceneMask;
constexpr std::uint32_t lastCompareSlot = 1;

// Whole sessions written before ENGINE BEHAVIOR existed carry 31 parameters and keep the Legacy behaviour.
constexpr std::uint32_t preBehaviourParameterCount = 31;
constexpr float legacyBehaviour = 0.0f;

// Upper bounds of the blocks, so that the writer reserves once: a sound block is its parameters, the identity with
// the longest identifiers, the trace's count and length, the random state, the space flag, the field generator and
// the reference id, then 16 bytes per trace point.
constexpr std::size_t headerBytes = 40;
// Five words (two text lengths, two versions and the kind) and two texts of up to 63 characters:
// 20 + 126 = 146 bytes.
constexpr std::size_t identityBytes = 4 * 5 + 2 * (SoundIdentity::idBytes - 1);
// The random state's 188 bytes are 28 for version, seed and counters, 80 for five streams, 16 for
// four words and 64 for eight doubles. The field generator's 100 are 4 + 32 + 64. A block added to
// writeSound needs its size added here.
constexpr std::size_t soundBytesWithoutPoints = 4 * parameterCount + identityBytes + 12 + 188 + 4 + 100 + 8;
constexpr std::size_t tracePointBytes = 16;
constexpr std::size_t referenceBytesWithoutFrames = 8 + 4 + 4 + 4 + ReferenceAudio::maximumNameBytes + 4;
// The shortest reference block a chunk can hold: a one-byte name and the fewest frames.
constexpr std::uint64_t smallestReferenceBytes =
    8 + 4 + 4 + 4 + 1 + 4 + ReferenceAudio::minimumFrames * ReferenceAudio::bytesPerFrame;

// Which blocks a whole-session version carries.
struct SessionLayout
{
    // The version alone selects the row; 17 and 19 share layout code 7 and differ in the mode
    // words they carry.
    std::uint32_t version;
    std::uint32_t layoutCode;
    // Both bounds are inclusive. The count in the chunk's header then says how many parameters
    // each of its sounds has.
    std::uint32_t fewestParameters;
    std::uint32_t mostParameters;
    bool identity;       // after the parameters
    bool randomState;    // after the trace
    bool field;          // the trace space flag and the field generator
    bool reference;      // a reference id per sound and the reference list
    int modeWords;       // fixed latency, motion-filter version, handover version: how many of them
    bool latestFilter;   // the motion-filter version must be 2
    bool latestHandover; // the handover version must be 2
};

// Adding a version means adding a row: a version absent from this table is tried as a single-sound
// chunk instead.
constexpr std::array<SessionLayout, 10> sessionLayouts { {
    { 7, 2, 31, 31, false, false, false, false, 0, false, false },
    { 9, 3, 37, 37, false, false, false, false, 0, false, false },
    { 11, 4, 48, 48, true, false, false, false, 0, false, false },
    { 13, 5, 60, 60, true, true, false, false, 0, false, false },
    { 15, 6, 65, 65, true, true, true, false, 0, false, false },
    { 17, 7, 67, 68, true, true, true, true, 0, false, false },
    { 19, 7, 67, 68, true, true, true, true, 1, false, false },
    { 20, 8, 67, 68, true, true, true, true, 2, true, false },
    { 21, 9, 67, 68, true, true, true, true, 3, false, true },
    { 22, 10, 67, 68, true, true, true, true, 3, false, false },
} };

// Frames are copied whole between a chunk and a reference on little-endian machines.
static_assert(sizeof(ReferenceFrame) == ReferenceAudio::bytesPerFrame);

// The fixed-size single-sound chunks: header and parameters only.
struct SingleSoundLayout
{
    std::uint32_t version;
    std::uint32_t layoutCode;
    std::uint32_t parameterCount;
    bool legacyBehaviour; // written before ENGINE BEHAVIOR existed
};

// Version 16 has two rows because its chunks hold either 67 or 68 parameters; the exact size tells
// a matching chunk from a cut one.
constexpr std::array<SingleSoundLayout, 8> singleSoundLayouts { {
    { 5, 1, 9, true },
    { 6, 2, 31, true },
    { 8, 3, 37, false },
    { 10, 4, 48, false },
    { 12, 5, 60, false },
    { 14, 6, 65, false },
    { 16, 7, 67, false },
    { 16, 7, 68, false },
} };

// The single-sound chunk that also carries the identity block; its size varies with the identifiers.
constexpr std::uint32_t identityChunkVersion = 18;
constexpr std::uint32_t identityChunkLayout = 7;
constexpr std::size_t largestIdentityChunk = 452;
// Version 16 chunks come from a build with the algorithms 0 to 5 only: a larger code there cannot mean today's entry.
constexpr std::uint32_t knownCodesOfVersion16 = 6;

// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes, so eight bytes fold in at once. A chunk
// with a full reference bank is some 33 MiB.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table 0 holds the CRC step of each byte value, worked bit by bit with the reflected CRC-32
// polynomial. Each further table pushes the entry of the one before through one more zero byte.
constexpr CrcTables makeCrcTables() noexcept
{
    CrcTables tables {};
    for (std::uint32_t n = 0; n < 256; ++n)
    {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (std::size_t n = 0; n < 256; ++n)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFFu];
    return tables;
}

// Built at compile time, so no first-use initialisation happens while a state is read or written.
constexpr CrcTables crcTables = makeCrcTables();

// Assembles the word from single bytes, so it needs no alignment and gives the same value on
// big-endian machines. The caller must know that four bytes are there.
std::uint32_t wordAt(const std::uint8_t* bytes) noexcept
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
           | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void storeWord(std::uint8_t* out, std::uint32_t value) noexcept
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The text ends at the first zero, or fills the array if there is none. The view points into the
// array passed in and must not outlive it.
std::string_view storedText(const std::array<char, SoundIdentity::idBytes>& id) noexcept
{
    const auto end = std::find(id.begin(), id.end(), '\0');
    return { id.data(), static_cast<std::size_t>(end - id.begin()) };
}

// "unavailable.algorithm.<code>" and the like: the name a sound without a stored identifier is written under.
class UnavailableName
{
public:
    // The prefix must fit the 48-character buffer with its number: "unavailable.algorithm." takes
    // 22 characters, and code 255 brings it to 25.
    UnavailableName(std::string_view prefix, int code) noexcept
    {
        std::copy(prefix.begin(), prefix.end(), text.begin());
        const auto [end, error] = std::to_chars(text.data() + prefix.size(), text.data() + text.size(), code);
        // If the number does not fit, the view is empty and writeId refuses it, so the write fails
        // instead of storing a cut name.
        length = error == std::errc() ? static_cast<std::size_t>(end - text.data()) : 0;
    }

    [[nodiscard]] std::string_view view() const noexcept { return { text.data(), length }; }

private:
    std::array<char, 48> text {};
    std::size_t length = 0;
};

// The growing chunk. Appends each word as four bytes, least significant first.
class StateWriter
{
public:
    explicit StateWriter(std::size_t capacity) { bytes.reserve(capacity); }

    void writeWord(std::uint32_t value)
    {
        std::array<std::uint8_t, 4> word {};
        storeWord(word.data(), value);
        bytes.insert(bytes.end(), word.begin(), word.end());
    }

    void writeU64(std::uint64_t value)
    {
        // The low half goes first, which keeps the whole 64-bit value little-endian.
        writeWord(static_cast<std::uint32_t>(value));
        writeWord(static_cast<std::uint32_t>(value >> 32));
    }

    void writeFloat(float value) { writeWord(std::bit_cast<std::uint32_t>(value)); }
    void writeDouble(double value) { writeU64(std::bit_cast<std::uint64_t>(value)); }

    // Stores the length and then the characters without a terminator. An empty, overlong or oddly
    // spelt text writes nothing.
    bool writeId(std::string_view text)
    {
        if (! isIdentifierText(text))
            return false;
        writeWord(static_cast<std::uint32_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        return true;
    }

    // Writes who the sound's algorithm and motion shape are. A code with a table entry is written
    // with the entry's data, whatever the record holds; a code without one keeps the stored
    // identity, so an unknown sound passes through this build unchanged.
    bool writeIdentity(const SoundRecord& sound)
    {
        const SoundIdentity& stored = sound.identity;
        const int k = choiceCode(sound.parameters[id::algorithm]);
        const int m = choiceCode(sound.parameters[id::motionShape]);
        // Codes at or past the table's size, such as the missing code 255, must not be used as an
        // index.
        const bool knownAlgorithm = k < static_cast<int>(algorithmCount);
        const bool knownShape = m < static_cast<int>(motionShapeCount);

        // Named objects, because the texts chosen below may be views into them and have to stay
        // valid until writeId has copied the characters.
        const UnavailableName unavailableAlgorithm { "unavailable.algorithm.", k };
        const UnavailableName unavailableShape { "unavailable.motion.", m };
        const std::string_view storedAlgorithm = storedText(stored.algorithmId);
        const std::string_view storedShape = storedText(stored.motionId);

        const AlgorithmInfo* entry = knownAlgorithm ? &algorithmRegistry[static_cast<std::size_t>(k)] : nullptr;
        const MotionShape* shape = knownShape ? &motionShapes[static_cast<std::size_t>(m)] : nullptr;
        // Three sources in order: the table, the stored text, and the made-up name when nothing
        // was stored. For code 255 that last one reads "unavailable.algorithm.255".
        const std::string_view algorithmText = entry != nullptr            ? entry->identifier
                                               : ! storedAlgorithm.empty() ? storedAlgorithm
                                                                           : unavailableAlgorithm.view();
        const std::string_view shapeText = shape != nullptr        ? shape->identifier
                                           : ! storedShape.empty() ? storedShape
                                                                   : unavailableShape.view();
        const auto algorithmVersion =
            entry != nullptr ? static_cast<std::uint32_t>(entry->version) : stored.algorithmVersion;
        const std::uint32_t kind = entry != nullptr ? algorithmKind(*entry) : stored.algorithmKind;
        const auto shapeVersion = shape != nullptr ? static_cast<std::uint32_t>(shape->version) : stored.motionVersion;

        // The reader refuses version 0, so a stored identity carrying it would make a chunk that never reads back.
        if (stored.algorithmKind > lastAlgorithmKind || algorithmVersion == 0 || shapeVersion == 0)
            return false;

        // A failure from here on leaves part of the block in the buffer; writeSessionState drops
        // the whole writer in that case.
        if (! writeId(algorithmText))
            return false;
        writeWord(algorithmVersion);
        writeWord(kind);
        if (! writeId(shapeText))
            return false;
        writeWord(shapeVersion);
        return true;
    }

    // Writes the 188 bytes that readRandomState takes back in the same order, after the same check
    // the reader applies.
    bool writeRandomState(const RandomState& state)
    {
        if (! validateRandomState(state))
            return false;

        writeWord(state.version);
        writeU64(state.seed);
        writeU64(state.generationCount);
        writeU64(state.evolveStepCount);
        for (const auto& stream : state.streams)
        {
            writeU64(stream.state);
            writeU64(stream.increment);
        }
        writeWord(state.engineSeed);
        writeWord(state.family);
        writeWord(state.algorithm);
        writeWord(state.evolveArmed ? 1u : 0u);
        // The interval length comes last, after the three memories; the reader's list of pointers
        // has the same sequence.
        for (const double value : { state.nextEvolveBoundary, state.lastEvolvePosition, state.lastChangePosition,
                                    state.lastAlgorithmChangePosition, state.levelMemory, state.transientMemory,
                                    state.surpriseMemory, state.evolveIntervalLength })
            writeDouble(value);
        return true;
    }

    // Checked before the first word, so a refused generator adds nothing to the chunk.
    bool writeFieldGenerator(const FieldGenerator& field)
    {
        if (! validateFieldGenerator(field))
            return false;

        writeWord(field.version);
        writeU64(field.seed);
        writeU64(field.epoch);
        writeU64(field.stream.state);
        writeU64(field.stream.increment);
        for (const float value : field.jitter)
            writeFloat(value);
        return true;
    }

    // Writes one sound in the order readSound expects: parameters, identity, trace, random state,
    // trace space, field generator, reference id. Parameters are validated first because the
    // identity derives its table indices from them, and the trace because its count bounds the
    // loop over the points.
    bool writeSound(const SoundRecord& sound)
    {
        if (! validateParameters(sound.parameters) || ! validateTrace(sound.trace))
            return false;

        for (const float value : sound.parameters)
            writeFloat(value);
        if (! writeIdentity(sound))
            return false;

        const TraceStore& trace = sound.trace;
        // Points have no padding or terminator; the count alone tells the reader where the random
        // state begins.
        writeWord(trace.count);
        writeDouble(trace.lengthBeats);
        for (std::uint32_t i = 0; i < trace.count; ++i)
        {
            writeDouble(trace.points[i].time);
            writeFloat(trace.points[i].x);
            writeFloat(trace.points[i].y);
        }

        if (! writeRandomState(sound.randomState))
            return false;
        // The space follows the random state instead of standing with the rest of the trace:
        // layouts without a field block lack this word.
        writeWord(trace.space);
        if (! writeFieldGenerator(sound.fieldGenerator))
            return false;
        writeU64(sound.referenceId);
        return true;
    }

    // Writes id, rate, channels, name and frames of one reference. It checks nothing itself;
    // writeSessionState has validated the list before the writer exists.
    void writeReference(const ReferenceAudio& reference)
    {
        writeU64(reference.id);
        writeWord(static_cast<std::uint32_t>(reference.sampleRate));
        writeWord(static_cast<std::uint32_t>(reference.channels));
        writeWord(static_cast<std::uint32_t>(reference.name.size()));
        bytes.insert(bytes.end(), reference.name.begin(), reference.name.end());
        writeWord(static_cast<std::uint32_t>(reference.frames.size()));

        // The frames are most of a chunk: written in one piece, each sample a float word.
        const std::size_t start = bytes.size();
        // The resize must cover all frames, since the copy below fills that many bytes. The output
        // pointer is taken afterwards because growing the vector may move its storage.
        bytes.resize(start + static_cast<std::size_t>(reference.decodedBytes()));
        std::uint8_t* out = bytes.data() + start;
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(out, reference.frames.data(), reference.frames.size() * sizeof(ReferenceFrame));
        else
            for (const auto& frame : reference.frames)
            {
                storeWord(out, std::bit_cast<std::uint32_t>(frame.left));
                storeWord(out + 4, std::bit_cast<std::uint32_t>(frame.right));
                out += ReferenceAudio::bytesPerFrame;
            }
    }

    // Closes the chunk with the CRC of everything before it.
    std::vector<std::uint8_t> finish()
    {
        // The CRC is computed before the word is appended, so it does not cover itself.
        writeWord(crc32(bytes.data(), bytes.size()));
        // A member is not moved out by a plain return, so the move saves copying what may be some
        // 33 MiB. The writer is spent afterwards.
        return std::move(bytes);
    }

private:
    std::vector<std::uint8_t> bytes;
};

// The writer's gate for the session words. Its limits are those readSessionWords applies to the
// written version, so that an accepted model can be read again.
bool hasValidSessionWords(const SessionModel& model) noexcept
{
    const auto isVersion = [](std::uint32_t v) { return v == 1 || v == 2; };
    return model.formatFlag <= 1 && model.sceneMask <= largestSceneMask && model.currentScene <= lastScene
           && model.compareSlot <= lastCompareSlot && model.fixedLatency <= 1 && isVersion(model.motionFilterVersion)
           && isVersion(model.handoverVersion);
}

std::size_t chunkCapacity(const SessionModel& model, const std::vector<ReferenceAudio>* references) noexcept
{
    // The two extra words are the reference list's marker and count.
    std::size_t bytes = headerBytes + 2 * 4 + crcBytes;
    // The counts are not validated yet at this point; the cap keeps an oversized one from
    // inflating the reservation.
    for (const auto& sound : model.sounds)
        bytes += soundBytesWithoutPoints + tracePointBytes * std::min(sound.trace.count, TraceStore::capacity);
    if (references != nullptr)
        for (const auto& reference : *references)
            bytes += referenceBytesWithoutFrames + reference.decodedBytes();
    return bytes;
}

// The read cursor over one chunk. A read past the readable size (the bytes before the CRC) yields 0 and clears ok;
// callers check ok before they use what they read.
class StateReader
{
public:
    // The cursor borrows the chunk and the layout, which must both outlive it. A null layout is
    // fine as long as readSound is not called. The parameter count must be checked by the caller
    // beforehand.
    StateReader(const std::uint8_t* chunk, std::size_t readableSize, std::uint32_t parameters,
                const SessionLayout* blocks) noexcept
        : bytes(chunk), readable(readableSize), parameterCount(parameters), layout(blocks)
    {
    }

    [[nodiscard]] bool isOk() const noexcept { return ok; }
    // Bytes left over count as a failure too: a chunk that is longer than its contents does not
    // match its layout.
    [[nodiscard]] bool isAtEnd() const noexcept { return ok && position == readable; }

    // Room for `count` items of `itemBytes` each before the CRC. Divided, not multiplied: no count can overflow it.
    [[nodiscard]] bool hasRoomFor(std::uint64_t count, std::uint64_t itemBytes) const noexcept
    {
        // A 16-byte chunk has 12 readable bytes while the cursor starts at 16. Without the
        // position test first, the unsigned subtraction would wrap to a huge number. The item size
        // must not be zero.
        return ok && position <= readable && count <= (readable - position) / itemBytes;
    }

    [[nodiscard]] bool isAvailable(std::uint64_t byteCount) const noexcept { return hasRoomFor(byteCount, 1); }

    std::uint32_t readWord() noexcept
    {
        // The position stays put on failure, and since the room test includes the flag, each later
        // read also yields 0. A run of reads can therefore be checked once at its end.
        if (! isAvailable(4))
        {
            ok = false;
            return 0;
        }
        const std::uint32_t value = wordAt(bytes + position);
        position += 4;
        return value;
    }

    std::uint64_t readU64() noexcept
    {
        // Two statements fix the order; inside one expression the compiler could read the high
        // half first.
        const std::uint64_t low = readWord();
        const std::uint64_t high = readWord();
        return low | (high << 32);
    }

    float readFloat() noexcept { return std::bit_cast<float>(readWord()); }
    double readDouble() noexcept { return std::bit_cast<double>(readU64()); }

    // The chunk's parameter words into the first values; the rest keep what they hold.
    bool readParameters(SoundRecord::Parameters& parameters) noexcept
    {
        // Nothing here limits the index, so the count must not exceed the array; the callers
        // compare it with their layout tables before they create the reader.
        for (std::uint32_t i = 0; i < parameterCount; ++i)
            parameters[i] = readFloat();
        return ok;
    }

    // Reads a length and that many characters. It refuses empty text, 64 characters or more, and
    // any character outside the identifier set; a refusal may leave the array partly filled, so
    // the sound must then be discarded.
    bool readId(std::array<char, SoundIdentity::idBytes>& id) noexcept
    {
        const std::uint32_t length = readWord();
        if (! ok || length < 1 || length >= SoundIdentity::idBytes || ! isAvailable(length))
            return false;

        // Clears the default or earlier text, so that a shorter identifier ends in zeros and
        // compares equal to the same text stored elsewhere.
        id.fill('\0');
        for (std::uint32_t i = 0; i < length; ++i)
        {
            const auto c = static_cast<char>(bytes[position + i]);
            if (! isIdentifierCharacter(c))
                return false;
            id[i] = c;
        }
        position += length;
        return true;
    }

    // The identity as stored; a code whose table entry does not match it becomes the missing code, so the sound keeps
    // the stored identity to be written back.
    bool readIdentity(SoundRecord& sound) noexcept
    {
        SoundIdentity& identity = sound.identity;
        if (! readId(identity.algorithmId))
            return false;
        identity.algorithmVersion = readWord();
        identity.algorithmKind = readWord();
        if (! readId(identity.motionId))
            return false;
        identity.motionVersion = readWord();
        // The flag is tested once for all the words above; after a short read they are 0 and mean
        // nothing.
        if (! ok || identity.algorithmKind > lastAlgorithmKind || identity.algorithmVersion == 0
            || identity.motionVersion == 0)
            return false;

        const int k = choiceCode(sound.parameters[id::algorithm]);
        // The parameters have to be read and validated before this, since the code taken from them
        // is used as a table index. The size test comes first in the expression for the same
        // reason.
        const bool algorithmMatches =
            k < static_cast<int>(algorithmCount) && matches(identity, algorithmRegistry[static_cast<std::size_t>(k)]);
        // Example: a chunk names version 2 of an algorithm whose entry here is version 1. The
        // parameter becomes code 255, the identity stays, and the next write stores version 2
        // again as long as 255 has no entry.
        if (! algorithmMatches)
            sound.parameters[id::algorithm] = missingCodeValue;

        const int m = choiceCode(sound.parameters[id::motionShape]);
        const bool shapeMatches =
            m < static_cast<int>(motionShapeCount) && matches(identity, motionShapes[static_cast<std::size_t>(m)]);
        if (! shapeMatches)
            sound.parameters[id::motionShape] = missingCodeValue;
        return true;
    }

    // Fills the state field by field, and may leave it half replaced when it returns false; the
    // caller then throws the sound away.
    bool readRandomState(RandomState& state) noexcept
    {
        state.version = readWord();
        state.seed = readU64();
        state.generationCount = readU64();
        state.evolveStepCount = readU64();
        for (auto& stream : state.streams)
        {
            stream.state = readU64();
            stream.increment = readU64();
        }
        state.engineSeed = readWord();
        state.family = readWord();
        state.algorithm = readWord();
        const std::uint32_t armed = readWord();
        // The flag is a whole word in the chunk. Values other than 0 and 1 are refused instead of
        // being folded into true, as they would not be written back the same.
        if (! ok || armed > 1)
            return false;
        state.evolveArmed = armed == 1;
        for (double* value : { &state.nextEvolveBoundary, &state.lastEvolvePosition, &state.lastChangePosition,
                               &state.lastAlgorithmChangePosition, &state.levelMemory, &state.transientMemory,
                               &state.surpriseMemory, &state.evolveIntervalLength })
            *value = readDouble();
        // Reading past the end gives zeros, some of which would pass the range checks, so the
        // cursor's flag has to be tested as well.
        return ok && validateRandomState(state);
    }

    bool readFieldGenerator(FieldGenerator& field) noexcept
    {
        field.version = readWord();
        field.seed = readU64();
        field.epoch = readU64();
        field.stream.state = readU64();
        field.stream.increment = readU64();
        for (float& value : field.jitter)
            value = readFloat();
        return ok && validateFieldGenerator(field);
    }

    // Checks that the points fit the store and the chunk, but not their times or values: the trace
    // space may follow later, and readSound validates the trace as a whole.
    bool readTrace(TraceStore& trace) noexcept
    {
        const std::uint32_t count = readWord();
        const double lengthBeats = readDouble();
        // Both limits matter: the capacity protects the fixed array, and the room test stops a cut
        // chunk before 16 bytes per point are read.
        if (! ok || count > TraceStore::capacity || ! hasRoomFor(count, tracePointBytes))
            return false;

        trace.count = count;
        trace.lengthBeats = lengthBeats;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            trace.points[i].time = readDouble();
            trace.points[i].x = readFloat();
            trace.points[i].y = readFloat();
        }
        return ok;
    }

    // Into a default sound: the blocks this version carries, then the checks of the whole record.
    bool readSound(SoundRecord& sound) noexcept
    {
        // Set before the read, because a chunk of 31 parameters leaves the later values as they
        // are. Chunks with more parameters keep the default or bring their own.
        if (parameterCount == preBehaviourParameterCount)
            sound.parameters[id::engineBehavior] = legacyBehaviour;
        // The first validation must precede readIdentity, which turns two of the values into table
        // indices.
        if (! readParameters(sound.parameters) || ! validateParameters(sound.parameters))
            return false;
        // Blocks a version lacks are skipped without moving the cursor, and the sound keeps its
        // defaults for them. The order of these tests is the order of the blocks in the chunk.
        if (layout->identity && ! readIdentity(sound))
            return false;
        if (! readTrace(sound.trace))
            return false;
        if (layout->randomState && ! readRandomState(sound.randomState))
            return false;
        if (layout->field)
        {
            sound.trace.space = readWord();
            if (! readFieldGenerator(sound.fieldGenerator))
                return false;
        }
        if (layout->reference)
            sound.referenceId = readU64();
        // Repeated for the parameters because readIdentity may have replaced two of them. The
        // trace can be judged here, now that its space is known as well.
        return ok && validateParameters(sound.parameters) && validateTrace(sound.trace);
    }

    // Every count and size comes from the chunk: each is checked against the bytes that are left before anything is
    // read or allocated for it.
    bool readReferenceList(std::vector<ReferenceAudio>& list)
    {
        const std::uint32_t marker = readWord();
        const std::uint32_t count = readWord();
        // The count is tested against the shortest possible block for each reference, so a count
        // the remaining bytes cannot hold fails before the reservation.
        if (! ok || marker != referenceListMarker || count > ReferenceAudio::maximumBankRecords
            || ! hasRoomFor(count, smallestReferenceBytes))
            return false;

        list.reserve(count);
        std::uint64_t totalBytes = 0;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            ReferenceAudio reference;
            reference.id = readU64();
            const std::uint32_t sampleRate = readWord();
            const std::uint32_t channels = readWord();
            const std::uint32_t nameLength = readWord();
            // The name's bytes must be confirmed before the string is built from them, since the
            // assignment reads the chunk directly.
            if (! ok || nameLength < 1 || nameLength > ReferenceAudio::maximumNameBytes || ! isAvailable(nameLength))
                return false;
            reference.name.assign(reinterpret_cast<const char*>(bytes + position), nameLength);
            position += nameLength;

            // Held in 64 bits, so that the multiplication by the frame size cannot overflow
            // whatever the stored word is.
            const std::uint64_t frameCount = readWord();
            if (! ok || ! hasRoomFor(frameCount, ReferenceAudio::bytesPerFrame))
                return false;
            // The total runs over the whole list, so several references that are each acceptable
            // can still exceed the bank's limit together.
            totalBytes += frameCount * ReferenceAudio::bytesPerFrame;
            // The rate is bounded before it is converted to a signed number below, and before the
            // memory for the frames is taken.
            if (frameCount < ReferenceAudio::minimumFrames || totalBytes > ReferenceAudio::maximumBankBytes
                || sampleRate < ReferenceAudio::minimumSampleRate || sampleRate > ReferenceAudio::maximumSampleRate
                || frameCount > ReferenceAudio::maximumSeconds * sampleRate)
                return false;

            reference.sampleRate = static_cast<std::int32_t>(sampleRate);
            reference.channels = channels <= 2 ? static_cast<std::int32_t>(channels) : 0; // 0 fails the list check
            reference.frames.resize(static_cast<std::size_t>(frameCount));
            readFrames(reference.frames);
            list.push_back(std::move(reference));
        }
        // The bank's own check covers what single records cannot show, such as an id that occurs
        // twice.
        return validateReferenceList(list);
    }

private:
    // Frames whose bytes are known to be there.
    void readFrames(std::vector<ReferenceFrame>& frames) noexcept
    {
        // The caller has tested the room and sized the vector. The position moves by the same byte
        // count that is copied.
        const std::uint8_t* in = bytes + position;
        position += frames.size() * sizeof(ReferenceFrame);
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(frames.data(), in, frames.size() * sizeof(ReferenceFrame));
        else
            for (auto& frame : frames)
            {
                frame.left = std::bit_cast<float>(wordAt(in));
                frame.right = std::bit_cast<float>(wordAt(in + 4));
                in += ReferenceAudio::bytesPerFrame;
            }
    }

    // Text, version and kind must all agree. A matching name alone is not enough, because another
    // version or kind under it may be a different sound.
    static bool matches(const SoundIdentity& identity, const AlgorithmInfo& entry) noexcept
    {
        return storedText(identity.algorithmId) == entry.identifier
               && identity.algorithmVersion == static_cast<std::uint32_t>(entry.version)
               && identity.algorithmKind == algorithmKind(entry);
    }

    // A motion shape has no kind, so its name and version decide.
    static bool matches(const SoundIdentity& identity, const MotionShape& shape) noexcept
    {
        return storedText(identity.motionId) == shape.identifier
               && identity.motionVersion == static_cast<std::uint32_t>(shape.version);
    }

    const std::uint8_t* bytes;
    std::size_t readable;
    std::uint32_t parameterCount;
    const SessionLayout* layout;
    // Starts past the header, whose four words the calling functions read from the chunk
    // themselves.
    std::size_t position = parametersOffset;
    // Once cleared it is not set again; one reader serves one attempt at one chunk.
    bool ok = true;
};

// Needs at least four bytes; readSessionState refuses anything below 16 before this runs.
bool hasValidCrc(const std::uint8_t* chunk, std::size_t size) noexcept
{
    return wordAt(chunk + size - crcBytes) == crc32(chunk, size - crcBytes);
}

bool hasMagic(const std::uint8_t* chunk) noexcept
{
    return wordAt(chunk) == chunkMagic;
}

// A single-sound chunk of the fixed-size versions 5 to 16: the parameters it carries over the defaults.
bool readLegacySound(const std::uint8_t* chunk, std::size_t size, SoundRecord::Parameters& parameters) noexcept
{
    const std::uint32_t version = wordAt(chunk + 4);
    const std::uint32_t layoutCode = wordAt(chunk + 8);
    const std::uint32_t count = wordAt(chunk + 12);
    // Version, layout code, count and size must all fit one row. A version 5 chunk with 9
    // parameters is 16 + 36 + 4 = 56 bytes long, and one of 68 parameters takes 292.
    const auto row = std::find_if(singleSoundLayouts.begin(), singleSoundLayouts.end(),
                                  [&](const SingleSoundLayout& l)
                                  {
                                      return l.version == version && l.layoutCode == layoutCode
                                             && l.parameterCount == count
                                             && size == parametersOffset + 4 * std::size_t { count } + crcBytes;
                                  });
    // The CRC comes last because it has to walk the chunk, while the tests before it look at a few
    // words.
    if (size <= 19 || row == singleSoundLayouts.end() || ! hasMagic(chunk) || ! hasValidCrc(chunk, size))
        return false;

    parameters = defaultParameterValues();
    // The behaviour is set over the defaults before the read, so it stands when the chunk's
    // parameters end before it.
    if (row->legacyBehaviour)
        parameters[id::engineBehavior] = legacyBehaviour;
    // No layout is needed, because readParameters is the one block method called on this reader.
    StateReader reader(chunk, size - crcBytes, count, nullptr);
    if (! reader.readParameters(parameters) || ! validateParameters(parameters))
        return false;

    if (version == 16)
    {
        // These chunks carry no identity to compare with the tables, so the code itself decides: 5
        // stands, while 6 and above become the missing code.
        if (static_cast<std::uint32_t>(choiceCode(parameters[id::algorithm])) >= knownCodesOfVersion16)
            parameters[id::algorithm] = missingCodeValue;
        if (choiceCode(parameters[id::motionShape]) >= static_cast<int>(motionShapeCount))
            parameters[id::motionShape] = missingCodeValue;
    }
    return true;
}

// The parameters of a single-sound chunk (the identity of a version 18 chunk only decides which codes stand).
bool readLegacyState(const std::uint8_t* chunk, std::size_t size, SoundRecord::Parameters& parameters)
{
    // Versions outside both families also take this path and are refused there, since no row
    // matches them.
    if (wordAt(chunk + 4) != identityChunkVersion)
        return readLegacySound(chunk, size, parameters);

    const std::uint32_t count = wordAt(chunk + 12);
    // The size can only be bounded here, not compared exactly, as the identifiers vary in length;
    // the end-of-chunk test below settles it.
    if (size <= 19 || size > largestIdentityChunk || ! hasMagic(chunk) || wordAt(chunk + 8) != identityChunkLayout
        || (count != parameterCount - 1 && count != parameterCount) || ! hasValidCrc(chunk, size))
        return false;

    constexpr SessionLayout identityOnly {
        identityChunkVersion, identityChunkLayout, 67, 68, true, false, false, false, 0, false, false
    };
    // On the heap, because a sound record with its trace is about 66 KB.
    auto sound = std::make_unique<SoundRecord>();
    StateReader reader(chunk, size - crcBytes, count, &identityOnly);
    // The order carries the meaning: validated parameters first, then the identity that may
    // replace two of them with the missing code, then the test that nothing is left over.
    if (! reader.readParameters(sound->parameters) || ! validateParameters(sound->parameters)
        || ! reader.readIdentity(*sound) || ! reader.isAtEnd())
        return false;

    parameters = sound->parameters;
    return true;
}

// Returns a pointer into the constant table, valid for the whole run, or null for a version that
// is not a whole session.
const SessionLayout* findSessionLayout(std::uint32_t version) noexcept
{
    for (const auto& layout : sessionLayouts)
        if (layout.version == version)
            return &layout;
    return nullptr;
}

// Reads three to six words depending on the version. Mode words that a version lacks keep the
// fresh model's values, which are tested along with the ones that were read.
bool readSessionWords(StateReader& reader, const SessionLayout& layout, SessionModel& model) noexcept
{
    model.sceneMask = reader.readWord();
    model.currentScene = reader.readWord();
    model.compareSlot = reader.readWord();
    // The mode words were added one after another, so a count says which are there: version 20 has
    // 2, hence a latency and a filter version but no handover version.
    if (layout.modeWords >= 1)
        model.fixedLatency = reader.readWord();
    if (layout.modeWords >= 2)
        model.motionFilterVersion = reader.readWord();
    if (layout.modeWords >= 3)
        model.handoverVersion = reader.readWord();
    // Not stored in the chunk: it tells whether the session came in the format written today.
    model.formatFlag = layout.version == writtenVersion ? 1u : 0u;

    // Version 20 accepts filter version 2 alone, and version 21 handover version 2 alone; the
    // other rows take 1 or 2 for both.
    const auto isVersion = [](std::uint32_t v, bool latestOnly) { return v == 2 || (v == 1 && ! latestOnly); };
    return reader.isOk() && isVersion(model.motionFilterVersion, layout.latestFilter)
           && isVersion(model.handoverVersion, layout.latestHandover) && model.sceneMask <= largestSceneMask
           && model.currentScene <= lastScene && model.compareSlot <= lastCompareSlot && model.fixedLatency <= 1;
}

// A whole session into a fresh model; null when anything fails. The header and the CRC come first, so that nothing is
// allocated for a chunk that is damaged or not ours.
std::unique_ptr<SessionModel> readWholeSession(const std::uint8_t* chunk, std::size_t size, const SessionLayout& layout,
                                               std::vector<ReferenceAudio>& list)
{
    // Bounding the count here is what keeps readParameters within the parameter array for each
    // sound.
    const std::uint32_t count = wordAt(chunk + 12);
    if (count < layout.fewestParameters || count > layout.mostParameters)
        return nullptr;
    if (! hasMagic(chunk) || wordAt(chunk + 8) != layout.layoutCode || ! hasValidCrc(chunk, size))
        return nullptr;

    auto model = SessionModel::create();
    StateReader reader(chunk, size - crcBytes, count, &layout);
    if (! readSessionWords(reader, layout, *model))
        return nullptr;
    // Sounds vary in length with their traces and identifiers, so each starts where the one before
    // ended; a failure in one makes the rest unreadable and rejects the session.
    for (auto& sound : model->sounds)
        if (! reader.readSound(sound))
            return nullptr;
    // Versions without references leave the list empty.
    if (layout.reference && ! reader.readReferenceList(list))
        return nullptr;
    // The explicit move is needed: a local named inside a conditional expression is not moved by
    // the return on its own.
    return reader.isAtEnd() ? std::move(model) : nullptr;
}
} // namespace

// The standard CRC-32, starting from all ones and inverted at the end. The ASCII digits 123456789
// give 0xCBF43926, eight of them through the block loop and the ninth through the tail; an empty
// input gives 0.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length) noexcept
{
    const auto& t = crcTables;
    std::uint32_t c = 0xFFFFFFFFu;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8)
    {
        const std::uint32_t low = c ^ wordAt(bytes + i);
        const std::uint32_t high = wordAt(bytes + i + 4);
        // The first byte of the block still has seven behind it and so uses table 7, down to the
        // last byte with table 0. The running CRC was folded into the first four bytes above.
        c = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24]
            ^ t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
    }
    // Up to seven remaining bytes go one at a time through table 0, which continues the same CRC.
    for (; i < length; ++i)
        c = t[0][(c ^ bytes[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Writes the current format whatever version the model was loaded from. An empty result means
// failure, as a written chunk has at least its header. The format flag is checked but not stored.
std::vector<std::uint8_t> writeSessionState(const SessionModel& model, const std::vector<ReferenceAudio>* references)
{
    // The list is checked before anything is reserved, and writeReference relies on that.
    if (! hasValidSessionWords(model) || (references != nullptr && ! validateReferenceList(*references)))
        return {};

    try
    {
        StateWriter writer(chunkCapacity(model, references));
        // These ten words are the 40 header bytes; the first four sit where every reader looks for
        // them, and the other six are read by readSessionWords in this order.
        for (const std::uint32_t word :
             { chunkMagic, writtenVersion, writtenLayout, static_cast<std::uint32_t>(parameterCount), model.sceneMask,
               model.currentScene, model.compareSlot, model.fixedLatency, model.motionFilterVersion,
               model.handoverVersion })
            writer.writeWord(word);

        for (const auto& sound : model.sounds)
            if (! writer.writeSound(sound))
                return {};

        writer.writeWord(referenceListMarker);
        // A null list is written as a count of 0, so the block is present either way and the
        // reader needs no special case.
        writer.writeWord(references != nullptr ? static_cast<std::uint32_t>(references->size()) : 0u);
        if (references != nullptr)
            for (const auto& reference : *references)
                writer.writeReference(reference);

        return writer.finish();
    }
    catch (const std::bad_alloc&)
    {
        // The host asks through a C interface that must not see an exception: no memory, no state.
        return {};
    }
}

// Returns true when the whole chunk was accepted. A null reference pointer drops the references,
// although they are still parsed and checked.
bool readSessionState(const void* chunk, std::int64_t size, SessionModel& model,
                      std::vector<ReferenceAudio>* references)
{
    // The lower bound makes the header words readable; it also comes before the cast to an
    // unsigned size, which would turn a negative size into a huge one.
    if (chunk == nullptr || size < smallestChunk || size > largestChunk)
        return false;

    const auto* bytes = static_cast<const std::uint8_t*>(chunk);
    const auto length = static_cast<std::size_t>(size);

    try
    {
        // Everything is parsed into fresh records: a chunk that fails anywhere leaves the outputs as they were.
        std::unique_ptr<SessionModel> parsed;
        std::vector<ReferenceAudio> list;

        // The version word is looked at before the magic and the CRC, which each branch then tests
        // itself.
        if (const SessionLayout* layout = findSessionLayout(wordAt(bytes + 4)))
            parsed = readWholeSession(bytes, length, *layout, list);
        else if (SoundRecord::Parameters parameters {}; readLegacyState(bytes, length, parameters))
        {
            // A single-sound chunk replaces the current sound's parameters; the other sounds and
            // the session words stay as a new session has them.
            parsed = SessionModel::create();
            parsed->sounds[SessionModel::currentSound].parameters = parameters;
        }

        if (parsed == nullptr)
            return false;

        model = *parsed;
        // After a chunk without references this clears the caller's list, so references of the
        // previous session do not linger.
        if (references != nullptr)
            *references = std::move(list);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace vorlen::v5
