/*
 * Checks two ways of passing data from a producer to a consumer: a triple buffer that yields the
 * newest record, and an exchange that owns whole sets in numbered slots. The buffer is tried in
 * one thread first, then with a writer and a reader running together. The exchange runs in one
 * thread, where slot numbers and a count of destroyed sets show which set each publish replaced.
 */
#include "V5/Exchange/ImprintAnalysisExchange.h"
#include "V5/Exchange/TripleBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

using vorlen::v5::AnalysisExchange;
using vorlen::v5::TripleBuffer;

namespace
{
// A record whose fields must always agree; a torn copy would show up as a mismatch.
struct Record
{
    std::uint64_t sequence = 0;
    // With the sequence this makes 128 bytes, too much to copy in one step, so an overlapping
    // write could leave a mix.
    std::uint64_t copies[15] {};
};

Record makeRecord(std::uint64_t sequence)
{
    Record r;
    r.sequence = sequence;
    for (auto& c : r.copies)
        c = sequence * 2654435761u;
    return r;
}

// A set that reports its own destruction.
struct CountedSet
{
    int id = 0;
    std::atomic<int>* destroyed = nullptr;
    ~CountedSet()
    {
        if (destroyed != nullptr)
            destroyed->fetch_add(1);
    }
};
} // namespace

TEST(TripleBufferThreads, ReaderGetsTheNewestOfSeveralWrites)
{
    TripleBuffer<int> exchange(-1);
    EXPECT_EQ(exchange.read(), -1);
    exchange.write(1);
    exchange.write(2);
    exchange.write(3);
    EXPECT_EQ(exchange.read(), 3);
}

TEST(TripleBufferThreads, ReadWithoutNewWriteKeepsTheLastRecord)
{
    TripleBuffer<int> exchange(0);
    exchange.write(7);
    // Moves the reader on to the newest record and tells whether there was one; without a new
    // write the current record stays.
    EXPECT_TRUE(exchange.takeFresh());
    EXPECT_EQ(exchange.current(), 7);
    EXPECT_FALSE(exchange.takeFresh());
    EXPECT_EQ(exchange.read(), 7);
    exchange.write(8);
    EXPECT_EQ(exchange.read(), 8);
    EXPECT_EQ(exchange.read(), 8);
}

TEST(TripleBufferThreads, TwoThreadsNeverSeeATornOrOlderRecord)
{
    auto exchange = std::make_unique<TripleBuffer<Record>>(makeRecord(0));
    constexpr std::uint64_t writes = 200000;
    std::atomic<bool> done { false };

    std::thread writer(
        [&]
        {
            for (std::uint64_t i = 1; i <= writes; ++i)
                exchange->write(makeRecord(i));
            done.store(true);
        });

    std::uint64_t last = 0;
    bool consistent = true;
    bool monotonic = true;
    // The flag is set after the last write, so once it reads true, one more takeFresh picks up a
    // final record still waiting.
    while (! done.load() || exchange->takeFresh())
    {
        const auto& r = exchange->read();
        for (const auto c : r.copies)
            consistent = consistent && c == r.sequence * 2654435761u;
        // Equal sequences are allowed, since a read with nothing new returns the same record
        // again.
        monotonic = monotonic && r.sequence >= last;
        last = r.sequence;
    }
    writer.join();
    EXPECT_TRUE(consistent);
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(exchange->read().sequence, writes);
}

TEST(AnalysisExchangeThreads, NothingPublishedGivesNoSet)
{
    AnalysisExchange<CountedSet> exchange;
    EXPECT_EQ(exchange.take(), nullptr);
    EXPECT_EQ(exchange.getPublishedIndex(), AnalysisExchange<CountedSet>::none);
}

TEST(AnalysisExchangeThreads, PublishingNeverFreesTheSetInUse)
{
    // Declared before the exchange so that it outlives it: the sets still held at the end count
    // themselves here when destroyed.
    std::atomic<int> destroyed { 0 };
    AnalysisExchange<CountedSet> exchange;

    auto make = [&](int id)
    {
        auto set = std::make_unique<CountedSet>();
        set->id = id;
        set->destroyed = &destroyed;
        return set;
    };

    exchange.publish(make(1));
    const CountedSet* inUse = exchange.take();
    ASSERT_NE(inUse, nullptr);
    ASSERT_EQ(exchange.getInUseIndex(), 0u);

    // While the audio side holds slot 0, new sets alternate between slots 1 and 2.
    const std::uint32_t expectedSlots[] = { 1, 2, 1, 2 };
    // Sets 2 to 5 go into slots 1, 2, 1, 2, so 4 replaces 2 and 5 replaces 3.
    int id = 2;
    for (const auto slot : expectedSlots)
    {
        exchange.publish(make(id++));
        EXPECT_EQ(exchange.getPublishedIndex(), slot);
    }
    EXPECT_EQ(inUse->id, 1);
    EXPECT_EQ(destroyed.load(), 2); // the sets in 1 and 2 were replaced once each

    const CountedSet* newest = exchange.take();
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->id, 5);
}
