// The editor as a user sees it, drawn at 1x and 2x and saved as PNG files in the build tree.
#include "EditorHarness.h"

#include "ReferenceSamples.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/SessionModel.h"
#include "V5/State/StateChunk.h"

#include <cmath>

namespace vorlen::test
{
namespace
{
juce::File screenshotFolder()
{
    const juce::File folder(VORLEN_SCREENSHOT_DIR);
    folder.createDirectory();
    return folder;
}

void save(const juce::Image& image, const juce::String& name)
{
    const auto file = screenshotFolder().getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
}

// Brightest colour channel of a pixel, 0..255.
int brightness(const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt(x, y);
    return std::max({ c.getRed(), c.getGreen(), c.getBlue() });
}
} // namespace

class Screenshots : public EditorTest
{
};

TEST_F(Screenshots, EditorAtOneAndTwoTimesScale)
{
    // Some audio first, so that the meters show levels.
    for (int block = 0; block < 20; ++block)
        processBlock(block % 2 == 0 ? 0.3f : -0.3f);
    struct Case
    {
        int width, height;
        const char* file;
    };
    for (const auto& shot : { Case { 1280, 720, "editor-1x.png" }, Case { 2560, 1440, "editor-2x.png" } })
    {
        editor->setSize(shot.width, shot.height);
        refresh();
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        ASSERT_EQ(image.getWidth(), shot.width);
        save(image, shot.file);

        // The canvas fills the window: the panel frame at the bottom right is drawn, not left black.
        const float s = static_cast<float>(shot.width) / 1280.0f;
        EXPECT_GT(brightness(image, juce::roundToInt(1200 * s), juce::roundToInt(700 * s)), 8) << shot.file;
    }
}

// The README's picture of the editor: a factory sound that shows the algorithm's named VAR knobs, the XY field
// and a motion curve, with a tone through it so that the meters and the motion phase move. scripts/editor-picture.sh
// copies it into docs/.
TEST_F(Screenshots, UserGuidePicture)
{
    ASSERT_TRUE(processor->session().loadFactoryPreset(7)); // SOFT CLOUD: Multi-Grain with Motion and the XY field on
    constexpr int blockSize = 512;
    juce::AudioBuffer<float> audio(2, blockSize);
    juce::MidiBuffer midi;
    for (int block = 0, sample = 0; block < 200; ++block)
    {
        for (int i = 0; i < blockSize; ++i, ++sample)
        {
            const auto t = static_cast<float>(sample) / 48000.0f;
            const auto beat = std::fmod(t, 0.5f); // a plucked 220 Hz tone on every beat at 120 BPM
            const auto level = 0.5f * std::exp(-6.0f * beat)
                               * (std::sin(juce::MathConstants<float>::twoPi * 220.0f * t)
                                  + 0.3f * std::sin(juce::MathConstants<float>::twoPi * 660.0f * t));
            audio.setSample(0, i, level);
            audio.setSample(1, i, level);
        }
        processor->processBlock(audio, midi);
    }
    editor->setSize(1280, 720);
    refresh();
    save(editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f), "user-guide.png");
}

TEST_F(Screenshots, Tooltip)
{
    auto& look = editor->getLookAndFeel();
    const auto tip = control<juce::Button>("v5.bypass").getTooltip();
    const auto area = look.getTooltipBounds(tip, { 100, 100 }, editor->getLocalBounds());
    juce::Image image(juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    juce::Graphics g(image);
    look.drawTooltip(g, tip, area.getWidth(), area.getHeight());
    save(image, "tooltip.png");
}

TEST_F(Screenshots, AdvancedPageAtTopAndScrolledToBufferResonance)
{
    control<juce::Button>("settings").triggerClick();
    pumpMessages();
    auto& page = control<juce::Viewport>("settings.panel");
    ASSERT_TRUE(page.isVisible());
    refresh();
    save(editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f), "advanced-1x.png");
    page.setViewPosition(0, 560);
    save(editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f), "advanced-scrolled-1x.png");
}

TEST_F(Screenshots, EveryHelpTab)
{
    control<juce::Button>("help").triggerClick();
    pumpMessages();
    auto& tabs = control<juce::TabbedComponent>("help.tabs");
    ASSERT_TRUE(byId("help.panel").isVisible());
    for (const auto& [tab, file] : { std::pair { 0, "help-start-1x.png" }, std::pair { 1, "help-controls-1x.png" },
                                     std::pair { 2, "help-spectral-1x.png" }, std::pair { 3, "help-info-1x.png" } })
    {
        tabs.setCurrentTabIndex(tab);
        refresh();
        save(editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f), file);
    }
}

TEST_F(Screenshots, PadInBothModes)
{
    namespace pi = v5::parameterIndex;
    // Divide / Buffer on Buffer Resonance, with audio through it; Order / Form on Digital Degrade.
    for (int block = 0; block < 40; ++block)
        processBlock(block % 2 == 0 ? 0.3f : -0.3f);
    refresh();
    save(editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f), "pad-divide-buffer-1x.png");

    processor->session().selectAlgorithm(8);
    hostSet(pi::fieldEnabled, 1.0f);
    hostSet(pi::fieldOrder, 0.7f);
    hostSet(pi::fieldForm, 0.3f);
    for (int block = 0; block < 40; ++block)
        processBlock(block % 2 == 0 ? 0.3f : -0.3f);
    refresh();
    save(editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f), "pad-order-form-1x.png");
}

TEST_F(Screenshots, AlgorithmBrowserAndMotionCyclePalette)
{
    auto& browser = control<v5::AlgorithmBrowser>("algorithm.panel");
    auto& chooser = control<v5::AlgorithmChoice>("algorithm.browser");
    chooser.showPopup();
    ASSERT_TRUE(browser.isVisible());
    const auto shot = [this] { return editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f); };
    const auto cards = shot();
    save(cards, "browser-cards-1x.png");

    // The editor shows through the dimmed area around the panel; the panel itself is opaque.
    EXPECT_GT(brightness(cards, 640, 360), 8);
    EXPECT_EQ(cards.getPixelAt(230, 560).getRed(), 0x1b) << "the panel fill near its bottom-left corner";

    ASSERT_TRUE(browser.openReferencePage());
    save(shot(), "browser-reference-1x.png");
    browser.close();

    control<v5::AlgorithmChoice>("v5.motion.beats").showPopup();
    ASSERT_TRUE(control<v5::CyclePalette>("cycle.palette").isVisible());
    save(shot(), "cycle-palette-1x.png");
    control<v5::CyclePalette>("cycle.palette").dismiss();

    // A project with a reference: the page lists it, with UNSELECT beside it and DONE below.
    const auto tone = makeReference(44100, 2, 4410, "kick loop");
    auto model = v5::SessionModel::create();
    model->sounds[v5::SessionModel::currentSound].referenceId = tone.id;
    model->sounds[v5::SessionModel::currentSound].parameters[v5::parameterIndex::algorithm] = 15.0f / 255.0f;
    const std::vector<v5::ReferenceAudio> bank { tone };
    const auto chunk = v5::writeSessionState(*model, &bank);
    processor->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
    refresh();
    ASSERT_TRUE(browser.openReferencePage());
    browser.setVisible(true);
    EXPECT_EQ(browser.getState().referenceName, "kick loop");
    save(shot(), "browser-reference-active-1x.png");
}
} // namespace vorlen::test
