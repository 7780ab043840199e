// What an open editor costs the message thread: one second of display (30 refreshes) and the painting of every area
// those refreshes invalidated, rendered in software as a window would. Run under a display:
//     xvfb-run -a build/vorlen-editor-bench
// Variants: audio stopped (nothing moves) or running (the meters and the pad's status move), at 1x and 2x scale,
// and, for comparison, a repaint of the whole window on every refresh. bench/editor/instructions.sh counts the
// instructions of the refreshes with callgrind.
#include "Editor/Editor.h"
#include "RepaintRecorder.h"
#include "V5/Plugin/Processor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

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
        recorder = new vorlen::test::RepaintRecorder();
        editor->setCachedComponentImage(recorder);
        window =
            juce::Image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    }

    ~OpenEditor()
    {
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
} // namespace

BENCHMARK_CAPTURE(editorSecond, audio_stopped, false, false)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(editorSecond, audio_running, true, false)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(editorSecond, whole_window_every_refresh, true, true)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
