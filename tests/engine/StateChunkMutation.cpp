// Hostile chunks: every truncation, seeded byte flips, broken sizes, counts, identities, values and reference rules.
// Whatever arrives, readSessionState must return false without touching its outputs, and must not allocate more for a
// block than the chunk itself could hold before that block's size has been checked.
#include "V5/State/StateChunk.h"

#include "Imprint/ReferenceAudio.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/SessionModel.h"

#include "AllocationCounter.h"
#include "StateChunkBuilder.h"
#include "StateOutputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace vorlen::v5;
namespace id = parameterIndex;
namespace test = vorlen::test;
using test::Outputs;

namespace
{
// NaN compares false against any bound, so a check written as v < 0 || v > 1 lets it through. The
// NaN cases below need a range check that also refuses what it cannot compare.
constexpr float nanValue = std::numeric_limits<float>::quiet_NaN();
// 34,603,008 bytes are 33 MiB: 32 MiB, the figure named by the frame total case below, and 1 MiB
// beyond it.
constexpr std::int64_t largestChunk = 34603008;

// What one read did, measured from outside the reader. largestAllocation is the largest single
// request, not a sum, because the tests ask whether one claimed size was believed, not how much
// memory was used in total.
struct Outcome
{
    bool accepted = false;
    long allocations = 0;
    std::size_t largestAllocation = 0;
};

// Makes the call without judging it, so accepting tests, rejecting tests and the zero allocation
// test can share it. An accepted read may change outputs. A caller that later asks untouched()
// must call restore() first, as the byte flip test does.
Outcome read(const std::uint8_t* bytes, std::int64_t size, Outputs& outputs)
{
    // The counter starts right before the call and stops right after it, so that building chunks
    // and assertion messages does not count against the reader.
    test::AllocationCounter counter;
    const bool accepted = readSessionState(bytes, size, *outputs.model, &outputs.references);
    counter.stop();
    return { accepted, counter.count(), counter.largest() };
}

// Rejected, outputs as they were, and no allocation larger than the fresh model or the chunk itself: a block's
// announced size is checked against the bytes that are there before anything is allocated for it. Besides the model
// and the list, a read allocates a name and the frames of at most eight references.
::testing::AssertionResult rejectedCleanly(const std::uint8_t* bytes, std::int64_t size, Outputs& outputs)
{
    const Outcome outcome = read(bytes, size, outputs);
    if (outcome.accepted)
        return ::testing::AssertionFailure() << "accepted";
    // This check is also what lets callers reuse one Outputs for a whole loop: a rejected chunk
    // leaves it ready for the next one. If it fails, later results from the same Outputs mean
    // nothing.
    if (! outputs.untouched())
        return ::testing::AssertionFailure() << "rejected, but the outputs changed";
    // The size is clamped at 0 before the cast. The test with size -1 would otherwise turn into
    // the largest std::size_t, and a bound that high could never fail.
    const std::size_t bound = std::max(sizeof(SessionModel), static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    if (outcome.largestAllocation > bound)
        return ::testing::AssertionFailure()
               << "allocated " << outcome.largestAllocation << " bytes at once for a " << size << "-byte chunk";
    // One model, one list and eight references with a name and a frame block each make 2 + 8 * 2 =
    // 18 allocations, which leaves six spare. Growing a name or a list piece by piece would soon
    // use these up.
    if (outcome.allocations > 24)
        return ::testing::AssertionFailure() << outcome.allocations << " allocations";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult rejectedCleanly(const std::vector<std::uint8_t>& bytes, Outputs& outputs)
{
    return rejectedCleanly(bytes.data(), static_cast<std::int64_t>(bytes.size()), outputs);
}

// Takes a body without its CRC, appends four bytes and lets reseal() fill them, so the result is
// four bytes longer than the body. Callers that aim at an exact total size must pass four bytes
// less.
std::vector<std::uint8_t> sealed(std::vector<std::uint8_t> body)
{
    test::Chunk chunk { std::move(body), {} };
    chunk.bytes.resize(chunk.bytes.size() + 4);
    chunk.reseal();
    return chunk.bytes;
}

// A written chunk with one small mono reference, so that cuts and flips also land in the reference list.
std::vector<std::uint8_t> writtenChunk()
{
    const auto model = SessionModel::create();
    model->sounds[3].trace.count = 3;
    // Times 0, 0.5 and 1.0 beats: they have to rise, since points out of order are rejected and
    // this chunk must be accepted.
    for (std::uint32_t k = 0; k < 3; ++k)
        model->sounds[3].trace.points[k] = { 0.5 * k, 0.25f, 0.75f };
    std::vector<ReferenceAudio> references(1);
    references[0].sampleRate = 8000;
    references[0].channels = 1;
    references[0].name = "mono";
    // Both samples of a frame are equal because the reference is mono, and a mono reference with a
    // differing right sample is rejected. The 64 frames are just enough: the case with 63 is
    // refused.
    references[0].frames.assign(64, { 0.125f, 0.125f });
    // Taken last, when rate, channels, name and frames are in place. An id that is not the
    // fingerprint of the finished reference is refused, and the base chunk would no longer be
    // accepted.
    references[0].id = references[0].fingerprint();
    return writeSessionState(*model, &references);
}

// Version 22 built from the layout with two references.
test::SessionContent contentWithReferences()
{
    auto content = test::defaultContent(22);
    // The content holds each count apart from the entries it counts, here and for trace points and
    // frames. That lets a case make the two disagree, but a valid content has to set both.
    content.referenceCount = 2;
    content.references.resize(2);
    content.references[0].channels = 1;
    test::setFrames(content.references[0], std::vector<std::array<float, 2>>(64, { 0.5f, 0.5f }));
    content.references[1].sampleRate = 44100;
    content.references[1].name = "second";
    // The two sides differ, 0.25 against -1.0, so this reference covers what the mono one cannot.
    // Its 100 frames of two floats take 800 bytes, the figure behind the frame count cases further
    // down.
    test::setFrames(content.references[1], std::vector<std::array<float, 2>>(100, { 0.25f, -1.0f }));
    content.sounds[2].tracePointCount = 2;
    content.sounds[2].tracePoints = { { 0.0, 0.5f, 0.5f }, { 1.0, 0.5f, 0.5f } };
    return content;
}

// Changes one reference's frames and keeps its id its fingerprint, so that only the rule under test breaks.
std::function<void(test::SessionContent&)> withFrames(std::size_t reference,
                                                      std::function<void(test::ReferenceContent&)> change)
{
    // reference and change are captured by value because the returned function runs later, when
    // the parameters of withFrames are gone.
    return [reference, change](test::SessionContent& c)
    {
        auto& r = c.references[reference];
        change(r);
        // The count follows the changed list: after pop_back() on 64 frames it says 63, so the
        // chunk is consistent and the minimum length has to reject it, not a mismatch between
        // count and bytes. The id comes after this for the same reason, as it depends on the final
        // content.
        r.frameCount = static_cast<std::uint32_t>(r.frames.size());
        r.id = test::fingerprintOf(r);
    };
}
} // namespace

// The control for the rejecting tests. They damage these same chunks, and a rejection there proves
// something only while the undamaged chunk is accepted. No restore() is needed between the two
// reads, since nothing here asks whether the outputs changed.
TEST(StateChunkMutation, BaseChunksAreAccepted)
{
    Outputs outputs;
    const auto written = writtenChunk();
    EXPECT_TRUE(read(written.data(), static_cast<std::int64_t>(written.size()), outputs).accepted);
    const auto built = test::buildSession(contentWithReferences());
    EXPECT_TRUE(read(built.bytes.data(), built.size(), outputs).accepted);
}

TEST(StateChunkMutation, EveryTruncationIsRejected)
{
    const auto chunk = writtenChunk();
    ASSERT_FALSE(chunk.empty());
    Outputs outputs;
    // Stops one byte before the full size, because the whole chunk is valid. The assertions inside
    // are fatal, so one broken length ends the test instead of reporting thousands more.
    for (std::size_t length = 0; length < chunk.size(); ++length)
    {
        ASSERT_TRUE(rejectedCleanly(chunk.data(), static_cast<std::int64_t>(length), outputs)) << length << " bytes";

        // The same cut with a CRC that fits, so that the parse runs into the missing end.
        if (length >= 4)
        {
            // Keeps the total at length: for 100 bytes, 96 come from the chunk and four are the
            // new CRC. At length 4 the body is empty and only a CRC remains.
            const auto resealed = sealed({ chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(length - 4) });
            ASSERT_TRUE(rejectedCleanly(resealed, outputs)) << length << " bytes, resealed";
        }
    }
}

TEST(StateChunkMutation, SeededByteFlips)
{
    const auto defaults = defaultParameterValues();
    test::SoundContent identity;
    // The list mixes layouts: whole sessions of versions 22 and 13 and single sounds of versions
    // 18 and 5, the last with only nine parameters. A flip therefore lands in old layouts as well
    // as in the current one.
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> chunks = {
        { "written version 22", writtenChunk() },
        { "built version 22 with references", test::buildSession(contentWithReferences()).bytes },
        { "built version 13", test::buildSession(test::defaultContent(13)).bytes },
        { "built version 18",
          test::buildSingleSound(18, 7, std::vector<float>(defaults.begin(), defaults.end()), &identity).bytes },
        { "built version 5",
          test::buildSingleSound(5, 1, std::vector<float>(defaults.begin(), defaults.begin() + 9)).bytes },
    };

    // The fixed seed makes a failure repeatable with the same standard library; the distributions
    // may draw differently in another one. All chunks share this one generator, so a chunk added
    // in front or another number of flips changes every draw that follows.
    std::mt19937 random(20261216u);
    Outputs outputs;
    for (const auto& [name, chunk] : chunks)
    {
        SCOPED_TRACE(name);
        std::uniform_int_distribution<std::size_t> position(0, chunk.size() - 1);
        // The mask starts at 1 because XOR with 0 would leave the byte, and so a valid chunk,
        // unchanged. The position range includes both ends, hence size() - 1 above.
        std::uniform_int_distribution<int> mask(1, 255);
        for (int flip = 0; flip < 600; ++flip)
        {
            auto mutated = chunk;
            const std::size_t at = position(random);
            mutated[at] = static_cast<std::uint8_t>(mutated[at] ^ mask(random));

            // One changed byte always breaks the CRC.
            ASSERT_TRUE(rejectedCleanly(mutated, outputs)) << "byte " << at;

            // With the CRC mended the checks behind it decide. Whatever they let through, the writer writes.
            if (at + 4 < mutated.size())
            {
                // Flips in the last four bytes do not get here: resealing would overwrite them and
                // bring back the valid chunk. In a chunk of 100 bytes, position 95 is the last one
                // used. mutated is moved from and must not be read after this.
                auto resealed = test::Chunk { std::move(mutated), {} };
                resealed.reseal();
                const Outcome outcome = read(resealed.bytes.data(), resealed.size(), outputs);
                if (outcome.accepted)
                {
                    // A flip may turn one valid value into another, so acceptance is no failure in
                    // itself. But the reader must not let in a state that the writer refuses,
                    // which shows as an empty result.
                    EXPECT_FALSE(writeSessionState(*outputs.model, &outputs.references).empty()) << "byte " << at;
                    // The accepted read may have replaced the model and the references. Without
                    // this, untouched() would fail for the next rejected flip.
                    outputs.restore();
                }
                else
                    ASSERT_TRUE(outputs.untouched()) << "byte " << at;
                ASSERT_LE(outcome.largestAllocation, std::max(sizeof(SessionModel), resealed.bytes.size()));
            }
        }
    }
}

TEST(StateChunkMutation, SizesOutsideTheLimits)
{
    Outputs outputs;
    const auto chunk = writtenChunk();
    EXPECT_TRUE(rejectedCleanly(chunk.data(), 0, outputs)) << "empty";
    EXPECT_TRUE(rejectedCleanly(chunk.data(), -1, outputs)) << "negative size";
    // The size is that of a valid chunk, so the null pointer alone has to cause the rejection.
    EXPECT_TRUE(rejectedCleanly(nullptr, static_cast<std::int64_t>(chunk.size()), outputs)) << "no bytes";
    EXPECT_TRUE(rejectedCleanly(chunk.data(), 15, outputs)) << "15 bytes";
    // Twelve bytes hold the magic, the version and the layout code. The CRC then sits at offset
    // 12, where the parameter count belongs, so the header is incomplete although the CRC fits.
    EXPECT_TRUE(rejectedCleanly(sealed({ chunk.begin(), chunk.begin() + 12 }), outputs)) << "16 bytes";

    // The chunk with zeros after it up to one byte past the limit, and a resealed one at the limit itself.
    auto padded = chunk;
    padded.resize(static_cast<std::size_t>(largestChunk) + 1);
    EXPECT_TRUE(rejectedCleanly(padded.data(), largestChunk + 1, outputs)) << "34,603,009 bytes";
    // Four bytes short of the limit, because sealed() adds four and lands exactly on it. Size and
    // CRC are then in order, and the zeros behind the last field are what remains to be refused.
    padded.resize(static_cast<std::size_t>(largestChunk) - 4);
    EXPECT_TRUE(rejectedCleanly(sealed(std::move(padded)), outputs)) << "34,603,008 bytes with bytes left over";
}

TEST(StateChunkMutation, BrokenFieldsAreRejected)
{
    using Content = test::SessionContent;
    using Sound = test::SoundContent;
    // Turns a change to one sound into a change to the whole content, so that sound cases and
    // session cases fit the same table.
    const auto sound = [](std::size_t i, std::function<void(Sound&)> change)
    { return [i, change](Content& c) { change(c.sounds[i]); }; };
    const auto nanDouble = std::numeric_limits<double>::quiet_NaN();

    // Each change is made to the content before the chunk is built, so the CRC covers the broken
    // value and cannot be the reason for the rejection. Limits are mostly probed just outside the
    // valid range, such as 7999 Hz or 512.001 beats.
    const struct
    {
        const char* name;
        std::function<void(Content&)> change;
    } cases[] = {
        // Header and session words.
        { "magic", [](Content& c) { c.magic = 0x3557444Cu; } },
        { "layout code of version 21", [](Content& c) { c.version.layoutCode = 9; } },
        { "66 parameters", [](Content& c) { c.version.parameterCount = 66; } },
        { "69 parameters", [](Content& c) { c.version.parameterCount = 69; } },
        { "version 23", [](Content& c) { c.version.version = 23; } },
        { "scene mask 256", [](Content& c) { c.sceneMask = 256; } },
        { "current scene 9", [](Content& c) { c.currentScene = 9; } },
        { "compare slot 2", [](Content& c) { c.compareSlot = 2; } },
        { "fixed latency 2", [](Content& c) { c.fixedLatency = 2; } },
        { "motion filter 0", [](Content& c) { c.motionFilterVersion = 0; } },
        { "handover 3", [](Content& c) { c.handoverVersion = 3; } },
        // Parameters.
        { "a NaN parameter", sound(0, [](Sound& s) { s.parameters[id::mix] = nanValue; }) },
        { "a parameter of 1.5", sound(10, [](Sound& s) { s.parameters[id::smooth] = 1.5f; }) },
        { "a parameter of -0.001", sound(5, [](Sound& s) { s.parameters[id::divide] = -0.001f; }) },
        { "BUFFER SYNC at 0.5", sound(1, [](Sound& s) { s.parameters[id::bufferSync] = 0.5f; }) },
        { "BUFFER BEATS between steps", sound(1, [](Sound& s) { s.parameters[id::bufferBeats] = 0.5f; }) },
        { "ALGORITHM between codes", sound(1, [](Sound& s) { s.parameters[id::algorithm] = 0.5f / 255.0f; }) },
        // Identities.
        { "an empty algorithm id", sound(2, [](Sound& s) { s.algorithmId.clear(); }) },
        { "a 64-character motion id", sound(2, [](Sound& s) { s.motionId.assign(64, 'm'); }) },
        { "a capital letter", sound(2, [](Sound& s) { s.algorithmId = "Buffer.resonance"; }) },
        { "a slash", sound(2, [](Sound& s) { s.motionId = "basic/sine"; }) },
        { "a space", sound(2, [](Sound& s) { s.motionId = "basic sine"; }) },
        { "kind 3", sound(2, [](Sound& s) { s.algorithmKind = 3; }) },
        { "algorithm version 0", sound(2, [](Sound& s) { s.algorithmVersion = 0; }) },
        { "motion version 0", sound(2, [](Sound& s) { s.motionVersion = 0; }) },
        // Traces.
        { "4,097 trace points", sound(3,
                                      [](Sound& s)
                                      {
                                          s.tracePointCount = 4097;
                                          s.traceLengthBeats = 512.0;
                                          // Dividing by 8.01 keeps the times rising and inside the
                                          // trace: the last is 4096 / 8.01, about 511.4 beats,
                                          // below the length of 512 set above. Only the number of
                                          // points breaks a rule.
                                          for (std::uint32_t k = 0; k < 4097; ++k)
                                              s.tracePoints.push_back({ k / 8.01, 0.5f, 0.5f });
                                      }) },
        { "a trace length of 0", sound(3, [](Sound& s) { s.traceLengthBeats = 0.0; }) },
        { "a NaN trace length", sound(3, [=](Sound& s) { s.traceLengthBeats = nanDouble; }) },
        { "a trace longer than 512 beats", sound(3, [](Sound& s) { s.traceLengthBeats = 512.001; }) },
        { "a trace space of 2", sound(3, [](Sound& s) { s.traceSpace = 2; }) },
        { "points out of order", sound(3,
                                       [](Sound& s)
                                       {
                                           // The count is set along with the list. If it stayed
                                           // behind, the fields after the trace would be read from
                                           // the wrong place, and the order of the times would not
                                           // be what is tested.
                                           s.tracePointCount = 2;
                                           s.tracePoints = { { 1.0, 0.5f, 0.5f }, { 0.5, 0.5f, 0.5f } };
                                       }) },
        { "a point before 0", sound(3,
                                    [](Sound& s)
                                    {
                                        s.tracePointCount = 1;
                                        s.tracePoints = { { -0.01, 0.5f, 0.5f } };
                                    }) },
        { "a NaN point time", sound(3,
                                    [=](Sound& s)
                                    {
                                        s.tracePointCount = 1;
                                        s.tracePoints = { { nanDouble, 0.5f, 0.5f } };
                                    }) },
        { "a point X of 1.5", sound(3,
                                    [](Sound& s)
                                    {
                                        s.tracePointCount = 1;
                                        s.tracePoints = { { 0.0, 1.5f, 0.5f } };
                                    }) },
        // Random states.
        { "random version 2", sound(4, [](Sound& s) { s.randomState.version = 2; }) },
        { "family 6", sound(4, [](Sound& s) { s.randomState.family = 6; }) },
        { "algorithm 256", sound(4, [](Sound& s) { s.randomState.algorithm = 256; }) },
        { "a wrong stream increment", sound(4, [](Sound& s) { s.randomState.streams[4].increment = 1; }) },
        { "an armed word of 2", sound(4, [](Sound& s) { s.evolveArmedWord = 2; }) },
        { "a NaN position", sound(4, [=](Sound& s) { s.randomState.lastChangePosition = nanDouble; }) },
        { "a position of 2e12 beats", sound(4, [](Sound& s) { s.randomState.nextEvolveBoundary = 2.0e12; }) },
        { "an interval of -2e12 beats", sound(4, [](Sound& s) { s.randomState.evolveIntervalLength = -2.0e12; }) },
        { "a memory of 1.5", sound(4, [](Sound& s) { s.randomState.levelMemory = 1.5; }) },
        { "a memory below 0", sound(4, [](Sound& s) { s.randomState.surpriseMemory = -0.01; }) },
        // Fields.
        { "field version 0", sound(6, [](Sound& s) { s.field.version = 0; }) },
        { "a wrong field increment", sound(6, [](Sound& s) { s.field.stream.increment += 2; }) },
        { "jitter of 0.2", sound(6, [](Sound& s) { s.field.jitter[15] = 0.2f; }) },
        { "NaN jitter", sound(6, [](Sound& s) { s.field.jitter[0] = nanValue; }) },
        // Reference list.
        { "marker 0", [](Content& c) { c.referenceMarker = 0; } },
        { "nine references", [](Content& c) { c.referenceCount = 9; } },
        { "a count above the entries", [](Content& c) { c.referenceCount = 3; } },
        { "a count below the entries", [](Content& c) { c.referenceCount = 1; } },
        { "an empty name", [](Content& c) { c.references[1].name.clear(); } },
        { "a 128-character name", [](Content& c) { c.references[1].name.assign(128, 'n'); } },
        { "a slash in a name", [](Content& c) { c.references[1].name = "a/b"; } },
        { "a backslash in a name", [](Content& c) { c.references[1].name = "a\\b"; } },
        { "a tab in a name", [](Content& c) { c.references[1].name = "a\tb"; } },
        { "DEL in a name", [](Content& c) { c.references[1].name = "a\x7F"; } },
        { "7999 Hz", withFrames(1, [](test::ReferenceContent& r) { r.sampleRate = 7999; }) },
        { "192001 Hz", withFrames(1, [](test::ReferenceContent& r) { r.sampleRate = 192001; }) },
        { "no channels", withFrames(1, [](test::ReferenceContent& r) { r.channels = 0; }) },
        { "three channels", withFrames(1, [](test::ReferenceContent& r) { r.channels = 3; }) },
        { "63 frames", withFrames(0, [](test::ReferenceContent& r) { r.frames.pop_back(); }) },
        { "a frame past 60 seconds", withFrames(0, [](test::ReferenceContent& r) { r.frames.resize(480001); }) },
        { "a NaN sample", withFrames(1, [](test::ReferenceContent& r) { r.frames[7][1] = nanValue; }) },
        { "a sample of 16.5", withFrames(1, [](test::ReferenceContent& r) { r.frames[7][0] = 16.5f; }) },
        { "mono with a differing right sample",
          withFrames(0, [](test::ReferenceContent& r) { r.frames[9][1] = 0.0f; }) },
        { "id 0", [](Content& c) { c.references[1].id = 0; } },
        { "an id not its fingerprint", [](Content& c) { c.references[1].id ^= 0x10; } },
        { "an id twice",
          [](Content& c)
          {
              c.references[1] = c.references[0];
              // The copy brings its id along; the new name makes sure that the entries do not also
              // share a name.
              c.references[1].name = "copy";
          } },
        { "more than 32 MiB of frames", withFrames(0,
                                                   [](test::ReferenceContent& r)
                                                   {
                                                       // The rate is raised so that the 60 second rule does
                                                       // not apply first: 96000 * 60 allows 5,760,000
                                                       // frames. 4,194,304 frames of eight bytes are
                                                       // exactly 32 MiB, and the 800 bytes of the other
                                                       // reference take the total over it. The added frames
                                                       // are zero on both sides, which keeps the reference
                                                       // valid as mono.
                                                       r.sampleRate = 96000;
                                                       r.frames.resize(4194304);
                                                   }) },
    };

    Outputs outputs;
    for (const auto& c : cases)
    {
        // Built anew for each case, because change() alters it. With a shared content the damage
        // would pile up, and a later case could be rejected for an earlier one's fault.
        auto content = contentWithReferences();
        c.change(content);
        EXPECT_TRUE(rejectedCleanly(test::buildSession(content).bytes, outputs)) << c.name;
    }
}

// The size, magic, version, layout code, parameter count and CRC are judged before anything is parsed or allocated: a
// chunk that is damaged or not a session of ours costs no allocation, whatever the sizes inside it claim.
TEST(StateChunkMutation, TheHeaderAndTheCrcComeBeforeAnyAllocation)
{
    const auto built = test::buildSession(contentWithReferences());
    // Changes one bit and leaves the old CRC in place, so the CRC check alone has to stop the
    // chunk before the changed field is used.
    const auto flipped = [&built](std::size_t offset)
    {
        auto bytes = built.bytes;
        bytes[offset] ^= 0x20;
        return bytes;
    };
    // Resealed, so that only the field breaks a rule.
    const auto patched = [&built](std::size_t offset, std::uint32_t value)
    {
        auto chunk = built;
        chunk.patchWord(offset, value);
        return chunk.bytes;
    };
    auto hugeFrameCount = built.bytes;
    // Overwrites the count word directly instead of using patchWord, which would mend the CRC. The
    // count now reads 4,294,967,295, and the reader must not act on it.
    std::fill_n(hugeFrameCount.begin() + static_cast<std::ptrdiff_t>(built.at("reference1.frames")), 4, 0xFF);
    // The header words lie at offsets 0 for the magic, 4 for the version, 8 for the layout code
    // and 12 for the parameter count; the session words start at 16. A change to the header layout
    // has to be carried over to these numbers.
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        { "a wrong CRC", flipped(built.bytes.size() - 1) },
        { "a changed scene word", flipped(16) },
        { "a changed trace count", flipped(built.at("sound2.trace")) },
        { "a changed frame", flipped(built.at("reference1.frames") + 40) },
        { "a frame count of 4 Gi and a wrong CRC", hugeFrameCount },
        { "a wrong magic", patched(0, 0x3557444Cu) },
        { "version 23", patched(4, 23) },
        { "version 18 at a whole session's size", patched(4, 18) },
        { "version 16 at a whole session's size", patched(4, 16) },
        { "layout code 9", patched(8, 9) },
        { "66 parameters", patched(12, 66) },
        { "a parameter count of 4 Gi", patched(12, 0xFFFFFFFFu) },
    };

    Outputs outputs;
    for (const auto& c : cases)
    {
        // Uses read() and not rejectedCleanly(), which would tolerate up to 24 allocations. Here
        // even the fresh model must not have been created yet.
        const Outcome outcome = read(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()), outputs);
        EXPECT_FALSE(outcome.accepted) << c.name;
        EXPECT_TRUE(outputs.untouched()) << c.name;
        EXPECT_EQ(outcome.allocations, 0) << c.name;
    }
}

// Sizes that no bytes back: each announced size is larger than what is left of the chunk.
TEST(StateChunkMutation, AnnouncedSizesBeyondTheChunk)
{
    const auto built = test::buildSession(contentWithReferences());
    const auto identityLength = built.at("sound2.identity");
    const auto traceCount = built.at("sound2.trace");
    const auto frames = built.at("reference1.frames");
    // Counts back from the frame count word, which directly follows the name: six characters and
    // the four bytes of their length. Renaming the second reference to another length breaks this
    // offset.
    const auto name = frames - 4 - 6; // the length word of the name "second"
    // A frame takes eight bytes, so 0x20000008 frames need 0x100000040 bytes, which 32-bit
    // arithmetic would cut to 0x40, or 64, and find present. 101 frames ask for 808 bytes where
    // 800 are stored, and 99 leave eight unread. Lengths 63 and 127 are one below the 64 and 128
    // refused as too long, so the length limit does not have to be what stops them.
    const struct
    {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
    } cases[] = {
        { "eight references in the bytes of two", built.at("references") + 4, 8 },
        { "an identifier of 4 GiB", identityLength, 0xFFFFFFFFu },
        { "an identifier of 63 bytes", identityLength, 63 },
        { "4096 trace points", traceCount, 4096 },
        { "a name of 127 bytes", name, 127 },
        { "a name of 4 GiB", name, 0xFFFFFFFFu },
        { "4,194,304 frames", frames, 4194304 },
        { "4 Gi frames", frames, 0xFFFFFFFFu },
        { "frames whose byte count wraps 32 bits to 64", frames, 0x20000008u },
        { "one frame more than stored", frames, 101 },
        { "one frame fewer than stored", frames, 99 },
    };

    Outputs outputs;
    for (const auto& c : cases)
    {
        auto chunk = built;
        // patchWord also mends the CRC, so the reader gets as far as the false size and has to
        // judge it there.
        chunk.patchWord(c.offset, c.value);
        EXPECT_TRUE(rejectedCleanly(chunk.bytes, outputs)) << c.name;
    }

    // A byte left between the last field and the CRC, and one missing.
    auto longer = built;
    // Goes in front of the four CRC bytes, so it becomes part of the body and reseal() covers it.
    // Appended at the very end, it would shift the CRC instead.
    longer.bytes.insert(longer.bytes.end() - 4, 0);
    longer.reseal();
    EXPECT_TRUE(rejectedCleanly(longer.bytes, outputs)) << "a byte left over";
    auto shorter = built;
    // The fifth byte from the end is the last one before the CRC. Removing it leaves the final
    // field one byte short while the CRC fits again.
    shorter.bytes.erase(shorter.bytes.end() - 5);
    shorter.reseal();
    EXPECT_TRUE(rejectedCleanly(shorter.bytes, outputs)) << "a byte missing";
    auto wrongCrc = built;
    wrongCrc.bytes.back() ^= 0x01;
    EXPECT_TRUE(rejectedCleanly(wrongCrc.bytes, outputs)) << "a wrong CRC";
}
