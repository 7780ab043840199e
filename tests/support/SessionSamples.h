/*
 * Builds a session whose sounds differ from one another in nearly every field, so that a value
 * lost or swapped between sounds shows up. A loop fills each sound with values derived from its
 * index, using setIdentity to keep parameters and identity records in step; one sound is then
 * overwritten with identifiers from outside the registries. The values are fixed, so repeated
 * calls with the same references start from the same inputs.
 */
#pragma once

#include "Imprint/ReferenceAudio.h"
#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/SessionModel.h"

#include "ReferenceSamples.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Sessions for the state tests, made through the session's own records.
namespace vorlen::test
{
// Maps a code of 0 to 255 onto the 0..1 parameter range: 5 becomes about 0.0196 and 255 becomes 1.
inline float codeValue(int code)
{
    return static_cast<float>(code) / 255.0f;
}

// Writes each choice twice, as a parameter code and as the identifier and version from its table.
// Both indices go into the tables unchecked, so they must name existing entries.
inline void setIdentity(v5::SoundRecord& sound, int algorithm, int shape)
{
    const auto& entry = v5::algorithmRegistry[static_cast<std::size_t>(algorithm)];
    sound.parameters[v5::parameterIndex::algorithm] = codeValue(algorithm);
    v5::SoundIdentity::setId(sound.identity.algorithmId, entry.identifier);
    sound.identity.algorithmVersion = static_cast<std::uint32_t>(entry.version);
    sound.identity.algorithmKind = v5::algorithmKind(entry);
    sound.parameters[v5::parameterIndex::motionShape] = codeValue(shape);
    v5::SoundIdentity::setId(sound.identity.motionId, v5::motionShapes[static_cast<std::size_t>(shape)].identifier);
    sound.identity.motionVersion =
        static_cast<std::uint32_t>(v5::motionShapes[static_cast<std::size_t>(shape)].version);
}

// Scenes, compare slots, traces up to the full 4096 points, seeded random states with moved bookkeeping, moved fields,
// references and an algorithm and a motion shape this build does not have.
inline std::unique_ptr<v5::SessionModel> richSession(const std::vector<v5::ReferenceAudio>& references)
{
    auto model = v5::SessionModel::create();
    model->sceneMask = 0xA5;
    model->currentScene = 3;
    model->compareSlot = 1;
    model->fixedLatency = 1;
    model->motionFilterVersion = 2;
    model->handoverVersion = 2;
    model->formatFlag = 1;

    // One entry per sound: the eleven values here are the upper limit for soundCount, and the
    // shape index 3 * i must stay inside motionShapes.
    const int algorithms[] = { 0, 1, 5, 6, 8, 9, 10, 11, 12, 13, 15 };
    for (std::size_t i = 0; i < v5::SessionModel::soundCount; ++i)
    {
        v5::SoundRecord& sound = model->sounds[i];
        setIdentity(sound, algorithms[i], static_cast<int>(3 * i));
        sound.parameters[v5::parameterIndex::mix] = static_cast<float>(i) / 10.0f;
        sound.parameters[v5::parameterIndex::bufferBeats] = static_cast<float>(i % 10) / 9.0f;

        // Sound 0 has an empty trace and sound 4 a full one. Points lie 0.125 beats apart, so 4096
        // of them end at 511.875, just inside the 512 beats set below.
        const std::uint32_t points = i == 4 ? v5::TraceStore::capacity : static_cast<std::uint32_t>(3 * i);
        sound.trace.count = points;
        sound.trace.space = static_cast<std::uint32_t>(i % 2);
        sound.trace.lengthBeats = i == 4 ? 512.0 : 4.0 + static_cast<double>(i);
        for (std::uint32_t k = 0; k < points; ++k)
            sound.trace.points[k] = { 0.125 * k, static_cast<float>(k % 17) / 16.0f,
                                      1.0f - static_cast<float>(k % 5) / 4.0f };

        sound.randomState = v5::RandomState::seeded(1000 + i);
        sound.randomState.generationCount = i;
        sound.randomState.evolveStepCount = 2 * i;
        sound.randomState.evolveArmed = i % 2 == 1;
        sound.randomState.family = static_cast<std::uint32_t>(i % 6);
        sound.randomState.algorithm = static_cast<std::uint32_t>(algorithms[i]);
        sound.randomState.nextEvolveBoundary = 16.0 * static_cast<double>(i);
        sound.randomState.lastChangePosition = -3.5;
        sound.randomState.levelMemory = 0.25;
        sound.randomState.surpriseMemory = 1.0;
        // Drawing once moves this stream off its seeded position, so a state rebuilt from the seed
        // alone would not match.
        sound.randomState.streams[2].next();

        sound.fieldGenerator = v5::FieldGenerator(77 + i);
        sound.fieldGenerator.epoch = i;
        // Sounds beyond the end of the list get 0; with two references, only sounds 0 and 1 carry
        // an id.
        sound.referenceId = i < references.size() ? references[i].id : 0;
    }

    // This has to follow the loop, which would otherwise overwrite it. Both parameters take 1.0,
    // the value of code 255, while the random state keeps the algorithm number 11 that the loop
    // gave it.
    v5::SoundRecord& future = model->sounds[7];
    future.parameters[v5::parameterIndex::algorithm] = 1.0f;
    v5::SoundIdentity::setId(future.identity.algorithmId, "future.granular-v3");
    future.identity.algorithmVersion = 3;
    future.identity.algorithmKind = 2;
    future.parameters[v5::parameterIndex::motionShape] = 1.0f;
    v5::SoundIdentity::setId(future.identity.motionId, "future.motion_x");
    future.identity.motionVersion = 4;
    return model;
}

// One short mono and one longer stereo reference at different rates; the second peaks near 16, far
// above full scale, and its name contains a space and brackets.
inline std::vector<v5::ReferenceAudio> someReferences()
{
    std::vector<v5::ReferenceAudio> references;
    references.push_back(makeReference(8000, 1, 64, "Kick 01.wav"));
    references.push_back(makeReference(44100, 2, 1000, "pad (long).aif", 16.0f));
    return references;
}
} // namespace vorlen::test
