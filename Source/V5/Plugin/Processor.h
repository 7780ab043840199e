#pragma once

#include "Imprint/ImprintAnalysisSet.h"
#include "Imprint/PreparedImprint.h"
#include "Imprint/ReferenceAudio.h"
#include "V5/Dsp/EnvelopeFollower.h"
#include "V5/Dsp/FixedLatency.h"
#include "V5/Engine/BufferEngineRecords.h"
#include "V5/Engine/Engine.h"
#include "V5/Engine/EngineSettings.h"
#include "V5/Engine/EngineStatus.h"
#include "V5/Exchange/TripleBuffer.h"
#include "V5/Metering/LevelMeter.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Perform/BlockPerformer.h"
#include "V5/Plugin/HostParameter.h"
#include "V5/Session/PerformanceStatus.h"
#include "V5/Session/Randomiser.h"
#include "V5/Session/SessionHost.h"
#include "V5/Session/SessionModel.h"
#include "V5/Session/SourceLoadGuard.h"
#include "V5/Session/TraceStore.h"
#include "V5/Transport/Clock.h"
#include "V5/Transport/TransportMemory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

namespace juce
{
class AudioFormatReader;
}

namespace vorlen::v5
{
class WavSourceStream;

// The plug-in's audio processor.
// The message thread constructs it and runs prepare, release and state under the session mutex; the host's audio
// thread runs only the block body, which never locks, allocates or calls the system and meets the other threads only
// through the parameter words, the exchanges and atomic words. The session operations belong to its `SessionHost`,
// which the editor and the hosts' loaders call through `session()` and which the processor serves the host parameters
// for (`SessionPort`).
class Processor : public juce::AudioProcessor, public juce::VST3ClientExtensions, private SessionPort
{
public:
    static constexpr int latencySamples = static_cast<int>(fixedLatencySamples);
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

    // The editor lives in its own layer (Source/Editor), which defines createEditor.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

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
    double getPublishedSampleRate() const noexcept { return audioWords.fromPlugin.publishedSampleRate.load(); }
    int getPreparedChannelCount() const noexcept { return audioWords.fromPlugin.preparedChannels.load(); }
    bool isStateAccepted() const noexcept { return audioWords.fromPlugin.stateAccepted.load(); }
    bool hasFixedLatency() const noexcept { return audioWords.fromPlugin.latencyFlag.load() != 0; }

    // Message thread only: the newest status records from the audio thread.
    const EngineStatus& readEngineStatus() noexcept { return audioWords.exchanges.engineStatus.read(); }
    const BufferStatus& readBufferEngineStatus() noexcept { return audioWords.exchanges.bufferStatus.read(); }

    // The versions the engine runs with (1 original, 2 smooth / keep outgoing).
    int getActiveMotionFilterVersion() const noexcept { return audioWords.fromAudio.activeMotionFilterVersion.load(); }
    int getActiveHandoverVersion() const noexcept { return audioWords.fromAudio.activeHandoverVersion.load(); }

    // Reads the host's play head for one block (HOST SYNC, the tempo range and the time signature applied).
    static BlockTransport readPlayHead(juce::AudioPlayHead* playHead, bool hostSync, double fallbackTempo,
                                       double previousEndPosition) noexcept;

    // Audio thread: the 68 values the block body runs with.
    const std::array<float, parameterCount>& getAudioValues() const noexcept { return performer->getAudioValues(); }

    // Audio thread: the engine settings of the current audio values, before and after the macros.
    EngineSettings baseEngineSettings() const noexcept;
    EngineSettings buildEngineSettings() const noexcept;
    // Audio thread: hands the engine the settings of this block or tick, with the prepared imprint they name.
    void applyEngineSettings() noexcept;
    // Audio thread: completes the block's buffer-engine settings before they reach the engine (the MOTION macro on the
    // LFO depths, and the performance field at its slewed position).
    void applyPerformanceField(BufferSettings& settings) const noexcept;

    // Audio thread: the selected algorithm cannot run (missing code, too much latency, or no analysed reference).
    bool isSelectedAlgorithmUnavailable() const noexcept;
    // Audio thread: the prepared imprint of the current sound's reference: from the set in use for this block, or
    // without one the copy taken from the last set, while it still fits the reference, the rate and the session.
    // nullptr when there is none.
    const PreparedImprint* currentPreparedImprint() const noexcept;

    // Audio thread: takes a sound over (its field, reference and random state; EVOLVE starts afresh from it).
    void adoptSoundRecord(const SoundRecord& sound) noexcept;
    // Audio thread: writes the settings that EVOLVE produced back into ALGORITHM to MOTION PRESET DEFAULTS and EXTEND
    // CYCLE ENDPOINTS; a parameter that the host or the editor changed meanwhile keeps its value and is held.
    void applyEvolveChange(const EngineSettings& settings) noexcept;

    // The session operations (message thread; each takes the session mutex). The editor, the hosts' loaders, the
    // tests and the benchmarks call them here, as `session().selectAlgorithm(code)`, and change the session through
    // nothing else.
    SessionHost& session() noexcept { return sessionHost; }

    // The JUCE side of reference samples. The editor takes a guard from the session host on the message thread when
    // the user picks a file and runs the load on its worker thread; every outcome is a result with the text the
    // editor shows, and a failure leaves the bank, the current reference and the audio thread's analyses as they
    // were. The load takes the session mutex only for its checks and its two commit phases, never while it decodes or
    // analyses.
    juce::Result loadReferenceFile(const juce::File& file, const SourceLoadGuard& guard);
    juce::Result decodeReference(juce::AudioFormatReader* reader, ReferenceAudio& reference, const juce::File& file,
                                 const SourceLoadGuard& guard, bool& decodeFailed, const WavSourceStream* wavStream);
    // The session host's commit, its outcome in the editor's words.
    juce::Result commitReference(ReferenceAudio&& reference, const SourceLoadGuard& guard);

    // The VST3 component's own interfaces: the reference loader and the factory-sound loader that vorlen-host asks
    // for.
    std::int32_t queryIAudioProcessor(const Steinberg::TUID interfaceId, void** object) override;

    // The editor's meter view reads and resets clips through the meter (message thread).
    LevelMeter& getLevelMeter() noexcept { return audioWords.exchanges.levelMeter; }

    // The XY pad's axis locks: lock axes first, then the mask (bit 0 X, bit 1 Y).
    void setAxisLocks(std::uint32_t mask, std::uint64_t xParameter, std::uint64_t yParameter) noexcept;

private:
    // The block body: the host's buffers, MIDI and play head handed to the performer as plain data.
    void processAudioBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, bool bypassed) noexcept;
    // The block's first events, as many as the performer looks at; nothing allocates.
    std::span<const MidiEvent> collectMidiEvents(const juce::MidiBuffer& midi) noexcept;

    // The session host's view of the host parameters (message thread, with the session mutex held).
    std::uint64_t parameterWord(std::size_t index) const noexcept override;
    void writeParameter(std::size_t index, float value, bool raw) override;

    std::array<HostParameter*, parameterCount> hostParameters {};

    // The words and exchanges between the audio thread and the others; declared before the performer and the session
    // host, which take their groups from it.
    AudioWords audioWords;

    // The audio thread's block orchestration, over the words and exchanges above (created once the parameters
    // exist), and the space its MIDI events are handed over in.
    std::unique_ptr<BlockPerformer> performer;
    std::array<MidiEvent, BlockPerformer::midiSpanLength> midiEvents {};

    // The session operations (message thread), over the exchanges and words above; constructed after them.
    SessionHost sessionHost;

    // Tests set the audio thread's words that no host call reaches.
    friend struct ProcessorProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Processor)
};
} // namespace vorlen::v5
