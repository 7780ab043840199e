#pragma once

#include "Editor/AlgorithmBrowser.h"
#include "Editor/AlgorithmChoice.h"
#include "Editor/BufferLook.h"
#include "Editor/CyclePalette.h"
#include "Editor/DialogSlot.h"
#include "Editor/MeterView.h"
#include "Editor/ParameterBinding.h"
#include "Imprint/ReferenceBank.h"
#include "UI/DrevSlider.h"
#include "V5/Engine/BufferEngine.h"
#include "V5/Engine/EngineStatus.h"
#include "V5/Metering/LevelMeter.h"
#include "V5/Session/SessionStatus.h"
#include "V5/Session/SourceLoadGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace vorlen::v5
{
class Processor;

// The plug-in's window. Every control sits on a fixed 1280 x 720 design canvas that is scaled uniformly into the
// window. Controls bound to host parameters write them with begin/end gestures and follow them back through the
// attachments and a 30 Hz refresh.
// Message thread only: it reads the audio thread's results through the processor's exchanges and changes the
// session only through the processor's operations, which lock for themselves.
class Editor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int designWidth = 1280;
    static constexpr int designHeight = 720;

    explicit Editor(Processor& processor);
    ~Editor() override;

    void resized() override;

    // The refresh: brings every control into line with the processor. The timer runs it every 33 ms; every
    // action runs it at its end.
    void timerCallback() override;

    // The design canvas: holds every control; its painting is the editor's header and panels. What the header
    // painted is kept as an image at the window's pixel scale and painted again only when it changes, so that a
    // control repainting itself costs a copy of the pixels behind it, not a redraw of the panels.
    class Canvas : public juce::Component
    {
    public:
        explicit Canvas(Editor& owner) : editor(owner) {}
        void paint(juce::Graphics& g) override;
        // Throws away the kept image (the header changed).
        void headerChanged() { background = {}; }

    private:
        Editor& editor;
        juce::Image background;
        float backgroundScale = 0.0f;
    };

    // The XY performance surface. It holds what the refresh hands it; the drawing and the drag come with it later.
    class Pad : public juce::Component
    {
    public:
        explicit Pad(Processor& processor);

        // Takes the newest buffer status; true when something the pad shows changed.
        bool update(const BufferEngine::Status& status, bool tracePlaying);
        void setFieldPoint(bool valid, float x, float y);
        // Bit 0: the X axis is being dragged, bit 1: the Y axis; 0 while no drag runs.
        [[nodiscard]] int getDragMask() const noexcept { return dragMask; }

    private:
        Processor& processor;
        BufferEngine::Status bufferStatus;
        bool tracePlaying = false;
        int dragMask = 0;
        bool fieldPointValid = false;
        float fieldX = 0.5f, fieldY = 0.5f;
    };

    // Holds the advanced controls while the editor is built; the layout then moves them to the advanced page.
    class Settings : public juce::Component
    {
    };

    class AdvancedViewport : public juce::Viewport
    {
    };

    // The advanced page: opaque, so that it covers the main page while it shows.
    class AdvancedBody : public juce::Component
    {
    public:
        AdvancedBody() { setOpaque(true); }
        void paint(juce::Graphics& g) override;
    };

    class MotionView : public juce::Component
    {
    public:
        explicit MotionView(Editor& owner) : editor(owner) {}

    private:
        Editor& editor;
    };

    class HelpPanel : public juce::Component
    {
    };

    // A bound control and the number of its host parameter.
    template <typename Control>
    using Binding = std::pair<Control*, std::size_t>;

    // For tests and tools that look at the window as a user would.
    Canvas& getCanvas() noexcept { return canvas; }
    DialogSlot& getDialogSlot() noexcept { return messageBox; }
    const juce::Rectangle<int>& getFieldPanelArea() const noexcept { return fieldPanelArea; }

    // The action of scene button j (1 to 8): switches scenes, asking first when the current scene has unsaved
    // changes.
    void sceneClick(unsigned scene);

    // Reference files. chooseReferenceFile opens the chooser (the action of "reference.analyze");
    // beginReferenceAnalysis hands a chosen or dropped file to the load worker, one load at a time, and the result
    // comes back to the message thread. A request made while a load runs is dropped.
    void chooseReferenceFile();
    void beginReferenceAnalysis(const juce::File& file, const SourceLoadGuard& guard);

    // Where the chooser's file comes from: the system's file dialog, or a test's stand-in.
    class ReferenceFilePicker
    {
    public:
        virtual ~ReferenceFilePicker() = default;
        // Calls done once, on the message thread, with the chosen file or an empty one when cancelled.
        virtual void open(std::function<void(const juce::File&)> done) = 0;
    };
    void setReferenceFilePicker(std::unique_ptr<ReferenceFilePicker> picker);
    // Starts the load worker; may throw std::system_error as std::thread does when the system refuses a thread.
    using WorkerStarter = std::function<std::thread(std::function<void()>)>;
    void setReferenceWorkerStarter(WorkerStarter starter);

private:
    // Binding helpers: each adds the control to its parent (the canvas when there is none).
    void slider(vorlen::ui::DrevSlider& control, std::size_t n, const juce::String& componentId,
                juce::Component* parent);
    void toggle(juce::Button& control, std::size_t n, const juce::String& componentId);
    void combo(juce::ComboBox& box, std::size_t n, juce::Component* parent);
    void button(juce::Button& control, const juce::String& componentId, std::function<void()> action);

    // A bound combo box's change: written as one gesture when the current algorithm allows the choice, else put
    // back to the parameter's value.
    void comboChanged(juce::ComboBox& box, std::size_t n, ParameterBinding& attachment);
    [[nodiscard]] bool isComboChoiceAllowed(std::size_t n, int itemIndex) const;
    // HARD, SOFT and LATCH write 0, 0.5 and 1 to TRANSITION.
    void transitionClicked(int step);

    // The final arrangement of every control, run once at the end of construction.
    void setupPerformance();
    void layoutHeader();
    // The per-control part of the refresh that the header and the meters rely on.
    void refreshControls();
    void paintHeader(juce::Graphics& g);
    // Everything paintHeader draws that can change, as one text: the canvas repaints when it differs.
    [[nodiscard]] juce::String describeHeader() const;

    // Normalised value of a host parameter as its word holds it.
    [[nodiscard]] float parameterValue(std::size_t n) const;
    [[nodiscard]] juce::RangedAudioParameter& parameter(std::size_t n) const;

    Processor& processor;
    BufferLook bufferLook;
    juce::TooltipWindow tooltipWindow { this, 700 };
    Canvas canvas { *this };
    Pad pad;
    Settings settingsPanel;

    vorlen::ui::DrevSlider mixSlider { true }, tempoSlider { false }, smoothSlider { true },
        divideLfoRateSlider { false }, divideLfoDepthSlider { true }, bufferLfoRateSlider { false },
        bufferLfoDepthSlider { true }, divideLfoPhaseSlider { false }, bufferLfoPhaseSlider { false },
        bendSlider { false }, evolutionSlider { false };
    juce::TextButton bufferSyncButton { "BUFFER SYNC" }, interruptButton { "INTERRUPT" },
        hostSyncButton { "HOST SYNC" }, helpButton { "?" };
    juce::ComboBox bufferBeatsBox { {} }, engineBehaviorBox { {} }, noteMappingBox { {} }, midiChannelBox { {} };
    juce::TextButton dcFilterButton { "WET DC FILTER" }, attackProtectButton { "ATTACK PROTECT" };
    juce::ComboBox divideLfoShapeBox { {} }, bufferLfoShapeBox { {} }, divideLfoBeatsBox { {} },
        bufferLfoBeatsBox { {} }, midiModeBox { {} }, latchBoundaryBox { {} }, sceneBoundaryBox { {} },
        traceLengthBox { {} }, traceModeBox { {} }, presetBox { {} };
    juce::TextButton divideLfoSyncButton { "SYNC" }, bufferLfoSyncButton { "SYNC" };
    juce::TextButton settingsButton { "SET" }, settingsCloseButton { "CLOSE" };
    juce::TextButton compareAButton { "A" }, compareBButton { "B" }, compareCopyButton { "COPY" };
    juce::TextButton captureButton { "CAPTURE" }, sceneSaveButton { "SAVE" };
    juce::TextButton traceRecordButton { "REC" }, tracePlayButton { ">" }, traceStopButton { "STOP" },
        traceExpandButton { "TRACE" };
    std::array<juce::TextButton, 8> sceneButtons;
    std::array<juce::TextButton, 3> transitionButtons;

    // The editor's own two-way bindings: unlike JUCE's attachments they never post a message from the host's audio
    // thread (see ParameterBinding); the refresh carries such changes to the controls.
    juce::OwnedArray<ParameterBinding> parameterAttachments;
    juce::OwnedArray<SliderBinding> sliderAttachments;

    BufferEngine::Status bufferStatus {};
    SessionStatus sessionStatus {};
    std::vector<Binding<juce::Slider>> boundSliders;
    std::vector<Binding<juce::ComboBox>> boundCombos;
    std::vector<Binding<juce::Button>> boundToggles;
    bool traceExpanded = true;
    DialogSlot messageBox { *this };

    AdvancedViewport advancedViewport;
    AdvancedBody advancedBody;
    MotionView motionView { *this };
    HelpPanel helpPanel;

    juce::ComboBox algorithmFamilyBox { {} }, motionFilterBox { {} }, handoverBox { {} };
    juce::Label latencyLabel;
    juce::TextButton presetPreviousButton { "<" }, presetNextButton { ">" };
    juce::Rectangle<int> algorithmPanelArea, fieldPanelArea, motionPanelArea;
    bool performanceLayoutReady = false;
    std::array<juce::Label, 3> macroValueLabels;

    MeterView inputMeter { false }, outputMeter { true };
    MeterReading meterReading {};

    juce::TextButton fixSelectionsButton { "FIX SELECTIONS" }, resetAlgorithmButton { "RESET ALGORITHM + MOTION" },
        algorithmContextButton { "CHOOSE REFERENCE..." };
    juce::Label algorithmHintLabel;
    juce::TextButton chooseReferenceButton { "CHOOSE WAV FILE..." }, clearReferenceButton { "UNSELECT" };
    juce::ComboBox referenceBox { {} };

    AlgorithmChoice algorithmChoice;
    AlgorithmBrowser algorithmBrowser;
    juce::ComboBox motionBox { {} };
    juce::ComboBox motionTargetBox { {} };
    AlgorithmChoice cycleChoice;
    CyclePalette cyclePalette { cycleChoice };
    juce::TextButton algorithmPreviousButton { "<" }, algorithmNextButton { ">" }, motionPreviousButton { "<" },
        motionNextButton { ">" };
    juce::TextButton motionButton { "MOTION" }, autoMapButton { "PRESET RATE" };
    vorlen::ui::DrevSlider motionDepthSlider { true };
    std::array<vorlen::ui::DrevSlider, 4> varSliders { vorlen::ui::DrevSlider(true), vorlen::ui::DrevSlider(true),
                                                       vorlen::ui::DrevSlider(true), vorlen::ui::DrevSlider(true) };
    vorlen::ui::DrevSlider divideSlider { false }, bufferSlider { false };
    juce::TextButton bypassButton { "BYPASS" };

    EngineStatus engineStatus {};

    juce::TextButton randomizeButton { "RANDOMIZE" }, mutateButton { "MUTATE" }, undoButton { "BACK" },
        redoButton { "FORWARD" };
    juce::TextButton evolveButton { "EVOLVE" }, lockAlgorithmButton { "LOCK ALG" }, lockMotionButton { "LOCK MOTION" },
        lockRateButton { "LOCK RATE" }, lockFamilyButton { "LOCK FAMILY" }, lockSeedButton { "LOCK SEED" };
    juce::ComboBox randomModeBox { {} }, randomIntervalBox { {} }, randomDwellBox { {} }, evolveFamilyBox { {} };
    vorlen::ui::DrevSlider randomChanceSlider { true }, randomVarianceSlider { true }, randomSurpriseSlider { true };
    juce::Label seedLabel;
    juce::TextButton fieldButton { "PERFORMANCE FIELD" }, newFieldButton { "NEW FIELD" },
        variateFieldButton { "VARIATE" };
    vorlen::ui::DrevSlider macroAmountSlider { true }, macroMotionSlider { true };
    juce::Label fieldStatusLabel;

    // What the canvas painted last; it repaints only when this changes.
    juce::String paintedHeaderState;

    // The actions of the scene, compare, trace, randomiser, field and chooser controls (SessionActions.cpp).
    void installSessionActions();
    void sceneSave();
    void traceRecord();
    void tracePlay();
    void algorithmChosen();
    void seedEntered();
    void showInformation(const juce::String& title, const juce::String& message);

    // The overlays (OverlayActions.cpp): the algorithm browser, the motion-cycle palette and the cycle mapping.
    void installOverlayActions();
    void openAlgorithmBrowser(int page);
    void closeAlgorithmBrowser();
    void openCyclePalette();
    void closeCyclePalette();
    // Before an overlay opens: the others close, so that one shows at a time.
    void closeOverlaysOtherThan(const juce::Component& opening);
    void cycleChosen();
    // The browser's copy of the session: taken over, and the browser refreshed, only when something it shows changed.
    void refreshBrowserState();
    // The saved references into "reference.choose"; true when the list changed.
    bool refreshReferenceList();

    // The reference load (ReferenceChooser.cpp), all on the message thread but the worker's body.
    void referenceLoadFinished(const juce::Result& result, const SourceLoadGuard& guard);
    static std::unique_ptr<ReferenceFilePicker> nativeReferencePicker();
    bool referenceBusy = false;        // a load runs: set when it starts, cleared by its completion
    bool referenceChooserOpen = false; // the file chooser is open
    juce::String referenceStatusText;  // the failure of the last load whose request was still current
    juce::String referenceFileName;    // the file being loaded; empty while none is
    std::vector<ReferenceListEntry> referenceList; // the entries of "reference.choose", item id n for entry n - 1
    std::unique_ptr<ReferenceFilePicker> referencePicker = nativeReferencePicker();
    WorkerStarter startReferenceWorker = [](std::function<void()> job) { return std::thread(std::move(job)); };
    // The thread of the last load; joined before the next one starts and when the editor closes.
    std::thread referenceWorker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Editor)
};
} // namespace vorlen::v5
