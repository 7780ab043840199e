// The state chunk: the layout the writer produces, round trips, the writer's refusals, every older version the
// reader accepts (built by the test's own chunk builder from the layout description), and the reference records.
#include "V5/State/StateChunk.h"

#include "Imprint/ReferenceAudio.h"
#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/SessionModel.h"

#include "AllocationCounter.h"
#include "ReferenceSamples.h"
#include "SessionSamples.h"
#include "StateChunkBuilder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace vorlen::v5;
namespace id = parameterIndex;
namespace test = vorlen::test;
using test::codeValue;
using test::makeReference;
using test::richSession;
using test::someReferences;

namespace
{
// NaN compares false with everything, so a range check written as "below the minimum or above the
// maximum" lets it through. The refusal cases use it to show that parameters and samples are
// checked for it.
constexpr float nanValue = std::numeric_limits<float>::quiet_NaN();

// The view ends at the first zero byte, or at the end of the array if there is none, so a full
// array needs no terminator. It points into the caller's record and must not outlive it.
std::string_view text(const std::array<char, SoundIdentity::idBytes>& bytes)
{
    return { bytes.data(), ::strnlen(bytes.data(), bytes.size()) };
}

// Reads a little-endian word without relying on the host's byte order or on alignment. The bytes
// are widened before the shift because a promoted int shifted by 24 could reach the sign bit, and
// at() throws on an offset outside the chunk.
std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes.at(offset)) | (static_cast<std::uint32_t>(bytes.at(offset + 1)) << 8)
           | (static_cast<std::uint32_t>(bytes.at(offset + 2)) << 16)
           | (static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24);
}

// Strings are stored as a length word followed by the characters, with no terminator. The offset
// has to be that of such a length word: bytes 3 0 0 0 'a' 'b' 'c' give "abc", and the next field
// starts at offset + 4 + 3.
std::string textAt(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    const auto length = wordAt(bytes, offset);
    return { reinterpret_cast<const char*>(bytes.data() + offset + 4), length };
}

// Everything the chunk carries, compared field by field (the format flag is not written: the reader sets it).
void expectSameSession(const SessionModel& a, const SessionModel& b)
{
    EXPECT_EQ(a.sceneMask, b.sceneMask);
    EXPECT_EQ(a.currentScene, b.currentScene);
    EXPECT_EQ(a.compareSlot, b.compareSlot);
    EXPECT_EQ(a.fixedLatency, b.fixedLatency);
    EXPECT_EQ(a.motionFilterVersion, b.motionFilterVersion);
    EXPECT_EQ(a.handoverVersion, b.handoverVersion);
    for (std::size_t i = 0; i < SessionModel::soundCount; ++i)
    {
        const auto& x = a.sounds[i];
        const auto& y = b.sounds[i];
        EXPECT_TRUE(x.equals(y, true)) << "sound " << i;
        EXPECT_EQ(x.randomState, y.randomState) << "sound " << i;
        EXPECT_TRUE(x.trace.sameTrace(y.trace)) << "sound " << i;
    }
}

void expectSameReferences(const std::vector<ReferenceAudio>& a, const std::vector<ReferenceAudio>& b)
{
    // A fatal assertion in a helper returns from the helper and not from the calling test. Here it
    // keeps the loop from indexing past the end of the shorter list.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ(a[i].id, b[i].id);
        EXPECT_EQ(a[i].sampleRate, b[i].sampleRate);
        EXPECT_EQ(a[i].channels, b[i].channels);
        EXPECT_EQ(a[i].name, b[i].name);
        // Compared as a single bool, so a mismatch reports the reference's index instead of
        // printing sample data.
        EXPECT_TRUE(a[i].frames == b[i].frames) << "reference " << i;
    }
}

// The PCG32 multiplier's inverse modulo 2^64 (Newton's iteration doubles the correct low bits each step).
std::uint64_t inverseMultiplier()
{
    // An odd number is its own inverse modulo 8, so this start already has three correct low bits.
    // Five steps take that through 6, 12, 24 and 48 to 96, which covers the 64 needed; four would
    // stop at 48. Unsigned wraparound does the reduction modulo 2^64.
    std::uint64_t x = Pcg32::multiplier;
    for (int i = 0; i < 5; ++i)
        x *= 2 - Pcg32::multiplier * x;
    return x;
}

// The field seed whose first draw comes from the stream state given.
std::uint64_t fieldSeedDrawingFrom(std::uint64_t state)
{
    // PCG32 needs an odd increment, so the sequence number is shifted up and the low bit set. This
    // has to match the increment the generator itself derives, or the seed computed below leads to
    // another state.
    const std::uint64_t increment = (FieldGenerator::streamSequence << 1) | 1u;
    // Seeding leaves the stream at (seed + increment) * multiplier + increment. This undoes those
    // steps in reverse order: subtract the increment, multiply by the inverse, subtract the
    // increment again.
    return (state - increment) * inverseMultiplier() - increment;
}
} // namespace

TEST(StateChunk, Crc32IsTheStandardOne)
{
    const std::string_view check = "123456789";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(check.data());
    // 0xCBF43926 is the published check value of CRC-32 for these nine digits. The builder's
    // separate implementation is held to the same value, because the chunks it seals must get past
    // the reader's CRC check.
    EXPECT_EQ(crc32(bytes, check.size()), 0xCBF43926u);
    EXPECT_EQ(test::crcOf(bytes, check.size()), 0xCBF43926u);
    // With no input the initial and the final inversion cancel out, which leaves 0.
    EXPECT_EQ(crc32(bytes, 0), 0u);
}

// The offsets here are written out as literals, so a change to the layout fails this test even
// when writer and reader change together and the round trips still pass.
TEST(StateChunk, DefaultSessionHasTheDocumentedLayout)
{
    const auto model = SessionModel::create();
    const auto chunk = writeSessionState(*model, nullptr);
    // 40 header bytes, 11 sound blocks of 630 and three closing words: 40 + 6930 + 12 = 6982.
    ASSERT_EQ(chunk.size(), 6982u);

    // Header: "KDW5", version 22, layout code 10, 68 parameters, then the six session words.
    EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 4), "KDW5");
    // Nine words starting at offset 4, after the four letters, end at offset 40, where the first
    // sound block begins.
    const std::uint32_t header[] = { 22, 10, 68, 0, 0, 0, 0, 1, 1 };
    for (std::size_t i = 0; i < std::size(header); ++i)
        EXPECT_EQ(wordAt(chunk, 4 + 4 * i), header[i]) << "header word " << i + 1;

    // Sound blocks of 630 bytes: the identity follows the 68 parameter words.
    for (std::size_t sound = 0; sound < SessionModel::soundCount; ++sound)
    {
        // Fixed strides work here because the sounds of a new session have identities of equal
        // length. Sound 2 starts at 40 + 1260 = 1300; a longer identifier in one block would shift
        // the blocks after it.
        const std::size_t block = 40 + 630 * sound;
        // Parameters are stored as the bit patterns of their floats, four bytes each, so 68 of
        // them take the 272 bytes that precede the identity.
        EXPECT_EQ(std::bit_cast<float>(wordAt(chunk, block + 4 * id::engineBehavior)), 1.0f);
        EXPECT_EQ(textAt(chunk, block + 272), "buffer.resonance");
        // The motion identifier follows 28 bytes later: 4 for the length word, 16 for
        // "buffer.resonance", 4 for the algorithm version and 4 for its kind.
        EXPECT_EQ(textAt(chunk, block + 272 + 28), "basic.sine");
    }
    EXPECT_EQ(wordAt(chunk, 6970), 1u); // reference list marker
    EXPECT_EQ(wordAt(chunk, 6974), 0u); // no references
    // The last word is the CRC of everything before it, so it covers 6978 of the 6982 bytes and
    // not itself.
    EXPECT_EQ(wordAt(chunk, 6978), test::crcOf(chunk.data(), 6978));

    // Byte for byte what the layout description gives for a new session.
    EXPECT_EQ(chunk, test::buildSession(test::defaultContent(22)).bytes);
}

// Writes a session, reads it into a new one and writes that again. Equal bytes show that nothing
// the chunk carries was lost or altered on the way, and the field comparisons help to locate a
// difference.
TEST(StateChunk, RoundTripsAreByteIdentical)
{
    // The second case keeps a pointer to this list, so it has to be declared before the cases and
    // outlive them.
    const auto references = someReferences();
    const struct
    {
        const char* name;
        std::unique_ptr<SessionModel> model;
        const std::vector<ReferenceAudio>* references;
        bool identitiesAsWritten; // a new session's empty identities read back as the registry's
    } cases[] = {
        { "default session", SessionModel::create(), nullptr, false },
        { "scenes, full traces, moved random states and fields, references", richSession(references), &references,
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto chunk = writeSessionState(*c.model, c.references);
        ASSERT_FALSE(chunk.empty());

        auto read = SessionModel::create();
        std::vector<ReferenceAudio> readReferences;
        ASSERT_TRUE(readSessionState(chunk.data(), static_cast<std::int64_t>(chunk.size()), *read, &readReferences));
        // The reader sets the flag to 1 for version 22; the older versions read further down leave
        // it at 0.
        EXPECT_EQ(read->formatFlag, 1u);
        if (c.references != nullptr)
            expectSameReferences(readReferences, *c.references);
        else
            EXPECT_TRUE(readReferences.empty());
        if (c.identitiesAsWritten)
            expectSameSession(*read, *c.model);

        // For the default case the first write got a null pointer and this one gets an empty list.
        // Both have to give the same bytes, a reference count of 0.
        EXPECT_EQ(writeSessionState(*read, &readReferences), chunk);
    }
}

// The counterpart of the refusal test below: values at the very edge of the permitted ranges have
// to be written, and the reader has to accept them and return the same records. A check tightened
// by one rounding step would fail here.
TEST(StateChunk, ReachableEdgesOfTheRecordsAreWritten)
{
    const struct
    {
        const char* name;
        std::function<void(SoundRecord&)> change;
    } cases[] = {
        // Draws at the two ends of the jitter span round to floats just outside +/-0.15.
        { "jitter drawn from the top output", [](SoundRecord& s)
          { s.fieldGenerator = FieldGenerator(fieldSeedDrawingFrom((1ull << 59) - (1ull << 41))); } },
        { "jitter drawn from output 0",
          [](SoundRecord& s) { s.fieldGenerator = FieldGenerator(fieldSeedDrawingFrom(0)); } },
        { "positions at +/-1e12 beats",
          [](SoundRecord& s)
          {
              // The limit itself is accepted with either sign. The refusal test uses the next
              // double above 1e12, so the two tests together fix the exact boundary.
              s.randomState.lastChangePosition = -1.0e12;
              s.randomState.nextEvolveBoundary = 1.0e12;
          } },
        { "a point at the length plus 1e-7",
          [](SoundRecord& s)
          {
              // The count decides how many points belong to the trace, so it has to be raised
              // along with the points that are filled in.
              s.trace.count = 2;
              s.trace.lengthBeats = 1.0;
              s.trace.points[0] = { 0.0, 0.0f, 1.0f };
              // Point times may pass the length by a tolerance of 1e-7, and this one sits exactly
              // on it. The refusal test goes one double further.
              s.trace.points[1] = { 1.0 + 1e-7, 1.0f, 0.0f };
          } },
        { "missing algorithm and shape codes",
          [](SoundRecord& s)
          {
              // 1.0 is code 255, the marker for a missing algorithm or shape. With no stored
              // identifier to go with it, the writer has to make up an "unavailable" name and not
              // refuse the session.
              s.parameters[id::algorithm] = 1.0f;
              s.parameters[id::motionShape] = codeValue(65);
          } },
    };

    // The state has bits 41 to 58 set. PCG32 xors it with itself shifted right by 18, which sets
    // bits 23 to 58, and a shift by 27 then leaves 32 ones. The rotation count comes from bits 59
    // and up, which are 0, so the output is 0xFFFFFFFF. State 0 gives output 0 in the same way.
    const auto field = FieldGenerator(fieldSeedDrawingFrom((1ull << 59) - (1ull << 41)));
    ASSERT_EQ(field.jitter[0], static_cast<float>(0.15));
    // The float nearest to 0.15 is about 0.150000006, so a limit of 0.15 compared in double would
    // refuse a jitter the generator can really produce. These assertions make sure the two seeds
    // do reach that situation.
    ASSERT_GT(static_cast<double>(field.jitter[0]), 0.15);
    ASSERT_LT(static_cast<double>(FieldGenerator(fieldSeedDrawingFrom(0)).jitter[0]), -0.15);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto model = SessionModel::create();
        c.change(model->sounds[5]);
        const auto chunk = writeSessionState(*model, nullptr);
        ASSERT_FALSE(chunk.empty());

        auto read = SessionModel::create();
        // A null reference list is allowed when the caller does not want the references.
        ASSERT_TRUE(readSessionState(chunk.data(), static_cast<std::int64_t>(chunk.size()), *read, nullptr));
        EXPECT_EQ(read->sounds[5].fieldGenerator, model->sounds[5].fieldGenerator);
        EXPECT_EQ(read->sounds[5].randomState, model->sounds[5].randomState);
        EXPECT_TRUE(read->sounds[5].trace.sameTrace(model->sounds[5].trace));
    }
}

TEST(StateChunk, WriterRefusesWhatFailsTheChecks)
{
    // Gives the smallest double above x, so a case fails by the least possible amount.
    // justAbove(512.0) is 512 + 2^-43, which a check with any slack would let through.
    const auto justAbove = [](double x) { return std::nextafter(x, std::numeric_limits<double>::infinity()); };
    // The cases start from a new session, which the writer accepts as it is, so an empty result
    // can be put down to the change the case makes.
    const struct
    {
        const char* name;
        std::function<void(SessionModel&)> change;
    } cases[] = {
        { "BUFFER SYNC at 0.5", [](SessionModel& m) { m.sounds[3].parameters[id::bufferSync] = 0.5f; } },
        { "a NaN parameter", [](SessionModel& m) { m.sounds[0].parameters[id::mix] = nanValue; } },
        { "a parameter above 1", [](SessionModel& m) { m.sounds[10].parameters[id::mix] = 1.0001f; } },
        { "two trace points at the same time",
          [](SessionModel& m)
          {
              // Times have to increase strictly, so two equal ones are enough for a refusal. Both
              // points need to be inside the count to belong to the trace.
              auto& t = m.sounds[2].trace;
              t.count = 2;
              t.points[0].time = 1.0;
              t.points[1].time = 1.0;
          } },
        { "a trace point past the length plus 1e-7",
          [&](SessionModel& m)
          {
              // The sum 2.0 + 1e-7 is the last time allowed for a length of 2.0, and the case uses
              // the next double after it.
              auto& t = m.sounds[2].trace;
              t.count = 1;
              t.lengthBeats = 2.0;
              t.points[0].time = justAbove(2.0 + 1e-7);
          } },
        { "a trace longer than 512 beats", [&](SessionModel& m) { m.sounds[1].trace.lengthBeats = justAbove(512.0); } },
        { "a trace of length 0", [](SessionModel& m) { m.sounds[1].trace.lengthBeats = 0.0; } },
        { "a trace space of 2", [](SessionModel& m) { m.sounds[1].trace.space = 2; } },
        { "a trace X above 1",
          [](SessionModel& m)
          {
              // Raising the count brings point 0 into use; a new session's trace does not count on
              // it.
              m.sounds[1].trace.count = 1;
              m.sounds[1].trace.points[0].x = 1.5f;
          } },
        { "a wrong stream increment", [](SessionModel& m) { m.sounds[4].randomState.streams[3].increment += 2; } },
        { "a random family of 6", [](SessionModel& m) { m.sounds[4].randomState.family = 6; } },
        { "a position past 1e12 beats",
          [&](SessionModel& m) { m.sounds[4].randomState.lastEvolvePosition = justAbove(1.0e12); } },
        { "a memory above 1", [](SessionModel& m) { m.sounds[4].randomState.transientMemory = 1.01; } },
        { "jitter of 0.16", [](SessionModel& m) { m.sounds[6].fieldGenerator.jitter[9] = 0.16f; } },
        { "a field of version 2", [](SessionModel& m) { m.sounds[6].fieldGenerator.version = 2; } },
        { "a stored kind of 3", [](SessionModel& m) { m.sounds[8].identity.algorithmKind = 3; } },
        { "a missing code with a capitalised identifier",
          [](SessionModel& m)
          {
              // For a missing code the writer puts out the stored identity and not the registry's,
              // so the identifier has to pass the format checks as well. The stored kind is
              // checked even with a known code, as the case before this one shows.
              m.sounds[8].parameters[id::algorithm] = 1.0f;
              SoundIdentity::setId(m.sounds[8].identity.algorithmId, "Future.algorithm");
          } },
        { "a missing code with a stored version of 0",
          [](SessionModel& m)
          {
              // 1.0 marks the shape as missing, so the stored motion version is the one that would
              // be written, and 0 is not a permitted version.
              m.sounds[8].parameters[id::motionShape] = 1.0f;
              m.sounds[8].identity.motionVersion = 0;
          } },
        { "scene mask 256", [](SessionModel& m) { m.sceneMask = 256; } },
        { "current scene 9", [](SessionModel& m) { m.currentScene = 9; } },
        { "compare slot 2", [](SessionModel& m) { m.compareSlot = 2; } },
        { "fixed latency 2", [](SessionModel& m) { m.fixedLatency = 2; } },
        { "motion filter 3", [](SessionModel& m) { m.motionFilterVersion = 3; } },
        { "handover 0", [](SessionModel& m) { m.handoverVersion = 0; } },
        { "format flag 2", [](SessionModel& m) { m.formatFlag = 2; } },
    };

    for (const auto& c : cases)
    {
        // A new model for each case keeps one change from hiding the effect of the next.
        auto model = SessionModel::create();
        c.change(*model);
        // A refusal is reported as an empty vector, so callers have to test for that before
        // storing the result.
        EXPECT_TRUE(writeSessionState(*model, nullptr).empty()) << c.name;
    }
}

TEST(StateChunk, MissingCodesWriteTheStoredIdentityOrAnUnavailableName)
{
    auto model = SessionModel::create();
    // This sound has missing codes but no stored identifiers, so the writer forms names from the
    // codes, 255 and 70. The versions and the kind set here are still written as they stand.
    SoundRecord& unnamed = model->sounds[0];
    unnamed.parameters[id::algorithm] = 1.0f;
    unnamed.parameters[id::motionShape] = codeValue(70);
    unnamed.identity.algorithmVersion = 2;
    unnamed.identity.algorithmKind = 1;
    unnamed.identity.motionVersion = 3;
    SoundRecord& future = model->sounds[1];
    // This sound has a code without a registry entry together with a stored identifier, and the
    // identifier is what gets written, along with its version and kind. Its motion shape stays the
    // default.
    future.parameters[id::algorithm] = codeValue(99);
    SoundIdentity::setId(future.identity.algorithmId, "future.granular-v3");
    future.identity.algorithmVersion = 7;
    future.identity.algorithmKind = 2;

    const auto chunk = writeSessionState(*model, nullptr);
    // The chunk grows by exactly the extra identifier characters: 9 and 11 in sound 0 and 2 in
    // sound 1, so 6982 + 22 = 7004 bytes.
    ASSERT_EQ(chunk.size(), 6982u + (25 - 16) + (21 - 10) + (18 - 16));
    const std::size_t identity = 40 + 272;
    EXPECT_EQ(textAt(chunk, identity), "unavailable.algorithm.255");
    // Past the 4-byte length and the 25 characters come the algorithm version, the kind and then
    // the motion identifier's length. The motion version follows that identifier's 21 characters.
    EXPECT_EQ(wordAt(chunk, identity + 4 + 25), 2u);
    EXPECT_EQ(wordAt(chunk, identity + 8 + 25), 1u);
    EXPECT_EQ(textAt(chunk, identity + 12 + 25), "unavailable.motion.70");
    EXPECT_EQ(wordAt(chunk, identity + 16 + 25 + 21), 3u);

    // Read back, both sounds hold the missing code and their identity, and write out the same bytes.
    auto read = SessionModel::create();
    ASSERT_TRUE(readSessionState(chunk.data(), static_cast<std::int64_t>(chunk.size()), *read, nullptr));
    EXPECT_EQ(read->sounds[0].parameters[id::algorithm], 1.0f);
    // Shape 70 comes back as code 255. The number survives in the stored name
    // "unavailable.motion.70" alone, which is why the name has to be kept with the sound.
    EXPECT_EQ(read->sounds[0].parameters[id::motionShape], 1.0f);
    EXPECT_EQ(text(read->sounds[0].identity.algorithmId), "unavailable.algorithm.255");
    EXPECT_EQ(read->sounds[1].parameters[id::algorithm], 1.0f);
    EXPECT_EQ(text(read->sounds[1].identity.algorithmId), "future.granular-v3");
    EXPECT_EQ(read->sounds[1].identity.algorithmVersion, 7u);
    EXPECT_EQ(read->sounds[1].identity.algorithmKind, 2u);

    // Only the stored codes moved: shape 70 and algorithm 99 became the missing 255.
    test::Chunk expected { chunk, {} };
    const auto missing = std::bit_cast<std::uint32_t>(1.0f);
    expected.patchWord(40 + 4 * id::motionShape, missing);
    // Sound 1 starts 20 bytes later than in a default chunk, because the identifiers of sound 0
    // are 9 and 11 characters longer: 40 + 630 + 20 = 690.
    expected.patchWord(40 + 630 + (25 - 16) + (21 - 10) + 4 * id::algorithm, missing);
    // The names do not change on the second write although the codes did. A stored identifier
    // takes precedence over one formed from the code, so "unavailable.motion.70" does not turn
    // into "unavailable.motion.255".
    EXPECT_EQ(writeSessionState(*read, nullptr), expected.bytes);
}

TEST(StateChunk, WriterAllocatesOnce)
{
    // Without a hook on operator new the count would stay at 0 and the test would fail without
    // saying anything about the writer.
    if (! test::AllocationCounter::countsEverything)
        GTEST_SKIP() << "the allocation counter does not see operator new in this build";
    // References and session are built before the counter starts, so their allocations are not
    // charged to the writer.
    const auto references = someReferences();
    const auto model = richSession(references);
    std::vector<std::uint8_t> chunk;
    {
        test::AllocationCounter counter;
        // Move assignment takes over the returned buffer, so storing the result adds no allocation
        // of its own.
        chunk = writeSessionState(*model, &references);
        // Counting stops before the assertions, which may allocate themselves.
        counter.stop();
        EXPECT_EQ(counter.count(), 1);
        ASSERT_FALSE(counter.sizes().empty());
        // The single allocation has to hold the whole chunk, which means the writer works out the
        // final size before it stores the first byte.
        EXPECT_GE(counter.sizes()[0], chunk.size());
    }
}

// Checks the test's own builder against the version table. The version tests below rely on its
// chunks, and a wrong size here points to the builder or the table and not to the reader.
TEST(StateChunkVersions, DefaultContentSizes)
{
    for (const auto& row : test::sessionVersions)
        EXPECT_EQ(test::buildSession(test::defaultContent(row.version)).bytes.size(), row.defaultBytes)
            << "version " << row.version;
}

// Each whole-session version with something of its own in every block it carries: the reader takes those and gives
// the defaults of a new session for the rest.
TEST(StateChunkVersions, EveryWholeSessionVersionReadsWhatItCarries)
{
    const auto defaults = defaultParameterValues();
    for (const auto& row : test::sessionVersions)
    {
        SCOPED_TRACE("version " + std::to_string(row.version));
        auto content = test::defaultContent(row.version);
        // These values differ from a new session's, so a field the reader skips shows up. 0x81
        // sets scenes 0 and 7, and 8 is the highest scene number accepted. The content is filled
        // in even for versions that cannot carry it.
        content.sceneMask = 0x81;
        content.currentScene = 8;
        content.compareSlot = 1;
        content.fixedLatency = 1;
        content.motionFilterVersion = 2;
        content.handoverVersion = 2;
        for (std::size_t i = 0; i < content.sounds.size(); ++i)
        {
            auto& sound = content.sounds[i];
            // Values depend on the sound's index, so blocks read in the wrong order are noticed.
            // Sixteenths are exact in a float, which permits the exact comparison below.
            sound.parameters[id::mix] = static_cast<float>(i) / 16.0f;
            sound.tracePointCount = 2;
            sound.traceLengthBeats = 4.0;
            sound.tracePoints = { { 0.0, 0.25f, 0.75f }, { 3.5, 1.0f, 0.0f } };
            sound.randomState = RandomState::seeded(500 + i);
            sound.randomState.surpriseMemory = 0.5;
            sound.evolveArmedWord = 1;
            // The comparison below takes the random state as a whole, so its flag has to agree
            // with the word set for the chunk.
            sound.randomState.evolveArmed = true;
            sound.traceSpace = 1;
            sound.field = FieldGenerator(900 + i);
            sound.referenceId = 1234 + i;
        }
        if (row.reference)
        {
            content.referenceCount = 1;
            content.references.resize(1);
            // 64 frames is the shortest reference that counts as valid; 63 are refused in the
            // validity test.
            test::setFrames(content.references[0], std::vector<std::array<float, 2>>(64, { 0.25f, -0.25f }));
        }

        const auto chunk = test::buildSession(content);
        auto model = SessionModel::create();
        // Starts with three entries so that the test notices a reader that appends to the list, or
        // leaves it alone when the version has no references.
        std::vector<ReferenceAudio> references(3);
        ASSERT_TRUE(readSessionState(chunk.bytes.data(), chunk.size(), *model, &references));

        const auto fresh = SessionModel::create();
        EXPECT_EQ(model->sceneMask, 0x81u);
        EXPECT_EQ(model->currentScene, 8u);
        EXPECT_EQ(model->compareSlot, 1u);
        // The mode words came one after the other: the first is the fixed latency, the second the
        // motion filter, the third the handover. A row with two of them reads back latency 1,
        // filter 2 and the default handover 1.
        EXPECT_EQ(model->fixedLatency, row.modeWords >= 1 ? 1u : 0u);
        EXPECT_EQ(model->motionFilterVersion, row.modeWords >= 2 ? 2u : 1u);
        EXPECT_EQ(model->handoverVersion, row.modeWords >= 3 ? 2u : 1u);
        EXPECT_EQ(model->formatFlag, row.version == 22 ? 1u : 0u);

        for (std::size_t i = 0; i < SessionModel::soundCount; ++i)
        {
            SCOPED_TRACE("sound " + std::to_string(i));
            const SoundRecord& sound = model->sounds[i];
            const SoundRecord& blank = fresh->sounds[i];
            for (std::size_t p = 0; p < parameterCount; ++p)
            {
                // Chunks with 31 parameters read engineBehavior as 0 and not as the new-session
                // default of 1, so old sessions are told apart from those that just lack a value.
                const float expected = p == id::mix ? static_cast<float>(i) / 16.0f
                                       : p == id::engineBehavior && row.parameterCount == 31 ? 0.0f
                                                                                             : defaults[p];
                EXPECT_EQ(sound.parameters[p], expected) << "parameter " << p;
            }
            EXPECT_EQ(sound.trace.count, 2u);
            EXPECT_EQ(sound.trace.lengthBeats, 4.0);
            EXPECT_EQ(sound.trace.points[1], (TraceStore::Point { 3.5, 1.0f, 0.0f }));
            EXPECT_EQ(text(sound.identity.algorithmId), row.identity ? "buffer.resonance" : "");
            EXPECT_EQ(text(sound.identity.motionId), row.identity ? "basic.sine" : "");
            EXPECT_EQ(sound.identity.algorithmVersion, 1u);
            EXPECT_EQ(sound.identity.motionVersion, 1u);
            EXPECT_EQ(sound.randomState, row.randomState ? content.sounds[i].randomState : blank.randomState);
            // The trace space travels with the field block, not with the trace itself, so versions
            // without a field read it as 0 although their trace points are present.
            EXPECT_EQ(sound.trace.space, row.field ? 1u : 0u);
            EXPECT_EQ(sound.fieldGenerator, row.field ? content.sounds[i].field : blank.fieldGenerator);
            EXPECT_EQ(sound.referenceId, row.reference ? 1234u + i : 0u);
        }

        ASSERT_EQ(references.size(), row.reference ? 1u : 0u);
        if (row.reference)
        {
            EXPECT_EQ(references[0].id, content.references[0].id);
            EXPECT_EQ(references[0].name, "take");
            EXPECT_EQ(references[0].frames.size(), 64u);
        }
    }
}

TEST(StateChunkVersions, ModeWordsEachVersionInsistsOn)
{
    // Version 20 is accepted with motion filter 2 but not 1, and version 21 with handover 2 but
    // not 1. Version 22 takes 1 or 2 for either word, while 3 and 0 are out of range.
    const struct
    {
        std::uint32_t version;
        std::uint32_t motionFilter;
        std::uint32_t handover;
        bool accepted;
    } cases[] = {
        { 20, 1, 1, false }, { 20, 2, 1, true }, { 21, 1, 1, false }, { 21, 1, 2, true },
        { 22, 1, 1, true },  { 22, 2, 2, true }, { 22, 3, 1, false }, { 22, 1, 0, false },
    };

    for (const auto& c : cases)
    {
        auto content = test::defaultContent(c.version);
        content.motionFilterVersion = c.motionFilter;
        content.handoverVersion = c.handover;
        const auto chunk = test::buildSession(content);
        auto model = SessionModel::create();
        EXPECT_EQ(readSessionState(chunk.bytes.data(), chunk.size(), *model, nullptr), c.accepted)
            << "version " << c.version << ", motion filter " << c.motionFilter << ", handover " << c.handover;
    }
}

TEST(StateChunkVersions, StoredIdentitiesDecideTheCodes)
{
    const auto& entry2 = algorithmRegistry[2];
    // A code is kept when the stored identifier, version and kind all match its registry entry.
    // Any difference turns it into 1.0, the missing code. Algorithm and shape are judged
    // separately, so a motion mismatch leaves the algorithm at 0.
    const struct
    {
        const char* name;
        std::function<void(test::SoundContent&)> change;
        float algorithm;
        float motionShape;
    } cases[] = {
        { "a retained code with its own identity stays for the processor to map",
          [&](test::SoundContent& s)
          {
              // Code, identifier, version and kind have to move together to entry 2. The case
              // after this one changes the code alone and loses it.
              s.parameters[id::algorithm] = codeValue(2);
              s.algorithmId = std::string(entry2.identifier);
              s.algorithmVersion = static_cast<std::uint32_t>(entry2.version);
              s.algorithmKind = algorithmKind(entry2);
          },
          codeValue(2), 0.0f },
        { "a code stored under another entry's identity",
          [](test::SoundContent& s) { s.parameters[id::algorithm] = codeValue(3); }, 1.0f, 0.0f },
        { "a version the registry does not give", [](test::SoundContent& s) { s.algorithmVersion = 2; }, 1.0f, 0.0f },
        { "a kind the registry does not give", [](test::SoundContent& s) { s.algorithmKind = 1; }, 1.0f, 0.0f },
        { "an algorithm this build does not know", [](test::SoundContent& s) { s.algorithmId = "future.algorithm"; },
          1.0f, 0.0f },
        { "a motion version that differs", [](test::SoundContent& s) { s.motionVersion = 2; }, 0.0f, 1.0f },
        { "a shape code beyond the table", [](test::SoundContent& s) { s.parameters[id::motionShape] = codeValue(80); },
          0.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto content = test::defaultContent(11);
        c.change(content.sounds[4]);
        const auto chunk = test::buildSession(content);
        auto model = SessionModel::create();
        ASSERT_TRUE(readSessionState(chunk.bytes.data(), chunk.size(), *model, nullptr));
        EXPECT_EQ(model->sounds[4].parameters[id::algorithm], c.algorithm);
        EXPECT_EQ(model->sounds[4].parameters[id::motionShape], c.motionShape);
        // The stored identifier is kept even where the code was marked missing, so a later write
        // can put it out again.
        EXPECT_EQ(text(model->sounds[4].identity.algorithmId), content.sounds[4].algorithmId);
    }

    // The retained code of the first case, once the processor maps it.
    auto content = test::defaultContent(11);
    cases[0].change(content.sounds[4]);
    const auto chunk = test::buildSession(content);
    auto model = SessionModel::create();
    ASSERT_TRUE(readSessionState(chunk.bytes.data(), chunk.size(), *model, nullptr));
    // Reading leaves the superseded code 2 in place; this separate call replaces it with 10 and
    // reports that something changed. The identity has to follow, or the code and its name would
    // no longer match.
    EXPECT_TRUE(model->upgradeSupersededAlgorithms());
    EXPECT_EQ(choiceCode(model->sounds[4].parameters[id::algorithm]), 10);
    EXPECT_EQ(text(model->sounds[4].identity.algorithmId), algorithmRegistry[10].identifier);
}

TEST(StateChunkVersions, SingleSoundChunksSetOnlyTheCurrentSound)
{
    const auto defaults = defaultParameterValues();
    // The sizes follow from four letters, three header words, the parameters and the CRC: 20 + 4 *
    // count, so 9 parameters give 56 bytes and 68 give 292. Version 16 appears twice because it is
    // accepted with 67 or 68 parameters.
    const struct
    {
        std::uint32_t version;
        std::uint32_t layoutCode;
        std::uint32_t parameterCount;
        std::size_t bytes;
        bool legacyBehaviour;
    } cases[] = {
        { 5, 1, 9, 56, true },     { 6, 2, 31, 144, true },   { 8, 3, 37, 168, false },  { 10, 4, 48, 212, false },
        { 12, 5, 60, 260, false }, { 14, 6, 65, 280, false }, { 16, 7, 67, 288, false }, { 16, 7, 68, 292, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE("version " + std::to_string(c.version) + ", " + std::to_string(c.parameterCount) + " parameters");
        std::vector<float> parameters(defaults.begin(), defaults.begin() + c.parameterCount);
        // Both parameters changed here have to lie among the first nine, since the version 5
        // vector holds no more than that.
        parameters[id::divide] = 0.125f;
        parameters[id::bufferSync] = 1.0f;
        const auto chunk = test::buildSingleSound(c.version, c.layoutCode, parameters);
        ASSERT_EQ(chunk.bytes.size(), c.bytes);

        // The target starts out with scenes, traces and references of its own, so anything the
        // reader fails to reset is noticed.
        auto model = richSession({});
        std::vector<ReferenceAudio> references = someReferences();
        ASSERT_TRUE(readSessionState(chunk.bytes.data(), chunk.size(), *model, &references));
        EXPECT_TRUE(references.empty());

        const auto fresh = SessionModel::create();
        // Parameters beyond the chunk's count are expected at their defaults. Chunks with 9 or 31
        // parameters also switch engineBehavior to 0.
        auto expected = defaults;
        expected[id::divide] = 0.125f;
        expected[id::bufferSync] = 1.0f;
        if (c.legacyBehaviour)
            expected[id::engineBehavior] = 0.0f;
        EXPECT_EQ(model->sounds[0].parameters, expected);
        EXPECT_EQ(model->sceneMask, 0u);
        EXPECT_EQ(model->formatFlag, 0u);
        for (std::size_t i = 1; i < SessionModel::soundCount; ++i)
            EXPECT_TRUE(model->sounds[i].equals(fresh->sounds[i], true)) << "sound " << i;

        // One word more than its parameter count announces matches no row.
        auto longer = chunk;
        // The four bytes go in before the CRC, which is then recomputed, so the length is what
        // gets the chunk refused and not a bad checksum.
        longer.bytes.insert(longer.bytes.end() - 4, 4, 0);
        longer.reseal();
        EXPECT_FALSE(readSessionState(longer.bytes.data(), longer.size(), *model, nullptr));
    }
}

TEST(StateChunkVersions, Version16MarksCodesItCouldNotHold)
{
    const auto defaults = defaultParameterValues();
    std::vector<float> parameters(defaults.begin(), defaults.end());
    // Algorithm 8 and shape 70 exist in no version 16 chunk as real choices, so both are read as
    // missing. Codes 5 and 64 below are kept.
    parameters[id::algorithm] = codeValue(8);
    parameters[id::motionShape] = codeValue(70);
    const auto chunk = test::buildSingleSound(16, 7, parameters);
    auto model = SessionModel::create();
    ASSERT_TRUE(readSessionState(chunk.bytes.data(), chunk.size(), *model, nullptr));
    EXPECT_EQ(model->sounds[0].parameters[id::algorithm], 1.0f);
    EXPECT_EQ(model->sounds[0].parameters[id::motionShape], 1.0f);

    parameters[id::algorithm] = codeValue(5);
    parameters[id::motionShape] = codeValue(64);
    const auto kept = test::buildSingleSound(16, 7, parameters);
    // Reads into the same model, so the missing codes left by the first read have to be
    // overwritten.
    ASSERT_TRUE(readSessionState(kept.bytes.data(), kept.size(), *model, nullptr));
    EXPECT_EQ(model->sounds[0].parameters[id::algorithm], codeValue(5));
    EXPECT_EQ(model->sounds[0].parameters[id::motionShape], codeValue(64));
}

TEST(StateChunkVersions, Version18CarriesAnIdentity)
{
    const auto defaults = defaultParameterValues();
    // Two outcomes are kept apart: a well-formed identity that does not match the registry is
    // accepted and marks the algorithm missing, while a malformed one, such as a kind of 3 or an
    // empty identifier, makes the reader refuse the whole chunk.
    const struct
    {
        const char* name;
        std::function<void(std::vector<float>&, test::SoundContent&)> change;
        bool accepted;
        float algorithm;
    } cases[] = {
        { "matching identity", [](std::vector<float>&, test::SoundContent&) {}, true, 0.0f },
        { "67 parameters", [](std::vector<float>& p, test::SoundContent&) { p.pop_back(); }, true, 0.0f },
        { "an unknown algorithm", [](std::vector<float>&, test::SoundContent& s) { s.algorithmId = "other.thing"; },
          true, 1.0f },
        { "the longest identifiers",
          [](std::vector<float>&, test::SoundContent& s)
          {
              s.algorithmId = std::string(63, 'a');
              s.motionId = std::string(63, 'b');
          },
          true, 1.0f },
        { "a kind of 3", [](std::vector<float>&, test::SoundContent& s) { s.algorithmKind = 3; }, false, 0.0f },
        { "an empty motion id", [](std::vector<float>&, test::SoundContent& s) { s.motionId.clear(); }, false, 0.0f },
        { "BUFFER SYNC at 0.5", [](std::vector<float>& p, test::SoundContent&) { p[id::bufferSync] = 0.5f; }, false,
          0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<float> parameters(defaults.begin(), defaults.end());
        test::SoundContent identity;
        c.change(parameters, identity);
        const auto chunk = test::buildSingleSound(18, 7, parameters, &identity);
        EXPECT_LE(chunk.bytes.size(), 452u);
        auto model = SessionModel::create();
        ASSERT_EQ(readSessionState(chunk.bytes.data(), chunk.size(), *model, nullptr), c.accepted);
        if (c.accepted)
        {
            EXPECT_EQ(model->sounds[0].parameters[id::algorithm], c.algorithm);
            EXPECT_EQ(text(model->sounds[0].identity.algorithmId), ""); // only the parameters are kept
        }
    }

    // A byte after the identity block leaves the cursor short of the CRC.
    std::vector<float> parameters(defaults.begin(), defaults.end());
    test::SoundContent identity;
    auto chunk = test::buildSingleSound(18, 7, parameters, &identity);
    chunk.bytes.insert(chunk.bytes.end() - 4, 0);
    // Recomputing the CRC leaves the extra byte as the one thing wrong with the chunk.
    chunk.reseal();
    auto model = SessionModel::create();
    EXPECT_FALSE(readSessionState(chunk.bytes.data(), chunk.size(), *model, nullptr));
}

TEST(ReferenceAudio, FingerprintCoversRateChannelsAndFramesOnly)
{
    const auto stereo = makeReference(44100, 2, 100, "a.wav");
    test::ReferenceContent content;
    content.sampleRate = 44100;
    content.channels = 2;
    // The same samples are handed to the test's own fingerprint function, so the two
    // implementations have to agree on the order and width of what they hash.
    for (const auto& frame : stereo.frames)
        content.frames.push_back({ frame.left, frame.right });
    EXPECT_EQ(stereo.fingerprint(), test::fingerprintOf(content));

    auto renamed = makeReference(44100, 2, 100, "other name.wav");
    EXPECT_EQ(renamed.fingerprint(), stereo.fingerprint());
    renamed.id = 99; // the stored id takes no part
    EXPECT_EQ(renamed.fingerprint(), stereo.fingerprint());

    const struct
    {
        const char* name;
        std::function<void(ReferenceAudio&)> change;
    } changes[] = {
        { "rate", [](ReferenceAudio& r) { r.sampleRate = 48000; } },
        { "channels", [](ReferenceAudio& r) { r.channels = 1; } },
        { "one more frame", [](ReferenceAudio& r) { r.frames.push_back({}); } },
        { "the sign of one sample", [](ReferenceAudio& r) { r.frames[50].right = -r.frames[50].right; } },
        { "0 for -0",
          [](ReferenceAudio& r) {
              // -0.0f and 0.0f compare equal as floats, so this difference is seen by a
              // fingerprint over the sample bits and not by one that goes by value.
              r.frames[0] = { -0.0f, 0.0f };
          } },
    };
    for (const auto& c : changes)
    {
        auto changed = stereo;
        c.change(changed);
        EXPECT_NE(changed.fingerprint(), stereo.fingerprint()) << c.name;
    }
}

TEST(ReferenceAudio, ValidityRules)
{
    // The base sits on two lower limits at once, 8000 Hz and 64 frames, so a single step down in
    // either makes it invalid.
    const auto mono = makeReference(8000, 1, 64, "a");
    ASSERT_TRUE(mono.isValid(true));

    const struct
    {
        const char* name;
        std::function<void(ReferenceAudio&)> change;
        bool valid;
    } cases[] = {
        { "192 kHz", [](ReferenceAudio& r) { r.sampleRate = 192000; }, true },
        { "7999 Hz", [](ReferenceAudio& r) { r.sampleRate = 7999; }, false },
        { "192001 Hz", [](ReferenceAudio& r) { r.sampleRate = 192001; }, false },
        { "no channels", [](ReferenceAudio& r) { r.channels = 0; }, false },
        { "three channels", [](ReferenceAudio& r) { r.channels = 3; }, false },
        { "63 frames", [](ReferenceAudio& r) { r.frames.pop_back(); }, false },
        { "60 seconds at 8 kHz", [](ReferenceAudio& r) { r.frames.resize(480000); }, true },
        { "a frame past 60 seconds", [](ReferenceAudio& r) { r.frames.resize(480001); }, false },
        { "4,194,304 frames at 96 kHz",
          [](ReferenceAudio& r)
          {
              // At 96 kHz, 60 seconds would be 5,760,000 frames, so the separate cap of 4,194,304
              // frames takes effect first, after about 43.7 seconds.
              r.sampleRate = 96000;
              r.frames.resize(4194304);
          },
          true },
        { "4,194,305 frames at 96 kHz",
          [](ReferenceAudio& r)
          {
              r.sampleRate = 96000;
              r.frames.resize(4194305);
          },
          false },
        { "an empty name", [](ReferenceAudio& r) { r.name.clear(); }, false },
        { "127 characters", [](ReferenceAudio& r) { r.name.assign(127, 'x'); }, true },
        { "128 characters", [](ReferenceAudio& r) { r.name.assign(128, 'x'); }, false },
        { "a slash", [](ReferenceAudio& r) { r.name = "a/b"; }, false },
        { "a backslash", [](ReferenceAudio& r) { r.name = "a\\b"; }, false },
        { "a tab", [](ReferenceAudio& r) { r.name = "a\tb"; }, false },
        { "a byte above 0x7E", [](ReferenceAudio& r) { r.name = "caf\xC3\xA9"; }, false },
        { "a sample of 16",
          [](ReferenceAudio& r) {
              // Both channels are set because a mono reference must have right equal to left.
              // Changing one alone would be refused for that reason and would say nothing about
              // the limit of 16.
              r.frames[3] = { 16.0f, 16.0f };
          },
          true },
        { "a sample of -16.00001",
          [](ReferenceAudio& r) {
              r.frames[3] = { -16.00001f, -16.00001f };
          },
          false },
        { "a NaN sample",
          [](ReferenceAudio& r) {
              r.frames[3] = { nanValue, nanValue };
          },
          false },
        { "an infinite sample", [](ReferenceAudio& r) { r.frames[3].right = std::numeric_limits<float>::infinity(); },
          false },
        { "mono with right differing from left", [](ReferenceAudio& r) { r.frames[40].right += 0.001f; }, false },
        { "stereo with right differing from left",
          [](ReferenceAudio& r)
          {
              // The same change is refused in the mono case above; declaring two channels is what
              // makes it valid.
              r.channels = 2;
              r.frames[40].right += 0.001f;
          },
          true },
    };

    for (const auto& c : cases)
    {
        auto r = mono;
        c.change(r);
        EXPECT_EQ(r.isValid(false), c.valid) << c.name;
        // The first check ran with the id left over from the base and ignored it. Once the id is
        // brought up to date, the strict check has to give the same answer, so the id is the one
        // thing it adds.
        r.id = r.fingerprint();
        EXPECT_EQ(r.isValid(true), c.valid) << c.name << ", fingerprinted";
    }

    auto unfingerprinted = mono;
    // An id of 0 gets no special treatment: it passes when ids are ignored and fails when they are
    // checked, just like the id that is off by one.
    unfingerprinted.id = 0;
    EXPECT_TRUE(unfingerprinted.isValid(false));
    EXPECT_FALSE(unfingerprinted.isValid(true));
    unfingerprinted.id = mono.id + 1;
    EXPECT_FALSE(unfingerprinted.isValid(true));
}

TEST(ReferenceAudio, BankLimitsOnTheWriter)
{
    const auto model = SessionModel::create();
    const auto bankOf = [](std::size_t frames)
    {
        // The gain differs from reference to reference, 0.1 up to 0.8, so the audio and with it
        // the ids differ. With equal audio the bank would be refused for a repeated id.
        std::vector<ReferenceAudio> bank;
        for (int i = 0; i < 8; ++i)
            bank.push_back(
                makeReference(48000, 2, frames, "take " + std::to_string(i), 0.1f * static_cast<float>(i + 1)));
        return bank;
    };

    // Eight references of 4 MiB each fill the 32 MiB budget exactly; one frame more is over it.
    auto full = bankOf(524288);
    const auto chunk = writeSessionState(*model, &full);
    ASSERT_FALSE(chunk.empty());
    // Besides its samples a reference takes 30 bytes, six of them for a name such as "take 0". The
    // total is 6982 + 240 + 33554432 = 33561654 bytes.
    EXPECT_EQ(chunk.size(), 6982u + 8 * (8 + 4 + 4 + 4 + 6 + 4 + 524288u * 8));
    std::vector<ReferenceAudio> read;
    auto readModel = SessionModel::create();
    ASSERT_TRUE(readSessionState(chunk.data(), static_cast<std::int64_t>(chunk.size()), *readModel, &read));
    expectSameReferences(read, full);
    full[7].frames.push_back({});
    // The id is recomputed after the extra frame; otherwise the writer could refuse the bank for a
    // stale id and the budget would go untested.
    full[7].id = full[7].fingerprint();
    EXPECT_TRUE(writeSessionState(*model, &full).empty()) << "one frame over the budget";

    const struct
    {
        const char* name;
        std::function<void(std::vector<ReferenceAudio>&)> change;
    } cases[] = {
        { "a ninth reference",
          [](std::vector<ReferenceAudio>& b) { b.push_back(makeReference(8000, 1, 64, "ninth")); } },
        { "an id twice",
          [](std::vector<ReferenceAudio>& b)
          {
              // The copy has its own name and an id that matches its audio, so the repeated id is
              // the one rule it breaks.
              b[3].name = "same audio";
              b[3].frames = b[1].frames;
              b[3].id = b[1].id;
          } },
        { "an id not its fingerprint", [](std::vector<ReferenceAudio>& b) { b[5].id ^= 1; } },
        { "a mono reference with one frame differing",
          [](std::vector<ReferenceAudio>& b)
          {
              b[0] = makeReference(8000, 1, 64, "mono");
              b[0].frames[10].right = 0.75f;
              // Fingerprinting after the edit keeps the id correct, which leaves the differing
              // right channel as the reason for the refusal.
              b[0].id = b[0].fingerprint();
          } },
    };

    const auto small = bankOf(64);
    // Confirms that the unchanged bank is accepted, without which the refusals below would prove
    // nothing.
    ASSERT_FALSE(writeSessionState(*model, &small).empty());
    for (const auto& c : cases)
    {
        auto bank = small;
        c.change(bank);
        EXPECT_TRUE(writeSessionState(*model, &bank).empty()) << c.name;
    }
}
