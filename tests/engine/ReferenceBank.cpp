// The reference bank's limits: at most 8 records, 32 MiB of decoded frames, unique ids, only fingerprinted records,
// append-only; a refused record is left with its caller and the bank as it was.
#include "Imprint/ReferenceBank.h"

#include "ReferenceSamples.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlen::v5;
using vorlen::test::makeReference;
using Admission = ReferenceBank::Admission;

namespace
{
// Distinct small references: the peak differs, so the fingerprints do.
std::vector<ReferenceAudio> smallReferences(int count)
{
    std::vector<ReferenceAudio> references;
    // Alternates one and two channels and raises the peak by 0.1 a step, so the first record has
    // peak 0.1 and a ninth has 0.9. A shorter list must equal the start of a longer one: the tests
    // below call this function again and expect the same ids.
    for (int i = 0; i < count; ++i)
        references.push_back(makeReference(8000, 1 + i % 2, 64, "take " + std::to_string(i), 0.1f * (i + 1)));
    return references;
}

std::vector<std::uint64_t> idsOf(const ReferenceBank& bank)
{
    std::vector<std::uint64_t> ids;
    for (const auto& reference : bank)
        ids.push_back(reference.id);
    return ids;
}
} // namespace

TEST(ReferenceBank, AppendsInOrderAndFindsByIdentifier)
{
    ReferenceBank bank;
    EXPECT_TRUE(bank.empty());
    const auto references = smallReferences(8);
    // Iterates by value on purpose: each copy is moved into the bank while the originals stay
    // intact for the comparison below.
    for (auto reference : references)
        EXPECT_EQ(bank.append(std::move(reference)), Admission::admitted);

    ASSERT_EQ(bank.size(), 8u);
    for (std::size_t i = 0; i < references.size(); ++i)
    {
        EXPECT_EQ(bank[i].id, references[i].id);
        // Compares addresses, so find must return the bank's own element, not a copy of it.
        EXPECT_EQ(bank.find(references[i].id), &bank[i]);
    }
    EXPECT_EQ(bank.find(0), nullptr);
    // Flipping the lowest bit gives an id that differs from a held one by a single bit, which must
    // not match.
    EXPECT_EQ(bank.find(references[0].id ^ 1), nullptr);
    EXPECT_EQ(bank.decodedBytes(), 8u * 64u * 8u);
}

TEST(ReferenceBank, RefusedRecordsStayWithTheirCaller)
{
    // makeReference returns a record whose id is already its fingerprint, so each invalid case
    // spoils one property afterwards or asks for 63 frames, one fewer than the records that are
    // admitted.
    auto unfingerprinted = makeReference(8000, 2, 64, "fresh");
    unfingerprinted.id = 0;
    auto wrongId = makeReference(8000, 2, 64, "wrong id");
    ++wrongId.id;
    auto tooShort = makeReference(8000, 2, 63, "short");
    // Has the id of the first record in any smallReferences list. Changing only the name keeps
    // that id, so the bank must refuse it as a duplicate.
    auto renamedCopy = smallReferences(1)[0];
    renamedCopy.name = "same audio, other name";

    const struct
    {
        const char* name;
        int alreadyHeld;
        ReferenceAudio candidate;
        Admission expected;
    } cases[] = {
        { "a record without its fingerprint", 0, unfingerprinted, Admission::invalid },
        { "an id that is not the fingerprint", 0, wrongId, Admission::invalid },
        { "a record too short to be valid", 0, tooShort, Admission::invalid },
        { "the same audio under another name", 3, renamedCopy, Admission::duplicateId },
        { "a ninth record, however small", 8, makeReference(8000, 1, 64, "ninth", 0.9f), Admission::full },
    };

    for (const auto& c : cases)
    {
        ReferenceBank bank;
        for (auto reference : smallReferences(c.alreadyHeld))
            ASSERT_EQ(bank.append(std::move(reference)), Admission::admitted);
        const auto before = idsOf(bank);

        // Works on a copy so that the case's own record remains as the yardstick for the checks
        // after the move.
        auto candidate = c.candidate;
        EXPECT_EQ(bank.admits(candidate), c.expected) << c.name;
        EXPECT_EQ(bank.append(std::move(candidate)), c.expected) << c.name;
        EXPECT_EQ(idsOf(bank), before) << c.name;
        // Reading the candidate after std::move is intended: the cast moves nothing by itself, and
        // a refusing append must not take the frames or the name.
        EXPECT_EQ(candidate.frames.size(), c.candidate.frames.size()) << c.name << ": the record was taken";
        EXPECT_EQ(candidate.name, c.candidate.name) << c.name;
    }
}

TEST(ReferenceBank, DecodedBudgetIsExactlyThirtyTwoMebibytes)
{
    // Every frame costs 8 bytes, mono or stereo: 4,194,240 mono frames and 64 more fill the budget exactly.
    ReferenceBank bank;
    ASSERT_EQ(bank.append(makeReference(96000, 1, 4194240, "long mono")), Admission::admitted);
    // The first record takes 4,194,240 x 8 = 33,553,920 bytes of 33,554,432, which leaves 512.
    // Here 65 frames need 520 bytes and are refused, while the 64 below need exactly 512.
    EXPECT_EQ(bank.admits(makeReference(8000, 2, 65, "one frame too many")), Admission::overBudget);
    EXPECT_EQ(bank.append(makeReference(8000, 2, 64, "the last 512 bytes")), Admission::admitted);
    EXPECT_EQ(bank.decodedBytes(), ReferenceBank::maximumBytes);
    EXPECT_EQ(bank.append(makeReference(8000, 1, 64, "nothing left")), Admission::overBudget);
    EXPECT_EQ(bank.size(), 2u);
}

TEST(ReferenceBank, AWholeListIsTakenOnlyWhenItKeepsTheRules)
{
    ReferenceBank bank;
    ASSERT_TRUE(bank.assign(smallReferences(3)));
    const auto held = idsOf(bank);

    auto duplicate = smallReferences(2);
    // Gives three entries in which the last repeats the id of the first, so the clash is not
    // between neighbours.
    duplicate.push_back(duplicate[0]);
    auto unfingerprinted = smallReferences(2);
    unfingerprinted[1].id = 0;

    const struct
    {
        const char* name;
        std::vector<ReferenceAudio> list;
        bool taken;
    } cases[] = {
        { "eight records", smallReferences(8), true },
        { "no record", {}, true },
        { "nine records", smallReferences(9), false },
        { "an id twice", duplicate, false },
        { "a record without its fingerprint", unfingerprinted, false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ(ReferenceBank::isValidList(c.list), c.taken) << c.name;
        ReferenceBank target;
        ASSERT_TRUE(target.assign(smallReferences(3)));
        auto list = c.list;
        EXPECT_EQ(target.assign(std::move(list)), c.taken) << c.name;
        // A list that is taken replaces the three held records instead of joining them: eight
        // records leave 8, not 11, and the empty list leaves none.
        EXPECT_EQ(idsOf(target).size(), c.taken ? c.list.size() : held.size()) << c.name;
        if (! c.taken)
        {
            EXPECT_EQ(idsOf(target), held) << c.name;
        }
    }
}
