// What an open editor costs the message thread: one second of display (30 refreshes) and the painting of every area
// those refreshes invalidated, rendered in software as a window would. Run under a display:
//     xvfb-run -a build/vorlen-editor-bench
// Variants: audio stopped (nothing moves) or running (the meters and the pad's status move), at 1x and 2x scale,
// and, for comparison, a repaint of the whole window on every refresh. bench/editor/instructions.sh counts the
// instructions of the refreshes with callgrind.
//
// windowSecond puts real windows on the display and runs the message loop as a standalone application does, for 30
// ticks of a 30 Hz timer: a bare JUCE window (a 30 Hz timer and a tooltip window, nothing else) beside the editor
// with the audio stopped and running. Its time is the CPU time of the whole process per second of display, the
// audio excepted; under callgrind it counts every thread's instructions over those 30 ticks, the audio excepted.
// Run the variants interleaved so that the machine's load falls on each alike:
//     xvfb-run -a build/vorlen-editor-bench --benchmark_filter=windowSecond --benchmark_repetitions=10
//         --benchmark_enable_random_interleaving=true
#include "Editor/Editor.h"
#include "RepaintRecorder.h"
#include "V5/Plugin/Processor.h"
#include "VirtualDisplay.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <sys/resource.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define VORLEN_BENCH_CALLGRIND 1
#else
#define VORLEN_BENCH_CALLGRIND 0
#endif

namespace juce
{
// The step of JUCE's own dispatch loop (juce_linux_Messaging.cpp): it sleeps in poll() until a message or an X
// event arrives and dispatches it.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr int refreshesPerSecond = 30;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct OpenEditor
{
    explicit OpenEditor(int scale)
    {
        processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
        processor.prepareToPlay(sampleRate, blockSize);
        editor.reset(dynamic_cast<vorlen::v5::Editor*>(processor.createEditorIfNeeded()));
        editor->setSize(1280 * scale, 720 * scale);
        editor->setVisible(true);
    }

    // Paints off screen into an image, the areas the editor asks to repaint collected by a recorder.
    void paintOffScreen()
    {
        recorder = new vorlen::test::RepaintRecorder();
        editor->setCachedComponentImage(recorder);
        window =
            juce::Image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    }

    ~OpenEditor()
    {
        if (recorder != nullptr)
            editor->setCachedComponentImage(nullptr);
        processor.editorBeingDeleted(editor.get());
        editor.reset();
        processor.releaseResources();
    }

    // One refresh period of audio: a tone with a slow swell, so that the meters move on every frame.
    void runAudio()
    {
        juce::AudioBuffer<float> audio(2, blockSize);
        juce::MidiBuffer midi;
        for (int block = 0; block < static_cast<int>(sampleRate) / refreshesPerSecond / blockSize + 1; ++block)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const double t = static_cast<double>(sample++) / sampleRate;
                const auto v =
                    static_cast<float>(0.5 * (0.6 + 0.4 * std::sin(t * 1.3)) * std::sin(t * 2.0 * 3.14159265 * 220.0));
                audio.setSample(0, i, v);
                audio.setSample(1, i, v);
            }
            processor.processBlock(audio, midi);
        }
    }

    // Paints what the window would: the invalidated areas, or all of it.
    std::int64_t paint(bool whole)
    {
        const auto areas =
            whole ? juce::RectangleList<int>(editor->getLocalBounds()) : recorder->take(editor->getLocalBounds());
        if (whole)
            recorder->take(editor->getLocalBounds());
        std::int64_t pixels = 0;
        juce::Graphics g(window);
        for (const auto& area : areas)
        {
            const juce::Graphics::ScopedSaveState saved(g);
            g.reduceClipRegion(area);
            editor->paintEntireComponent(g, true);
            pixels += static_cast<std::int64_t>(area.getWidth()) * area.getHeight();
        }
        return pixels;
    }

    vorlen::v5::Processor processor;
    std::unique_ptr<vorlen::v5::Editor> editor;
    vorlen::test::RepaintRecorder* recorder = nullptr; // owned by the editor
    juce::Image window;
    std::int64_t sample = 0;
};

// One refresh of the display and the painting it asks for: what bench/editor/instructions.sh counts.
[[gnu::noinline]] std::int64_t displayFrame(OpenEditor& open, bool wholeEveryFrame)
{
    open.editor->timerCallback();
    return open.paint(wholeEveryFrame);
}

void editorSecond(benchmark::State& state, bool audioRunning, bool wholeEveryFrame)
{
    OpenEditor open(static_cast<int>(state.range(0)));
    open.paintOffScreen();
    open.editor->timerCallback();
    open.paint(true);

    std::int64_t pixels = 0;
    for (auto _ : state)
    {
        for (int frame = 0; frame < refreshesPerSecond; ++frame)
        {
            if (audioRunning)
            {
                state.PauseTiming();
                open.runAudio();
                state.ResumeTiming();
            }
            pixels += displayFrame(open, wholeEveryFrame);
        }
    }
    // Time per iteration is message-thread time per second of display: 10 ms means 1 % of one core.
    state.counters["painted_px_per_s"] =
        benchmark::Counter(static_cast<double>(pixels) / static_cast<double>(state.iterations()));
}

// A window's 30 Hz timer, which counts its ticks. What a tick asked to repaint is painted at once, as the window's
// next display refresh would paint it, so that every tick is painted alone however late the loop runs under
// callgrind.
class WindowTimer : public juce::Timer
{
public:
    WindowTimer(juce::Component& ownWindow, std::function<void()> onTick) : window(ownWindow), action(std::move(onTick))
    {
        startTimerHz(refreshesPerSecond);
    }
    ~WindowTimer() override { stopTimer(); }

    void timerCallback() override
    {
        ++ticks;
        action();
        if (auto* peer = window.getPeer())
            peer->performAnyPendingRepaintsNow();
    }

    int ticks = 0;

private:
    juce::Component& window;
    std::function<void()> action;
};

// The window every JUCE editor starts from: a top-level component of the editor's size with a 30 Hz timer and a
// tooltip window, and nothing else.
class BareWindow : public juce::Component
{
public:
    BareWindow()
    {
        setOpaque(true);
        setSize(1280, 720);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }

    WindowTimer timer { *this, [] {} };

private:
    juce::TooltipWindow tooltips { this, 700 };
};

double cpuSeconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The process's CPU time so far in user space and in the kernel.
struct CpuSplit
{
    double userSeconds = 0.0;
    double kernelSeconds = 0.0;

    static CpuSplit now()
    {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        const auto seconds = [](const timeval& t)
        { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
        return { seconds(usage.ru_utime), seconds(usage.ru_stime) };
    }
};

void showOnDesktop(juce::Component& window)
{
    window.setTopLeftPosition(0, 0);
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window.setVisible(true);
    // The pointer rests below the window, so that no tooltip opens and nothing is hovered.
    juce::Desktop::setMousePosition({ window.getWidth() / 2, window.getHeight() + 100 });
}

// Runs the message loop until the timer has ticked `count` more times.
void runTicks(const WindowTimer& timer, int count)
{
    const int last = timer.ticks + count;
    while (timer.ticks < last)
        juce::dispatchNextMessageOnSystemQueue(false);
}

enum class WindowVariant
{
    bare,
    editorAudioStopped,
    editorAudioRunning
};

void windowSecond(benchmark::State& state, WindowVariant variant)
{
    std::unique_ptr<BareWindow> bare;
    std::unique_ptr<OpenEditor> open;
    std::unique_ptr<WindowTimer> editorTimer;
    // The audio runs on the message thread just before the editor's tick, as if the audio thread had run meanwhile;
    // neither its time nor its instructions are the window's.
    double audioSeconds = 0.0;
    if (variant == WindowVariant::bare)
    {
        bare = std::make_unique<BareWindow>();
        showOnDesktop(*bare);
    }
    else
    {
        open = std::make_unique<OpenEditor>(1);
        // The editor's own 30 Hz timer gives way to one that counts its ticks and calls the editor's in turn.
        open->editor->stopTimer();
        const bool audio = variant == WindowVariant::editorAudioRunning;
        editorTimer = std::make_unique<WindowTimer>(*open->editor,
                                                    [&audioSeconds, audio, opened = open.get()]
                                                    {
                                                        if (audio)
                                                        {
#if VORLEN_BENCH_CALLGRIND
                                                            CALLGRIND_TOGGLE_COLLECT;
#endif
                                                            const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                                                            opened->runAudio();
                                                            audioSeconds += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
#if VORLEN_BENCH_CALLGRIND
                                                            CALLGRIND_TOGGLE_COLLECT;
#endif
                                                        }
                                                        opened->editor->timerCallback();
                                                    });
        showOnDesktop(*open->editor);
    }
    const WindowTimer& timer = bare != nullptr ? bare->timer : *editorTimer;

    // A second to map the window, paint it once and settle.
    runTicks(timer, refreshesPerSecond);

    double wallSeconds = 0.0;
    double userSeconds = 0.0;
    double kernelSeconds = 0.0;
    for (auto _ : state)
    {
        audioSeconds = 0.0;
        const double wallStart = juce::Time::getMillisecondCounterHiRes();
        const double cpuStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto splitStart = CpuSplit::now();
#if VORLEN_BENCH_CALLGRIND
        CALLGRIND_START_INSTRUMENTATION;
#endif
        runTicks(timer, refreshesPerSecond);
#if VORLEN_BENCH_CALLGRIND
        CALLGRIND_STOP_INSTRUMENTATION;
#endif
        state.SetIterationTime(cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart - audioSeconds);
        wallSeconds += (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
        const auto splitEnd = CpuSplit::now();
        userSeconds += splitEnd.userSeconds - splitStart.userSeconds - audioSeconds;
        kernelSeconds += splitEnd.kernelSeconds - splitStart.kernelSeconds;
    }
    // The time per iteration is the process's CPU time per second of display: 10 ms is 1 % of one core. Of it, the
    // user-space and kernel milliseconds (the kernel's share is what callgrind does not count), and the wall time,
    // which shows whether the ticks kept to 30 Hz.
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["user_ms"] = benchmark::Counter(1000.0 * userSeconds / iterations);
    state.counters["kernel_ms"] = benchmark::Counter(1000.0 * kernelSeconds / iterations);
    state.counters["wall_s"] = benchmark::Counter(wallSeconds / iterations);
}
} // namespace

BENCHMARK_CAPTURE(editorSecond, audio_stopped, false, false)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(editorSecond, audio_running, true, false)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(editorSecond, whole_window_every_refresh, true, true)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowSecond, bare_window, WindowVariant::bare)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowSecond, editor_audio_stopped, WindowVariant::editorAudioStopped)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowSecond, editor_audio_running, WindowVariant::editorAudioRunning)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    vorlen::test::prepareVirtualDisplay();
    const juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
