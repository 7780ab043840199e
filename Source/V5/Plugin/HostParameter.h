#pragma once

#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Parameters/ParameterWord.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vorlen::v5
{

// setValue runs on any host thread, writePluginValue on the message thread and adopt on the audio thread,
// all at once, meeting only in the value word and the atomic write counter. The audio thread calls only
// adopt, sanitise and the word; the texts allocate and never run there.
class HostParameter : public juce::RangedAudioParameter
{
public:
    // What the audio thread keeps after adopting a snapshot value.
    using Adoption = ParameterWord::Adoption;

    explicit HostParameter(std::size_t index);

    float getValue() const override;
    void setValue(float newValue) override;
    float getDefaultValue() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    juce::String getText(float normalisedValue, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override;

    // The value that a word of the given parameter may hold: finite, within 0..1, on a step for discrete
    // parameters, and never a superseded algorithm code.
    [[nodiscard]] static float sanitise(std::size_t parameter, float x) noexcept;
    [[nodiscard]] float sanitise(float x) const noexcept;

    // The marked word of a plug-in write. The caller wraps it in a change gesture and notifies the
    // host, whose echo of the same value then keeps the mark.
    void writePluginValue(float x) noexcept;

    // Audio thread: takes a snapshot value over unless the word changed since the snapshot recorded
    // it as expectedWord. Lock-free and allocation-free.
    [[nodiscard]] Adoption adopt(std::uint64_t expectedWord, float snapshotValue, std::uint64_t lastAdopted) noexcept;

    // Every later change of the word also counts up this counter, so that the audio thread can tell from one load
    // whether any of its parameters moved. Set once, before the parameter is shared.
    void countWritesIn(std::atomic<std::uint64_t>& counter) noexcept { writeNotice = &counter; }

    [[nodiscard]] ParameterWord& word() noexcept { return valueWord; }
    [[nodiscard]] const ParameterWord& word() const noexcept { return valueWord; }
    [[nodiscard]] std::size_t getIndex() const noexcept { return index; }
    [[nodiscard]] const ParameterDefinition& getDefinition() const noexcept { return parameterDefinitions[index]; }
    [[nodiscard]] std::uint32_t getHostWriteCount() const noexcept { return hostWriteCount.load(); }

    // Display text and parsing for the given parameter, without a parameter object (message thread; they allocate).
    // maximumLength above 0 cuts the text to that many characters.
    [[nodiscard]] static juce::String textFor(std::size_t parameter, float value, int maximumLength);
    [[nodiscard]] static float valueForText(std::size_t parameter, const juce::String& text, float currentValue);

private:
    std::uint32_t nextWriteCount() noexcept;
    void noticeWrite() noexcept
    {
        if (writeNotice != nullptr)
            writeNotice->fetch_add(1);
    }

    std::size_t index;
    juce::NormalisableRange<float> range;
    juce::StringArray choices;
    ParameterWord valueWord;
    std::atomic<std::uint32_t> hostWriteCount { 0 };
    std::atomic<std::uint64_t>* writeNotice = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HostParameter)
};

} // namespace vorlen::v5
