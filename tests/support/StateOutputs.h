#pragma once

#include "Imprint/ReferenceAudio.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/SessionModel.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace vorlen::test
{
// The outputs a rejected read must leave alone: a session and a reference list that no chunk here would produce,
// kept as raw bytes to compare against.
class Outputs
{
public:
    Outputs() : model(v5::SessionModel::create())
    {
        model->sceneMask = 0x3C;
        model->currentScene = 6;
        model->formatFlag = 1;
        model->sounds[0].parameters[v5::parameterIndex::mix] = 0.3f;
        model->sounds[9].trace.count = 1;
        references.resize(1);
        references[0].name = "kept";
        references[0].frames.assign(100, { 0.5f, -0.5f });
        references[0].id = references[0].fingerprint();
        modelBytes.resize(sizeof(v5::SessionModel));
        std::memcpy(modelBytes.data(), model.get(), sizeof(v5::SessionModel));
        expectedReferences = references;
    }

    // Back to the sentinel after a read that was accepted.
    void restore()
    {
        std::memcpy(static_cast<void*>(model.get()), modelBytes.data(), sizeof(v5::SessionModel));
        references = expectedReferences;
    }

    [[nodiscard]] bool untouched() const
    {
        if (std::memcmp(modelBytes.data(), model.get(), sizeof(v5::SessionModel)) != 0)
            return false;
        if (references.size() != expectedReferences.size())
            return false;
        for (std::size_t i = 0; i < references.size(); ++i)
            if (references[i].id != expectedReferences[i].id || references[i].name != expectedReferences[i].name
                || ! (references[i].frames == expectedReferences[i].frames))
                return false;
        return true;
    }

    std::unique_ptr<v5::SessionModel> model;
    std::vector<v5::ReferenceAudio> references;

private:
    std::vector<std::uint8_t> modelBytes;
    std::vector<v5::ReferenceAudio> expectedReferences;
};
} // namespace vorlen::test
