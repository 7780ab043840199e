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
} // namespace vorlen::test
