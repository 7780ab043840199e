#pragma once

#include "V5/Plugin/Processor.h"
#include "V5/Session/SessionModel.h"
#include "V5/State/StateChunk.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorlen::test
{
// The processor's reference bank as its state chunk saves it, in bank order.
inline std::vector<v5::ReferenceAudio> savedReferences(v5::Processor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    auto model = v5::SessionModel::create();
    std::vector<v5::ReferenceAudio> list;
    EXPECT_TRUE(v5::readSessionState(block.getData(), static_cast<std::int64_t>(block.getSize()), *model, &list));
    return list;
}

// A session of the current state version that embeds `references` and whose current sound uses references[current].
inline std::vector<std::uint8_t> sessionWithReferences(const std::vector<v5::ReferenceAudio>& references,
                                                       std::size_t current)
{
    auto model = v5::SessionModel::create();
    model->fixedLatency = 1;
    model->motionFilterVersion = 2;
    model->handoverVersion = 2;
    model->formatFlag = 1;
    model->sounds[v5::SessionModel::currentSound].referenceId = references[current].id;
    auto chunk = v5::writeSessionState(*model, &references);
    EXPECT_FALSE(chunk.empty());
    return chunk;
}
} // namespace vorlen::test
