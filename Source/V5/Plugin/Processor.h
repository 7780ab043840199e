#pragma once

#include "V5/Engine/BufferEngine.h"
#include "V5/Engine/Engine.h"
#include "V5/Engine/EngineSettings.h"
#include "V5/Engine/EngineStatus.h"
#include "V5/Exchange/TripleBuffer.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Plugin/HostParameter.h"
#include "V5/Plugin/PerformanceStatus.h"
#include "V5/Transport/Clock.h"
#include "V5/Transport/TransportMemory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace vorlen::v5
{
// The plug-in's audio processor.
// The message thread constructs it and runs prepare, release, state and the session operations under the
// session mutex; the host's audio thread runs only the block body, which never locks, allocates or calls
// the system and meets the other threads only through the parameter words, the exchanges and atomic words.
class Processor : public juce::AudioProcessor
{
public:
    static constexpr int latencySamples = 512;
    static constexpr double tailSeconds = 8.164;

    Processor();
    ~Processor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    void processBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override;
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Parameters.
    HostParameter& getHostParameter(std::size_t index) const noexcept { return *hostParameters[index]; }
    void readParameterValues(std::array<float, parameterCount>& values) const noexcept;

    // Plug-in write of one parameter (message thread, inside a gesture). With raw set the value goes
    // through the host-write path unchanged; otherwise it carries the plug-in mark.
    void setHostParameter(std::size_t index, float value, bool raw);

    // Audio thread: follow the host word of one parameter, or adopt a value from a session snapshot.
    void refreshParameterCopy(std::size_t index) noexcept;
    void adoptParameterValue(std::size_t index, std::uint64_t expectedWord, float value) noexcept;

    // Cross-thread reads.
    double getPublishedSampleRate() const noexcept { return publishedSampleRate.load(); }
    int getPreparedChannelCount() const noexcept { return preparedChannels.load(); }
    bool isStateAccepted() const noexcept { return stateAccepted.load(); }
    bool hasFixedLatency() const noexcept { return latencyFlag.load() != 0; }

    // Message thread only: the newest status records from the audio thread.
    const PerformanceStatus& readPerformanceStatus() noexcept { return performanceStatusExchange.read(); }
    const EngineStatus& readEngineStatus() noexcept { return engineStatusExchange.read(); }
    const BufferEngine::Status& readBufferEngineStatus() noexcept { return bufferStatusExchange.read(); }

    // The versions the engine runs with (1 original, 2 smooth / keep outgoing).
    int getActiveMotionFilterVersion() const noexcept { return activeMotionFilterVersion.load(); }
    int getActiveHandoverVersion() const noexcept { return activeHandoverVersion.load(); }

    // Reads the host's play head for one block (HOST SYNC, the tempo range and the time signature applied).
    static BlockTransport readPlayHead(juce::AudioPlayHead* playHead, bool hostSync, double fallbackTempo,
                                       double previousEndPosition) noexcept;

    // Audio thread: the engine settings of the current audio values, before and after the macros.
    EngineSettings baseEngineSettings() const noexcept;
    EngineSettings buildEngineSettings() const noexcept;

    // Audio thread: the selected algorithm cannot run (missing code, too much latency, or no analysed reference).
    bool isSelectedAlgorithmUnavailable() const noexcept;

private:
    // The block's MIDI events as the per-sample loop hands them to the engine.
    struct MidiCursor
    {
        juce::MidiBufferIterator cursor;
        juce::MidiBufferIterator end;
        std::uint32_t dispatched = 0;
        bool overflow = false;
    };

    // At most this many events are played per block; the rest are dropped and every note is released.
    static constexpr std::uint32_t midiEventLimit = 512;

    // The block body, in its steps.
    void processAudioBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, bool bypassed) noexcept;
    BlockTransport followHost(int numSamples, bool bypassed) noexcept;
    bool runSamples(juce::AudioBuffer<float>& audio, const juce::MidiBuffer& midi) noexcept;
    static int nextEventPosition(const MidiCursor& midi, int start) noexcept;
    void finishBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, const BlockTransport& transport,
                     bool midiOverflow) noexcept;
    void dispatchMidiUntil(MidiCursor& midi, int until) noexcept;
    void publishStatus(bool hostTempoUsed) noexcept;
    // Takes the newest parameter words; true when a value changed.
    bool synchroniseWithSession() noexcept;
    void refreshSettings(bool valuesChanged) noexcept;
    void resetPerformanceState() noexcept;
    float audioValue(std::size_t index) const noexcept { return audioValues[index]; }

    std::array<HostParameter*, parameterCount> hostParameters {};

    Engine engine;
    std::atomic<int> activeMotionFilterVersion { 1 };
    std::atomic<int> activeHandoverVersion { 1 };
    TripleBuffer<EngineStatus> engineStatusExchange;
    TripleBuffer<BufferEngine::Status> bufferStatusExchange;

    std::mutex sessionMutex;

    Clock hostClock;

    std::atomic<int> latencyFlag { 0 };
    std::atomic<double> publishedSampleRate { 48000.0 };
    std::atomic<int> preparedChannels { 0 };

    std::array<std::uint64_t, parameterCount> lastAdoptedWords {};
    std::atomic<std::uint64_t> parameterWrites { 0 };
    std::uint64_t parameterWritesSeen = ~std::uint64_t { 0 };
    std::atomic<bool> stateAccepted { true };
    std::atomic<std::uint32_t> stateGeneration { 0 };
    std::uint32_t lastStateGenerationSeen = 0;
    std::array<float, parameterCount> audioValues {};

    TransportMemory transportMemory;
    double blockEndPosition = 0.0;
    double lastSamplePosition = 0.0;

    // The records of the audio values, rebuilt only when a value changes (audio thread). settingsStale: the engine
    // was prepared or reset and must take every record again.
    bool settingsStale = true;
    bool engineSettingsPending = true;
    bool selectedUnavailable = false;
    BufferEngine::Settings parameterBufferSettings;
    BufferEngine::Settings appliedBufferSettings;
    EngineSettings baseSettings;
    EngineSettings engineSettings;

    TripleBuffer<PerformanceStatus> performanceStatusExchange;
    PerformanceStatus performanceStaging;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Processor)
};
} // namespace vorlen::v5
