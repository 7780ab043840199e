#pragma once

#include "Editor/AdvancedPage.h"
#include "Editor/AlgorithmBrowser.h"
#include "Editor/AlgorithmChoice.h"
#include "Editor/AlgorithmPanel.h"
#include "Editor/BufferLook.h"
#include "Editor/CyclePalette.h"
#include "Editor/DialogSlot.h"
#include "Editor/FocusKeeper.h"
#include "Editor/HeaderPanel.h"
#include "Editor/MacroStrip.h"
#include "Editor/MeterView.h"
#include "Editor/MotionPanel.h"
#include "Editor/PadPanel.h"
#include "Editor/ParameterBinding.h"
#include "Editor/RandomiserRow.h"
#include "Editor/SceneStrip.h"
#include "Imprint/ReferenceBank.h"
#include "Release/AboutActions.h"
#include "Release/Reminder.h"
#include "UI/DrevSlider.h"
#include "UI/KeptLayer.h"
#include "V5/Engine/BufferEngineRecords.h"
#include "V5/Engine/EngineStatus.h"
#include "V5/Metering/LevelMeter.h"
#include "V5/Parameters/ParameterDefinitions.h"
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
// session only through the operations of the processor's session host (`Processor::session()`), which lock for
// themselves.
class Editor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int designWidth = 1280;
    static constexpr int designHeight = 720;

    explicit Editor(Processor& processor);
    ~Editor() override;

    void resized() override;
    // The editor's keys: value labels, the help tabs, and keeping focus inside an open overlay (Escape closes it).
    bool keyPressed(const juce::KeyPress& key) override;

    // The timer, every 33 ms: the refresh, unless the parameters, the statuses, the meters, the keyboard focus and
    // the mouse buttons are all as the last refresh found them.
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
        void headerChanged() { background.invalidate(); }

    private:
        Editor& editor;
        vorlen::ui::KeptLayer background { true };
    };

    // The XY performance surface: X and Y play DIVIDE and BUFFER (or BUFFER BEATS), or ORDER and FORM while the
    // performance field is on, with host gestures; it tells the audio thread which axes the user holds, and shows
    // where the sound really is (the buffer status, a trail while a trace plays, the field point).
    // Message thread; the axis locks reach the audio thread through the processor's lock word.
    class Pad : public juce::Component
    {
    public:
        explicit Pad(Processor& processor);
        ~Pad() override;

        // Takes the newest buffer status (a trail point for each new status while a trace plays); true when what
        // the pad shows changed, so that the refresh repaints it.
        bool update(const BufferStatus& status, bool tracePlaying);
        void setFieldPoint(bool valid, float x, float y);
        // Bit 0: the X axis is being dragged, bit 1: the Y axis; 0 while no drag runs.
        [[nodiscard]] int getDragMask() const noexcept { return dragMask; }

        // The plot area: 16 px inside the bounds; normalised points are drawn in it with y growing upwards.
        [[nodiscard]] juce::Rectangle<float> plotArea() const noexcept;

        void paint(juce::Graphics& g) override;
        void mouseDown(const juce::MouseEvent& event) override;
        void mouseDrag(const juce::MouseEvent& event) override;
        void mouseUp(const juce::MouseEvent& event) override;
        void mouseDoubleClick(const juce::MouseEvent& event) override;
        void focusGained(FocusChangeType cause) override;
        void focusLost(FocusChangeType cause) override;
        bool keyPressed(const juce::KeyPress& key) override;

    private:
        struct Point
        {
            float x = 0.5f, y = 0.5f;
            bool operator==(const Point&) const noexcept = default;
        };
        // What paint draws besides the drag and the focus ring; the refresh repaints when it changes.
        struct View
        {
            Point main, other;
            Point low, high; // the range a fast LFO sweeps
            bool fastModulation = false;
            bool trailShown = false;
            bool operator==(const View&) const noexcept = default;
        };

        [[nodiscard]] std::size_t xAxis() const noexcept;
        [[nodiscard]] std::size_t yAxis() const noexcept;
        [[nodiscard]] float value(std::size_t n) const noexcept;
        [[nodiscard]] Point parameterPoint() const noexcept;
        [[nodiscard]] Point effectivePoint() const noexcept;
        [[nodiscard]] bool fastModulationShows() const noexcept;
        [[nodiscard]] View currentView() const noexcept;
        [[nodiscard]] juce::Point<float> drawnAt(Point p) const noexcept;
        // The steps of paint: the frame, the grid and the corner marks; while no drag runs, the range a fast LFO
        // sweeps or the trail of a playing trace; the other point and the main point.
        void paintFrameAndGrid(juce::Graphics& g, juce::Rectangle<float> frame) const;
        void paintSweepOrTrail(juce::Graphics& g, const View& view) const;
        void paintPoints(juce::Graphics& g, const View& view) const;
        void enableFieldForEdit();
        void dragStep(const juce::MouseEvent& event);
        void endDrag();
        void setAxisValue(std::size_t n, float normalised);

        Processor& processor;
        juce::Point<float> lastMouse;
        Point dragPoint;
        BufferStatus bufferStatus {};
        std::array<Point, 32> trail {};
        int trailCount = 0;
        int trailNext = 0;
        bool tracePlaying = false;
        int dragMask = 0;
        std::size_t dragYAxis = 1, dragXAxis = 0;
        bool fieldPointValid = false;
        float fieldX = 0.5f, fieldY = 0.5f;
        View shownView;
    };

    // Holds the advanced controls while the editor is built; the layout then moves them to the advanced page.
    class Settings : public juce::Component
    {
    };

    // The selected motion shape over one cycle and, once the engine runs the current algorithm and shape, the
    // phase and value it is at, with a line naming the target.
    class MotionView : public juce::Component
    {
    public:
        explicit MotionView(Editor& owner) : editor(owner) {}
        void paint(juce::Graphics& g) override;
        // Repaints what changed since the last call: the whole view for a new shape or algorithm, else the old and
        // the new phase marker and the state text.
        void update();
        // What the view shows now: the line under the plot, and whether the phase marker is drawn.
        [[nodiscard]] juce::String getStateText() const { return currentState().text; }
        [[nodiscard]] bool showsPhaseMarker() const { return currentState().marker; }

    private:
        struct Shown
        {
            int algorithm = -1, shape = -1;
            bool marker = false;
            float markerX = 0.0f, markerY = 0.0f;
            juce::String text;
            bool textMuted = true; // muted while the motion acts, accent otherwise
        };
        [[nodiscard]] Shown currentState() const;
        [[nodiscard]] juce::Rectangle<float> plotArea() const noexcept;
        // The background, grid and curve, which change only with the shape: kept as an image at the window's pixel
        // scale, so that the moving marker repaints without drawing the curve again.
        void paintCurve(juce::Graphics& g, int shape) const;

        Editor& editor;
        Shown shown;
        vorlen::ui::KeptLayer curve { false };
        int curveShape = -1;
    };

    // The help and information overlay: four tabs of help texts, the last with the about panel.
    class HelpPanel : public juce::Component
    {
    public:
        void paint(juce::Graphics& g) override;
    };

    // A bound control and the number of its host parameter.
    template <typename Control>
    using Binding = std::pair<Control*, std::size_t>;

    // For tests and tools that look at the window as a user would.
    Canvas& getCanvas() noexcept { return canvas; }
    DialogSlot& getDialogSlot() noexcept { return messageBox; }
    const juce::Rectangle<int>& getFieldPanelArea() const noexcept { return fieldPanelArea; }
    // What the header's status line shows now.
    const juce::String& getStatusLine() const noexcept { return statusLine; }
    pelmorquist::release::Reminder& getReminder() noexcept { return reminder; }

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
    // Starts the load worker; may throw as std::thread does (std::system_error when the system refuses a thread,
    // std::bad_alloc for its state).
    using WorkerStarter = std::function<std::thread(std::function<void()>)>;
    void setReferenceWorkerStarter(WorkerStarter starter);

private:
    friend class AdvancedPage;
    friend class AlgorithmPanel;
    friend class HeaderPanel;
    friend class SceneStrip;
    friend class MacroStrip;
    friend class MotionPanel;
    friend class PadPanel;
    friend class RandomiserRow;

    // Binding helpers: each adds the control to its parent (the canvas when there is none); a bound control's
    // component ID is its parameter's identifier.
    void slider(vorlen::ui::DrevSlider& control, std::size_t n, juce::Component* parent);
    void toggle(juce::Button& control, std::size_t n);
    void combo(juce::ComboBox& box, std::size_t n, juce::Component* parent);
    void button(juce::Button& control, const juce::String& componentId, std::function<void()> action);

    // A bound combo box's change: written as one gesture when the current algorithm allows the choice, else put
    // back to the parameter's value.
    void comboChanged(juce::ComboBox& box, std::size_t n, ParameterBinding& attachment);
    [[nodiscard]] bool isComboChoiceAllowed(std::size_t n, int itemIndex) const;

    // The final arrangement of every control, run once at the end of construction. Its steps: every control goes to
    // the advanced page's body, and the main page's come back to the canvas; the controls made only now join the
    // canvas; then the titles, tooltips, actions, places and what takes the keyboard focus.
    void setupPerformance();
    void gatherControlsOnPages();
    void addLateCanvasControls();
    void applyTitlesAndTooltips();
    void setKeyboardFocusByKind();
    // Every panel's and overlay's place on the canvas.
    void layoutPanels();
    // The help overlay's tabs, texts, about panel and CLOSE (part of the set-up).
    void buildHelpPanel();
    // The actions and text conversions of the performance, policy and overlay controls (part of the set-up).
    void installControlActions();

    // The refresh: brings every control into line with the processor. Every action runs it at its end.
    void refresh();
    // Its first step: the parameters, the statuses, the meter reading, the focus and the mouse, read at once.
    void readRefreshInputs();
    // The bound controls follow their parameters, except a slider being operated and the cycle chooser.
    void refreshBoundControls();
    // Whether anything the refresh reads from outside the editor differs from what the last refresh read.
    [[nodiscard]] bool refreshInputsChanged();

    // The second half of the refresh: everything that depends on the algorithm, the motion settings and the
    // session status. Its steps:
    void refreshControls();
    // The motion panel and FIX SELECTIONS; answers whether FIX SELECTIONS shows.
    bool refreshMotionTarget(int algorithm, int shape);
    // The header: a new status line repaints its own strip; a change of the panels' captions drops the canvas's
    // kept image and repaints the canvas.
    void refreshHeader();

    // The whole background of the canvas: panels, logos, captions, the source line and the status line. The
    // canvas keeps an image of everything but the status line, which it paints over the image.
    void paintHeader(juce::Graphics& g);
    void paintHeaderPanels(juce::Graphics& g);
    void paintStatusLine(juce::Graphics& g);
    // Everything paintHeaderPanels draws that can change, as one text: the kept image is redrawn when it differs.
    [[nodiscard]] juce::String describeHeader() const;
    [[nodiscard]] juce::Rectangle<int> statusLineArea() const noexcept;

    // The overlays. Each opening hides or closes the others, so that at most one shows.
    void toggleAdvancedPage();
    void closeAdvancedPage();
    void toggleHelpPanel();
    void closeHelpPanel();
    // Closes the overlay when it shows; otherwise shows it in front of the others, which close. True when it opened.
    bool toggleOverlay(juce::Component& overlay, void (Editor::*close)());
    // The overlay that shows, and how it closes; none when the main page has the keys.
    struct OpenOverlay
    {
        juce::Component* component = nullptr;
        void (Editor::*close)() = nullptr;
    };
    [[nodiscard]] OpenOverlay openOverlay();

    // A plug-in write of one host parameter as its own gesture.
    void writeParameter(std::size_t n, float normalised);

    // Normalised value of a host parameter as its word holds it.
    [[nodiscard]] float parameterValue(std::size_t n) const;
    [[nodiscard]] juce::RangedAudioParameter& parameter(std::size_t n) const;

    // First member, destroyed last: it is a child of the editor and listens to it until then.
    pelmorquist::release::Reminder reminder;
    Processor& processor;
    BufferLook bufferLook;
    juce::TooltipWindow tooltipWindow { this, 700 };
    Canvas canvas { *this };
    Pad pad;
    HeaderPanel header { *this };
    PadPanel padPanel { *this };
    AlgorithmPanel algorithmPanel { *this };
    RandomiserRow randomiserRow { *this };
    SceneStrip sceneStrip { *this };
    MacroStrip macroStrip { *this };
    AdvancedPage advancedPage { *this };
    Settings settingsPanel;

    // The editor's own two-way bindings: unlike JUCE's attachments they never post a message from the host's audio
    // thread (see ParameterBinding); the refresh carries such changes to the controls.
    juce::OwnedArray<ParameterBinding> parameterAttachments;
    juce::OwnedArray<SliderBinding> sliderAttachments;

    BufferStatus bufferStatus {};
    SessionStatus sessionStatus {};
    std::vector<Binding<juce::Slider>> boundSliders;
    std::vector<Binding<juce::ComboBox>> boundCombos;
    std::vector<Binding<juce::Button>> boundToggles;
    DialogSlot messageBox { *this };

    MotionView motionView { *this };
    HelpPanel helpPanel;
    std::array<juce::TextEditor, 4> helpTexts;
    juce::Component infoPage;
    pelmorquist::release::AboutActions aboutActions;
    juce::TabbedComponent helpTabs { juce::TabbedButtonBar::TabsAtTop };
    juce::TextButton helpCloseButton { "CLOSE" };

    juce::Rectangle<int> algorithmPanelArea, fieldPanelArea, motionPanelArea;
    bool performanceLayoutReady = false;

    MeterReading meterReading {};

    juce::TextButton fixSelectionsButton { "FIX SELECTIONS" };
    juce::TextButton chooseReferenceButton { "CHOOSE WAV FILE..." }, clearReferenceButton { "UNSELECT" };
    juce::ComboBox referenceBox { {} };

    AlgorithmBrowser algorithmBrowser;
    MotionPanel motionPanel { *this };
    CyclePalette cyclePalette { motionPanel.cycleChoice };
    // The control the editor gives the focus to as it opens the reference page, the advanced page or the help.
    FocusKeeper overlayFocus;
    EngineStatus engineStatus {};

    // What the canvas painted last; it repaints only when this changes.
    juce::String paintedHeaderState;
    juce::String statusLine;
    bool repairVisible = false;
    // What the last refresh read besides the statuses and the meter reading above (the editor refreshes once before
    // its timer first runs); polled* are the timer's own reading, kept so that no tick allocates for it.
    std::array<float, parameterCount> shownParameters {}, polledParameters {};
    juce::WeakReference<juce::Component> shownFocus;
    int shownDraggingMice = 0;
    SessionStatus polledSessionStatus {};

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
    bool referenceBusy = false;                    // a load runs: set when it starts, cleared by its completion
    bool referenceChooserOpen = false;             // the file chooser is open
    juce::String referenceStatusText;              // the failure of the last load whose request was still current
    juce::String referenceFileName;                // the file being loaded; empty while none is
    std::vector<ReferenceListEntry> referenceList; // the entries of "reference.choose", item id n for entry n - 1
    std::unique_ptr<ReferenceFilePicker> referencePicker = nativeReferencePicker();
    WorkerStarter startReferenceWorker = [](std::function<void()> job) { return std::thread(std::move(job)); };
    // The thread of the last load; joined before the next one starts and when the editor closes.
    std::thread referenceWorker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Editor)
};
} // namespace vorlen::v5
