// The algorithm browser, its chooser and the motion-cycle palette: on their own with stand-in callbacks, and inside
// the editor, where they choose algorithms and write the cycle parameters; and every overlay opening with the focus
// on its selected item, however late the window is activated.
#include "EditorHarness.h"
#include "VirtualDisplay.h"

#include "UI/Colours.h"
#include "UI/Fonts.h"
#include "V5/Parameters/ParameterDefinitions.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

// The case table names only the fields of a browser state that matter to each row; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vorlen::test
{
namespace pi = v5::parameterIndex;

namespace
{
using Browser = v5::AlgorithmBrowser;

// A browser with the three reference controls an editor would give it, and callbacks that record what they hear.
struct BrowserRig
{
    // The rig plays the editor's part. A click on a card reaches onChoose, which records the code,
    // takes it into the state when accept is true, hands the state back to the browser and then
    // answers; the browser goes on from that answer.
    BrowserRig()
    {
        // The three controls are declared after the browser and exist once the body runs, so they
        // are handed over here and not while the browser is being constructed. The 1280 x 720 size
        // set below is what several expected rectangles in the tests assume.
        browser.setReferenceControls(list, clear, analyze);
        browser.onChoose = [this](int code)
        {
            asked.push_back(code);
            if (accept)
                state.selectedAlgorithm = code;
            browser.setState(state);
            return accept;
        };
        browser.onClose = [this] { ++closes; };
        browser.onReferenceFile = [this](const juce::File& file) { dropped.push_back(file); };
        browser.setSize(1280, 720);
    }

    void set(const Browser::State& s)
    {
        // Kept in the rig as well, because onChoose changes this copy and sends it on: without it,
        // the first accepted card would put back an old state.
        state = s;
        browser.setState(s);
        browser.refresh();
    }

    // Shows the browser in a window of its own, so that keyboard focus can move inside it.
    void putOnScreen()
    {
        // The order matters: focus can be taken only by a component that is in a window and
        // showing. The messages are pumped at the end so that the focus change has arrived before
        // a test looks.
        browser.addToDesktop(0);
        browser.setVisible(true);
        browser.toFront(true);
        pumpMessages();
    }

    // Declared first and so destroyed last: the three controls below go while their parent still
    // exists and can leave it by themselves.
    Browser browser;
    juce::ComboBox list;
    juce::TextButton clear { "UNSELECT" }, analyze { "CHOOSE WAV FILE..." };
    Browser::State state;
    std::vector<int> asked;
    std::vector<juce::File> dropped;
    bool accept = true;
    int closes = 0;
};

Browser::Card& card(Browser& browser, int code)
{
    auto* found = dynamic_cast<Browser::Card*>(findById(browser, "algorithm.card." + juce::String(code)));
    EXPECT_NE(found, nullptr) << code;
    static Browser::Card none(0);
    return found != nullptr ? *found : none;
}

juce::TextButton& browserButton(Browser& browser, const char* id)
{
    auto* found = dynamic_cast<juce::TextButton*>(findById(browser, id));
    EXPECT_NE(found, nullptr) << id;
    static juce::TextButton none;
    return found != nullptr ? *found : none;
}

juce::String requirementText(Browser& browser)
{
    auto* label = dynamic_cast<juce::Label*>(findById(browser, "algorithm.requirement.state"));
    // A missing label gives a text of its own, which fails a comparison readably and cannot be
    // mistaken for an empty label.
    return label != nullptr ? label->getText() : juce::String("(no label)");
}

// The code of the card that has the keyboard focus, or -1.
int focusedCard()
{
    auto* focused = dynamic_cast<Browser::Card*>(juce::Component::getCurrentlyFocusedComponent());
    return focused != nullptr ? focused->code : -1;
}

// Paints through a software renderer and counts the glyphs drawn in each typeface. It reports a pixel scale that
// no screen has, so that the layers the editor keeps as images (the header, the motion curve) paint their text
// through it too instead of copying an image painted earlier.
class GlyphFaces : public juce::LowLevelGraphicsContext
{
public:
    explicit GlyphFaces(juce::Image& target) : renderer(target) {}

    // Keyed by the typeface object and not by its name, so a system copy of the same font would
    // count as another face.
    std::map<juce::Typeface*, int> glyphs;

    bool isVectorDevice() const override { return false; }
    void setOrigin(juce::Point<int> origin) override { renderer.setOrigin(origin); }
    void addTransform(const juce::AffineTransform& t) override { renderer.addTransform(t); }
    float getPhysicalPixelScaleFactor() override { return 16.0f; }
    bool clipToRectangle(const juce::Rectangle<int>& r) override { return renderer.clipToRectangle(r); }
    bool clipToRectangleList(const juce::RectangleList<int>& r) override { return renderer.clipToRectangleList(r); }
    void excludeClipRectangle(const juce::Rectangle<int>& r) override { renderer.excludeClipRectangle(r); }
    void clipToPath(const juce::Path& p, const juce::AffineTransform& t) override { renderer.clipToPath(p, t); }
    void clipToImageAlpha(const juce::Image& i, const juce::AffineTransform& t) override
    {
        renderer.clipToImageAlpha(i, t);
    }
    bool clipRegionIntersects(const juce::Rectangle<int>& r) override { return renderer.clipRegionIntersects(r); }
    juce::Rectangle<int> getClipBounds() const override { return renderer.getClipBounds(); }
    bool isClipEmpty() const override { return renderer.isClipEmpty(); }
    void saveState() override { renderer.saveState(); }
    void restoreState() override { renderer.restoreState(); }
    void beginTransparencyLayer(float opacity) override { renderer.beginTransparencyLayer(opacity); }
    void endTransparencyLayer() override { renderer.endTransparencyLayer(); }
    void setFill(const juce::FillType& fill) override { renderer.setFill(fill); }
    void setOpacity(float opacity) override { renderer.setOpacity(opacity); }
    void setInterpolationQuality(juce::Graphics::ResamplingQuality q) override { renderer.setInterpolationQuality(q); }
    void fillRect(const juce::Rectangle<int>& r, bool replace) override { renderer.fillRect(r, replace); }
    void fillRect(const juce::Rectangle<float>& r) override { renderer.fillRect(r); }
    void fillRectList(const juce::RectangleList<float>& r) override { renderer.fillRectList(r); }
    void fillPath(const juce::Path& p, const juce::AffineTransform& t) override { renderer.fillPath(p, t); }
    void drawImage(const juce::Image& i, const juce::AffineTransform& t) override { renderer.drawImage(i, t); }
    void drawLine(const juce::Line<float>& line) override { renderer.drawLine(line); }
    void setFont(const juce::Font& font) override { renderer.setFont(font); }
    const juce::Font& getFont() override { return renderer.getFont(); }
    void drawGlyph(int glyph, const juce::AffineTransform& t) override
    {
        // Counted before the glyph is passed on, under the font the renderer holds at that moment.
        // setFont, saveState and restoreState are forwarded too, so a font brought back by
        // restoreState gets the glyphs drawn after it.
        ++glyphs[renderer.getFont().getTypefacePtr().get()];
        renderer.drawGlyph(glyph, t);
    }

private:
    juce::LowLevelGraphicsSoftwareRenderer renderer;
};
} // namespace

TEST(AlgorithmBrowser, CardsFollowTheDisplayOrderInACentredGrid)
{
    BrowserRig rig;
    auto& browser = rig.browser;
    EXPECT_FALSE(browser.isVisible());
    EXPECT_EQ(browser.getComponentID(), "algorithm.panel");
    EXPECT_TRUE(browser.isKeyboardFocusContainer());

    // 1280 x 720: a panel of 840 x 430 at (220, 145), cards 253 wide.
    EXPECT_EQ(browser.panelBounds(), juce::Rectangle<int>(220, 145, 840, 430));
    // The codes in display order, three to a row. Position i stands in column i % 3 and row i / 3,
    // with 12 px between cards 253 wide and 96 high. Code 5 at position 5, for example, is at x =
    // 248 + 2 * 265 = 778 and y = 223 + 108 = 331.
    const std::array<int, 9> order { 0, 1, 9, 10, 6, 5, 11, 8, 15 };
    for (std::size_t i = 0; i < order.size(); ++i)
    {
        auto& shown = card(browser, order[i]);
        EXPECT_EQ(shown.getExplicitFocusOrder(), static_cast<int>(i) + 1) << order[i];
        EXPECT_EQ(shown.getBounds(), juce::Rectangle<int>(248 + 265 * static_cast<int>(i % 3),
                                                          223 + 108 * static_cast<int>(i / 3), 253, 96))
            << order[i];
        EXPECT_TRUE(shown.isVisible()) << order[i];
        EXPECT_EQ(shown.getTitle(), v5::algorithmCardTitle(order[i]));
    }
    for (const int hidden : { 2, 3, 4, 7, 12, 13, 14 })
        EXPECT_EQ(findById(browser, "algorithm.card." + juce::String(hidden)), nullptr) << hidden;

    struct Case
    {
        int width, height, page;
        juce::Rectangle<int> panel;
    };
    // The reference page wants 530 px of height where the cards want 430. Smaller windows keep 20
    // px free at each edge: 500 - 40 = 460 and, at 600 x 400, 560 x 360.
    for (const auto& c : { Case { 880, 470, 0, { 20, 20, 840, 430 } }, Case { 900, 570, 1, { 30, 20, 840, 530 } },
                           Case { 900, 500, 1, { 30, 20, 840, 460 } }, Case { 600, 400, 0, { 20, 20, 560, 360 } } })
    {
        browser.setSize(c.width, c.height);
        browser.setPage(c.page);
        EXPECT_EQ(browser.panelBounds(), c.panel) << c.width << "x" << c.height << " page " << c.page;
    }
}

TEST(AlgorithmBrowser, CardTextsDropVersionSuffixes)
{
    struct Case
    {
        int code;
        const char* title;
        const char* summary;
    };
    // Codes 3 and 13 have no card but keep a title, and 3 gives an empty summary. 16 and -1 lie
    // outside the codes 0 to 15 and get the fallback pair.
    for (const auto& c : { Case { 10, "Multi-Grain", "Scatter layered grains into a texture." },
                           Case { 6, "Read-Head", "Scrub, reverse and shift pitch." },
                           Case { 11, "Spectral Freeze", "Freeze DAW audio; refresh at Interval." },
                           Case { 15, "Sample Imprint", "Morph DAW audio through a sample's spectral DNA." },
                           Case { 3, "Variable Read-Head", "" },
                           Case { 13, "Sample Imprint (Groove)", "Resynthesize sample attacks and timbre." },
                           Case { 16, "Unavailable", "Choose an installed algorithm." },
                           Case { -1, "Unavailable", "Choose an installed algorithm." } })
    {
        EXPECT_EQ(v5::algorithmCardTitle(c.code), c.title) << c.code;
        EXPECT_EQ(v5::algorithmSummary(c.code), c.summary) << c.code;
    }

    BrowserRig rig;
    // The tooltip and the accessible description are the card's summary followed by a sentence on
    // where the sound comes from, so summaries of the table above appear again here.
    EXPECT_EQ(card(rig.browser, 11).getTooltip(),
              "Freeze DAW audio; refresh at Interval. Source: live DAW audio;updates at Interval.");
    EXPECT_EQ(
        card(rig.browser, 15).getDescription(),
        "Morph DAW audio through a sample's spectral DNA. Source: live DAW audio shaped by an analyzed reference.");
    EXPECT_EQ(card(rig.browser, 0).getTooltip(), "Repeat short slices and tune resonances. Source: live DAW audio.");
}

TEST(AlgorithmBrowser, CardsChooseAndSampleImprintLeadsToTheReferencePage)
{
    BrowserRig rig;
    auto& browser = rig.browser;
    browser.setVisible(true);

    // triggerClick posts the click as a message, so nothing has happened until pumpMessages runs
    // it. An accepted code other than Sample Imprint closes the browser, and onClose fires once.
    card(browser, 9).triggerClick();
    pumpMessages();
    EXPECT_EQ(rig.asked, std::vector<int>({ 9 }));
    EXPECT_FALSE(browser.isVisible());
    EXPECT_EQ(rig.closes, 1);

    // A refused Sample Imprint leaves the cards showing.
    browser.setVisible(true);
    // The refusal comes back as the return value of onChoose. The browser has to wait for it
    // before turning the page, or the user would stand on the reference page of an algorithm that
    // was not taken.
    rig.accept = false;
    card(browser, 15).triggerClick();
    pumpMessages();
    EXPECT_EQ(rig.asked.back(), 15);
    EXPECT_EQ(browser.getPage(), 0);
    EXPECT_TRUE(browser.isVisible());

    // Accepted, code 15 turns the page instead of closing the browser, so the user can give it a
    // reference next.
    rig.accept = true;
    card(browser, 15).triggerClick();
    pumpMessages();
    EXPECT_EQ(browser.getPage(), Browser::referencePage);
    EXPECT_TRUE(browser.isVisible());
    EXPECT_FALSE(card(browser, 0).isVisible());
    EXPECT_TRUE(browserButton(browser, "algorithm.back").isVisible());

    // Already selected: the card asks nothing more.
    browser.setPage(0);
    const auto asked = rig.asked.size();
    card(browser, 15).triggerClick();
    pumpMessages();
    EXPECT_EQ(rig.asked.size(), asked);
    EXPECT_EQ(browser.getPage(), Browser::referencePage);

    browserButton(browser, "algorithm.back").triggerClick();
    pumpMessages();
    EXPECT_EQ(browser.getPage(), 0);
    browserButton(browser, "algorithm.close").triggerClick();
    pumpMessages();
    EXPECT_FALSE(browser.isVisible());
}

TEST(AlgorithmBrowser, ReferencePageShowsTheLoadState)
{
    struct Case
    {
        const char* name;
        Browser::State state;
        bool useVisible, useEnabled;
        const char* useText;
        const char* requirement;
        bool requirementAccent;
        const char* chooserText;
        bool chooserEnabled, chooserPrimary, clearVisible;
    };
    // A status text takes the place of the reference's name and is the one case in the table shown
    // in the accent colour.
    const juce::String tooBig = "Choose an audio file up to 64 MiB.";
    // The rows run in this order on one browser, so each also shows that nothing of the row before
    // is left over. The use button needs a ready or a running reference to appear, and a ready one
    // with neither an analysis nor a file chooser open to be enabled. With a ready reference it
    // reads DONE when Sample Imprint is already selected. The file chooser button is primary until
    // a reference is ready.
    const Case cases[] = {
        { "nothing yet",
          {},
          false,
          false,
          "USE SAMPLE IMPRINT",
          "Choose an audio file or drop one here to get started.",
          false,
          "CHOOSE AUDIO FILE...",
          true,
          true,
          false },
        { "active",
          { .selectedAlgorithm = 15, .referenceReady = true, .referenceName = "take.wav" },
          true,
          true,
          "DONE",
          "Active reference: take.wav",
          false,
          "CHOOSE ANOTHER FILE...",
          true,
          false,
          true },
        { "ready for another algorithm",
          { .selectedAlgorithm = 1, .referenceReady = true, .referenceName = "take.wav" },
          true,
          true,
          "USE SAMPLE IMPRINT",
          "Ready: take.wav",
          false,
          "CHOOSE ANOTHER FILE...",
          true,
          false,
          true },
        { "analysing",
          { .selectedAlgorithm = 15, .analysing = true, .analysingName = "x.wav" },
          true,
          false,
          "ANALYZING REFERENCE...",
          "Analyzing x.wav...",
          false,
          "ANALYZING...",
          false,
          true,
          false },
        { "choosing",
          { .selectedAlgorithm = 15, .referenceReady = true, .choosingFile = true, .referenceName = "a" },
          true,
          false,
          "DONE",
          "Active reference: a",
          false,
          "CHOOSING FILE...",
          false,
          false,
          true },
        { "failed",
          { .selectedAlgorithm = 15, .referenceReady = true, .referenceName = "a", .statusText = tooBig },
          true,
          true,
          "DONE",
          "Choose an audio file up to 64 MiB.",
          true,
          "CHOOSE ANOTHER FILE...",
          true,
          false,
          true },
    };

    BrowserRig rig;
    auto& browser = rig.browser;
    browser.setPage(Browser::referencePage);
    auto& use = browserButton(browser, "algorithm.use");
    auto* label = dynamic_cast<juce::Label*>(findById(browser, "algorithm.requirement.state"));
    ASSERT_NE(label, nullptr);
    for (const auto& c : cases)
    {
        rig.set(c.state);
        EXPECT_EQ(use.isVisible(), c.useVisible) << c.name;
        EXPECT_EQ(use.isEnabled(), c.useEnabled) << c.name;
        EXPECT_EQ(use.getButtonText(), c.useText) << c.name;
        EXPECT_EQ(use.getTitle(), c.useText) << c.name;
        EXPECT_EQ(label->getText(), c.requirement) << c.name;
        EXPECT_EQ(label->findColour(juce::Label::textColourId) == vorlen::ui::accentColour, c.requirementAccent)
            << c.name;
        EXPECT_EQ(rig.analyze.getButtonText(), c.chooserText) << c.name;
        EXPECT_EQ(rig.analyze.isEnabled(), c.chooserEnabled) << c.name;
        // A property that was not set converts to false, so a plain button passes without having
        // it set explicitly.
        EXPECT_EQ(static_cast<bool>(rig.analyze.getProperties()["primary"]), c.chooserPrimary) << c.name;
        EXPECT_EQ(rig.clear.isVisible(), c.clearVisible) << c.name;
        // UNSELECT stays visible while the file chooser is open but is disabled, so the reference
        // cannot be dropped in the middle of a choice.
        EXPECT_EQ(rig.clear.isEnabled(), c.clearVisible && c.chooserEnabled) << c.name;
    }

    // The saved references appear once there are some; the drop zone gives way to them.
    EXPECT_FALSE(rig.list.isVisible());
    // The list belongs to the rig, so refresh is what makes the browser look at the new item. The
    // expected width is 840 - 72 - 150 = 618.
    rig.list.addItem("take.wav", 1);
    browser.refresh();
    EXPECT_TRUE(rig.list.isVisible());
    EXPECT_EQ(rig.list.getBounds(), juce::Rectangle<int>(0, 93, browser.panelBounds().getWidth() - 72 - 150, 36));
}

TEST(AlgorithmBrowser, UseButtonTakesSampleImprintOrCloses)
{
    BrowserRig rig;
    auto& browser = rig.browser;
    auto& use = browserButton(browser, "algorithm.use");

    // With another algorithm selected and a reference ready, the button first asks for code 15 and
    // closes once that is accepted.
    rig.set({ .selectedAlgorithm = 1, .referenceReady = true });
    browser.setPage(Browser::referencePage);
    browser.setVisible(true);
    use.triggerClick();
    pumpMessages();
    EXPECT_EQ(rig.asked, std::vector<int>({ 15 }));
    EXPECT_FALSE(browser.isVisible());

    browser.setVisible(true);
    // 13 is itself a Sample Imprint code: asking for 15 would change the user's algorithm, so the
    // button just closes. closes is 2 by the end, one for each press.
    rig.set({ .selectedAlgorithm = 13, .referenceReady = true });
    use.triggerClick();
    pumpMessages();
    EXPECT_EQ(rig.asked.size(), 1u) << "a Sample Imprint algorithm is kept";
    EXPECT_FALSE(browser.isVisible());
    EXPECT_EQ(rig.closes, 2);
}

TEST(AlgorithmBrowser, OnlyOneAudioFileDroppedWhileIdleIsLoaded)
{
    // The paths are just names: no file is written, since the browser decides by count and
    // extension and passes the file on to the callback.
    const auto wav = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("drop.wav");
    const auto flac = wav.withFileExtension("FLAC");
    const auto text = wav.withFileExtension("txt");
    struct Case
    {
        const char* name;
        juce::StringArray files;
        Browser::State state;
        int page;
        bool loads;
        int asksFor; // -1: nothing asked
    };
    // Loading from the cards, or with another algorithm selected, asks for 15 first. Code 12
    // counts as Sample Imprint already, so that row expects a load with no request.
    const Case cases[] = {
        { "a WAV file on the cards", { wav.getFullPathName() }, {}, 0, true, 15 },
        { "upper-case extension", { flac.getFullPathName() }, {}, 0, true, 15 },
        { "on the reference page with Sample Imprint",
          { wav.getFullPathName() },
          { .selectedAlgorithm = 12 },
          1,
          true,
          -1 },
        { "on the reference page with another algorithm",
          { wav.getFullPathName() },
          { .selectedAlgorithm = 1 },
          1,
          true,
          15 },
        { "two files", { wav.getFullPathName(), flac.getFullPathName() }, {}, 0, false, -1 },
        { "a text file", { text.getFullPathName() }, {}, 0, false, -1 },
        { "while a load runs", { wav.getFullPathName() }, { .analysing = true }, 0, false, -1 },
        { "while the chooser is open", { wav.getFullPathName() }, { .choosingFile = true }, 0, false, -1 },
    };

    for (const auto& c : cases)
    {
        BrowserRig rig;
        rig.set(c.state);
        rig.browser.setPage(c.page);
        rig.browser.fileDragEnter(c.files, 10, 10);
        // The highlight depends on the files alone. While a load runs or the file chooser is open
        // a single WAV file still lights the panel, and the refusal comes at the drop.
        const bool interested = c.files.size() == 1 && ! c.files[0].endsWith(".txt");
        EXPECT_EQ(rig.browser.isDragOver(), interested) << c.name;
        rig.browser.filesDropped(c.files, 10, 10);
        EXPECT_FALSE(rig.browser.isDragOver()) << c.name;

        ASSERT_EQ(rig.dropped.size(), c.loads ? 1u : 0u) << c.name;
        if (c.loads)
        {
            EXPECT_EQ(rig.dropped[0].getFullPathName(), c.files[0]) << c.name;
            EXPECT_EQ(rig.browser.getPage(), Browser::referencePage) << c.name;
        }
        EXPECT_EQ(rig.asked, c.asksFor < 0 ? std::vector<int>() : std::vector<int>({ c.asksFor })) << c.name;
    }

    // A refused Sample Imprint loads nothing.
    BrowserRig refusing;
    refusing.accept = false;
    refusing.browser.filesDropped({ wav.getFullPathName() }, 10, 10);
    EXPECT_TRUE(refusing.dropped.empty());
    EXPECT_EQ(refusing.browser.getPage(), 0);
}

TEST(AlgorithmBrowser, PressesOutsideThePanelClose)
{
    BrowserRig rig;
    auto& browser = rig.browser;
    const auto panel = browser.panelBounds();
    struct Case
    {
        juce::Point<int> at;
        bool closes;
    };
    // Rectangles are half open. The panel ends at (1060, 575), so the pixel (1059, 574) is still
    // inside and keeps the browser open, while x = 1060 is the first column outside and closes it.
    for (const auto& c :
         { Case { panel.getPosition(), false }, Case { panel.getBottomRight() - juce::Point(1, 1), false },
           Case { { panel.getRight(), panel.getY() + 10 }, true }, Case { { 5, 5 }, true } })
    {
        browser.setVisible(true);
        rig.closes = 0;
        browser.mouseDown(mouseAt(browser, c.at.toFloat(), {}, c.at.toFloat()));
        EXPECT_EQ(browser.isVisible(), ! c.closes) << c.at.toString();
        EXPECT_EQ(rig.closes, c.closes ? 1 : 0) << c.at.toString();
    }
}

TEST(AlgorithmBrowser, KeysMoveAmongTheCardsAndTabStaysInside)
{
    BrowserRig rig;
    auto& browser = rig.browser;
    rig.putOnScreen();
    browser.setPage(0);
    ASSERT_EQ(focusedCard(), 0) << "the selected algorithm's card takes the focus";

    // From a display position, each key lands on a position: the codes are the cards there.
    struct Case
    {
        int fromCode;
        int key;
        int toCode;
    };
    // Moves go by position in the grid and wrap round its nine places. Code 8 stands at position
    // 7: down gives (7 + 3) % 9 = 1, which is code 1, and up from position 1 goes back to 7. Left
    // from position 0 ends at 8, code 15.
    for (const auto& c : { Case { 0, juce::KeyPress::leftKey, 15 }, Case { 1, juce::KeyPress::upKey, 8 },
                           Case { 15, juce::KeyPress::rightKey, 0 }, Case { 9, juce::KeyPress::downKey, 5 },
                           Case { 8, juce::KeyPress::downKey, 1 }, Case { 6, juce::KeyPress::homeKey, 0 },
                           Case { 6, juce::KeyPress::endKey, 15 } })
    {
        card(browser, c.fromCode).grabKeyboardFocus();
        ASSERT_EQ(focusedCard(), c.fromCode);
        EXPECT_TRUE(browser.keyPressed(juce::KeyPress(c.key))) << c.fromCode << " key " << c.key;
        EXPECT_EQ(focusedCard(), c.toCode) << c.fromCode << " key " << c.key;
    }
    EXPECT_FALSE(browser.keyPressed(juce::KeyPress('a'))) << "other keys are left to the editor";

    // Retained and missing codes focus the first card.
    for (const int selected : { 12, 3, 40 })
    {
        // 12 and 3 are codes without a card and 40 is no algorithm. setPage places the focus, so
        // it is called after the state has changed.
        rig.set({ .selectedAlgorithm = selected });
        browser.setPage(0);
        EXPECT_EQ(focusedCard(), 0) << selected;
    }

    // Tab goes round the reference page's controls without leaving the browser.
    browser.setPage(Browser::referencePage);
    // Records where the focus stands before each Tab, so the first entry is the control that
    // setPage chose, the back button. The file chooser and close buttons must turn up within the
    // twelve steps too.
    std::vector<juce::Component*> visited;
    for (int i = 0; i < 12; ++i)
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        ASSERT_NE(focused, nullptr);
        EXPECT_TRUE(browser.isParentOf(focused)) << focused->getComponentID();
        visited.push_back(focused);
        EXPECT_TRUE(browser.keyPressed(juce::KeyPress(juce::KeyPress::tabKey)));
    }
    EXPECT_EQ(visited[0], &browserButton(browser, "algorithm.back"));
    EXPECT_NE(std::find(visited.begin(), visited.end(), &rig.analyze), visited.end());
    EXPECT_NE(std::find(visited.begin(), visited.end(), &browserButton(browser, "algorithm.close")), visited.end());
    auto* before = juce::Component::getCurrentlyFocusedComponent();
    browser.keyPressed(juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    browser.keyPressed(juce::KeyPress(juce::KeyPress::tabKey));
    EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), before) << "Shift+Tab goes back the same way";

    // Escape closes from the reference page too.
    EXPECT_TRUE(browser.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(browser.isVisible());
    EXPECT_EQ(rig.closes, 1);
}

TEST(AlgorithmBrowser, TabFromTheBrowserItselfEntersItsControls)
{
    // A click on the browser's empty panel, its title or its footer leaves the focus on the browser itself; from
    // there Tab goes to the first control of the page and Shift+Tab to the last.
    BrowserRig rig;
    auto& browser = rig.browser;
    rig.putOnScreen();
    struct Case
    {
        int page;
        juce::Component* first;
        juce::Component* last;
    };
    // The first and last controls follow each page's own focus order: on the cards the close
    // button comes last, on the reference page the file chooser button does.
    const Case cases[] = {
        { 0, &card(browser, 0), &browserButton(browser, "algorithm.close") },
        { Browser::referencePage, &browserButton(browser, "algorithm.back"), &rig.analyze },
    };
    const juce::KeyPress tab(juce::KeyPress::tabKey);
    const juce::KeyPress shiftTab(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.page);
        browser.setPage(c.page);
        for (const auto& [key, expected] : { std::pair { tab, c.first }, std::pair { shiftTab, c.last } })
        {
            // Put back before each key, because the key before has moved the focus into a control.
            browser.grabKeyboardFocus();
            ASSERT_EQ(juce::Component::getCurrentlyFocusedComponent(), &browser);
            EXPECT_TRUE(browser.keyPressed(key));
            auto* reached = juce::Component::getCurrentlyFocusedComponent();
            EXPECT_EQ(reached, expected) << key.getTextDescription() << " reached "
                                         << (reached != nullptr ? reached->getComponentID() : "nothing");
        }
    }
}

TEST(AlgorithmChoice, OpensItsChooserOnReleaseOrFromTheKeyboard)
{
    v5::AlgorithmChoice box;
    box.setBounds(0, 0, 200, 30);
    box.addItem("one", 1);
    int opened = 0;
    box.onShowPopup = [&] { ++opened; };

    const auto inside = juce::Point<float>(50.0f, 10.0f);
    box.mouseDown(mouseAt(box, inside, {}, inside));
    EXPECT_EQ(opened, 0) << "nothing opens on the press";
    box.mouseUp(mouseAt(box, inside, {}, inside));
    EXPECT_EQ(opened, 1);

    // Press and release are a pair: the press arms the box and a release inside it opens the
    // chooser. (250, 10) lies beyond the 200 px width, so that release opens nothing and also ends
    // the press.
    box.mouseDown(mouseAt(box, inside, {}, inside));
    box.mouseUp(mouseAt(box, { 250.0f, 10.0f }, {}, inside));
    EXPECT_EQ(opened, 1) << "released outside";
    box.mouseUp(mouseAt(box, inside, {}, inside));
    EXPECT_EQ(opened, 1) << "a release without a press";

    // The return value tells the caller whether the key was used. Space is left to others, while
    // Return and Alt+Down open the chooser, bringing the count from 1 to 3.
    EXPECT_FALSE(box.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
    EXPECT_TRUE(box.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_TRUE(box.keyPressed(juce::KeyPress(juce::KeyPress::downKey, juce::ModifierKeys::altModifier, 0)));
    EXPECT_EQ(opened, 3);

    box.setEnabled(false);
    // showPopup is also called directly, so the check for a disabled box has to sit in the opening
    // itself and not just in the mouse handling.
    box.showPopup();
    box.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(opened, 3) << "a disabled box opens nothing";
}

TEST(AlgorithmChoice, ItemTextsChangeOnlyWhenTheyDiffer)
{
    juce::ComboBox box;
    box.addItem("one", 1);
    box.addItem("two", 2);
    box.setSelectedId(2, juce::dontSendNotification);
    int changes = 0;
    box.onChange = [&] { ++changes; };

    v5::setComboItemText(box, 2, "two");
    // Item 2 is selected, so the box must also renew the text it shows, with the selection kept
    // and no onChange, which would otherwise look like a choice made by the user.
    v5::setComboItemText(box, 2, "TWO");
    EXPECT_EQ(box.getText(), "TWO") << "the selected item shows its new text";
    v5::setComboItemText(box, 1, "ONE");
    EXPECT_EQ(box.getItemText(0), "ONE");
    EXPECT_EQ(box.getSelectedId(), 2);
    // An ID that is not in the box is passed over, and no item is added for it.
    v5::setComboItemText(box, 7, "none");
    EXPECT_EQ(box.getNumItems(), 2);
    pumpMessages();
    EXPECT_EQ(changes, 0);
}

class Overlays : public EditorTest
{
protected:
    v5::AlgorithmBrowser& browser() { return control<v5::AlgorithmBrowser>("algorithm.panel"); }
    v5::CyclePalette& palette() { return control<v5::CyclePalette>("cycle.palette"); }
    v5::AlgorithmChoice& cycleChooser() { return control<v5::AlgorithmChoice>("v5.motion.beats"); }

    // Clicks a chooser as the mouse does: press and release inside.
    void clickChooser(const juce::String& id)
    {
        auto& box = control<v5::AlgorithmChoice>(id);
        const juce::Point<float> at(10.0f, 10.0f);
        box.mouseDown(mouseAt(box, at, {}, at));
        box.mouseUp(mouseAt(box, at, {}, at));
        pumpMessages();
    }
};

TEST_F(Overlays, TheAlgorithmChooserOpensTheBrowserOnItsCards)
{
    // The host's value is normalised over 0 to 255, so code 9 is 9 / 255. refresh then carries it
    // into the editor before the chooser is clicked.
    hostSet(pi::algorithm, 9.0f / 255.0f);
    refresh();
    clickChooser("algorithm.browser");
    ASSERT_TRUE(browser().isVisible());
    EXPECT_EQ(browser().getPage(), 0);
    EXPECT_EQ(browser().getState().selectedAlgorithm, 9);
    EXPECT_TRUE(card(browser(), 9).selected);
    EXPECT_FALSE(card(browser(), 0).selected);

    card(browser(), 5).triggerClick();
    pumpMessages();
    EXPECT_EQ(v5::choiceCode(value(pi::algorithm)), 5);
    EXPECT_FALSE(browser().isVisible());
    // Item IDs are the code plus one, because JUCE takes ID 0 for no selection.
    EXPECT_EQ(control<juce::ComboBox>("algorithm.browser").getSelectedId(), 6);
}

TEST_F(Overlays, SampleImprintsContextButtonOpensTheReferencePage)
{
    hostSet(pi::algorithm, 15.0f / 255.0f);
    refresh();
    auto& context = control<juce::Button>("algorithm.context");
    ASSERT_TRUE(context.isVisible());
    click("algorithm.context");
    ASSERT_TRUE(browser().isVisible());
    EXPECT_EQ(browser().getPage(), v5::AlgorithmBrowser::referencePage);
    // The analyze button is found through the editor but is placed in the browser's reference
    // panel, so it moves and hides with that page.
    EXPECT_EQ(byId("reference.analyze").getParentComponent(), findById(browser(), "reference.panel"));
    EXPECT_TRUE(byId("reference.analyze").isVisible());
    EXPECT_EQ(requirementText(browser()), "Choose an audio file or drop one here to get started.");

    // Escape on the reference page closes the browser; the chooser gets no popup.
    EXPECT_TRUE(browser().keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(browser().isVisible());
    EXPECT_FALSE(control<juce::ComboBox>("algorithm.browser").isPopupActive());
}

TEST_F(Overlays, OneOverlayShowsAtATime)
{
    // Shown directly instead of through its opener, so hiding it is entirely the work of the
    // chooser clicked next.
    byId("help.panel").setVisible(true);
    clickChooser("algorithm.browser");
    EXPECT_TRUE(browser().isVisible());
    EXPECT_FALSE(byId("help.panel").isVisible());

    clickChooser("v5.motion.beats");
    EXPECT_TRUE(palette().isVisible());
    EXPECT_FALSE(browser().isVisible());

    byId("settings.panel").setVisible(true);
    clickChooser("algorithm.browser");
    EXPECT_TRUE(browser().isVisible());
    EXPECT_FALSE(palette().isVisible());
    EXPECT_FALSE(byId("settings.panel").isVisible());
}

TEST_F(Overlays, EveryPaletteButtonWritesTheCycleItStandsFor)
{
    const auto& definition = v5::parameterDefinitions[pi::motionBeats];
    // The choice list is read by pointer and size, so it need not end in a null character.
    // Splitting it at the bars gives the 22 names in index order, 0 to 21.
    const auto choices =
        juce::StringArray::fromTokens(juce::String(definition.choiceList.data(), definition.choiceList.size()), "|",
                                      "");
    ASSERT_EQ(choices.size(), 22);

    for (int id = 1; id <= v5::CyclePalette::itemCount; ++id)
    {
        if (id == v5::CyclePalette::followShapeItem)
            continue;
        // Start from following the shape with the other two away from every item's values.
        hostSet(pi::motionAutoMap, 1.0f);
        hostSet(pi::motionExtendedCycle, 0.0f);
        hostSet(pi::motionBeats, 0.5f);

        const auto text = cycleChooser().getItemText(cycleChooser().indexOfItemId(id));
        clickChooser("v5.motion.beats");
        ASSERT_TRUE(palette().isVisible()) << id;
        palette().itemButton(id).triggerClick();
        pumpMessages();
        EXPECT_FALSE(palette().isVisible()) << id;
        EXPECT_EQ(cycleChooser().getSelectedId(), id);

        EXPECT_EQ(value(pi::motionAutoMap), 0.0f) << text;
        // Turns the normalised value back into a choice: 1.0 gives 21, the top one, and 0.0 gives
        // 0.
        const int index = juce::roundToInt(value(pi::motionBeats) * 21.0f);
        const bool extended = value(pi::motionExtendedCycle) >= 0.5f;
        // The extended flag turns the top choice into 8 Bars D and the bottom one into 1/16 T.
        // The parameter names the whole-note triplet "1/1 T" where the chooser says "1 Bar T".
        const auto written = ! extended    ? choices[index].replace("1/1 T", "1 Bar T")
                             : index == 21 ? "8 Bars D"
                             : index == 0  ? "1/16 T"
                                           : "?";
        // The question mark matches no item, so an extended flag together with a choice in between
        // fails here.
        EXPECT_EQ(written, text) << "item " << id;
    }

    // Follow shape writes only the auto-map flag, in one gesture.
    hostSet(pi::motionExtendedCycle, 1.0f);
    hostSet(pi::motionBeats, 1.0f);
    hostSet(pi::motionAutoMap, 0.0f);
    // The recorders start after the setup writes, so they count just what the button does. One
    // begin matched by one end means the host sees a complete gesture.
    GestureRecorder autoMap(processor->getHostParameter(pi::motionAutoMap));
    GestureRecorder beats(processor->getHostParameter(pi::motionBeats));
    clickChooser("v5.motion.beats");
    palette().itemButton(v5::CyclePalette::followShapeItem).triggerClick();
    pumpMessages();
    EXPECT_EQ(value(pi::motionAutoMap), 1.0f);
    EXPECT_EQ(autoMap.begins, 1);
    EXPECT_EQ(autoMap.ends, 1);
    EXPECT_EQ(beats.changes, 0);
    EXPECT_EQ(value(pi::motionExtendedCycle), 1.0f);
}

TEST_F(Overlays, PaletteShowsTheChoosersItemsAndSelection)
{
    // Both changes are made to the chooser before it opens, so the palette has to take the
    // disabled item 20 and the selection 24 from it. The selection is set without notification and
    // so does not count as a choice by the user.
    cycleChooser().setItemEnabled(20, false);
    cycleChooser().setSelectedId(24, juce::dontSendNotification);
    clickChooser("v5.motion.beats");

    struct Case
    {
        int id;
        const char* caption;
        const char* title;
    };
    // Captions repeat from column to column, so 1/16 stands for both items 1 and 25; the title
    // adds Straight, Dotted or Triplet and tells them apart for a screen reader.
    for (const auto& c : { Case { 1, "1/16", "Straight 1/16" }, Case { 8, "8 Bars", "Straight 8 Bars" },
                           Case { 9, "Follow shape", "Follow shape" }, Case { 12, "1/4", "Dotted 1/4" },
                           Case { 24, "8 Bars", "Dotted 8 Bars" }, Case { 25, "1/16", "Triplet 1/16" },
                           Case { 20, "1 Bar", "Triplet 1 Bar" } })
    {
        auto& item = palette().itemButton(c.id);
        // "Follow shape" names the current shape's cycle, as the chooser's item does.
        if (c.id == 9)
        {
            EXPECT_TRUE(item.getButtonText().startsWith("Follow shape  |  ")) << item.getButtonText();
        }
        else
        {
            EXPECT_EQ(item.getButtonText(), c.caption) << c.id;
        }
        EXPECT_EQ(item.getTitle(), c.title) << c.id;
        EXPECT_EQ(item.getToggleState(), c.id == 24) << c.id;
        EXPECT_EQ(item.isEnabled(), c.id != 20) << c.id;
        EXPECT_EQ(item.getComponentID(), "cycle.item." + juce::String(c.id));
    }

    // Item 24 sits at the foot of the dotted column, 25 at the head of the triplets.
    const auto panel = palette().panelBounds();
    // Columns are 152 px wide and 12 px apart: 24, 188 and 352. Rows step by 34 px, 30 for the
    // button and 4 between, so the eighth is at 162 + 7 * 34 = 400. The follow-shape button spans
    // the three columns: 3 * 152 + 2 * 12 = 480.
    EXPECT_EQ(palette().itemButton(24).getBounds(),
              juce::Rectangle<int>(panel.getX() + 188, panel.getY() + 400, 152, 30));
    EXPECT_EQ(palette().itemButton(25).getBounds(),
              juce::Rectangle<int>(panel.getX() + 352, panel.getY() + 162, 152, 30));
    EXPECT_EQ(palette().itemButton(9).getBounds(), juce::Rectangle<int>(panel.getX() + 24, panel.getY() + 72, 480, 36));
}

TEST_F(Overlays, PaletteIsDismissedOutsideItsPanelAndByEscape)
{
    auto& shown = palette();
    const auto panel = shown.panelBounds();
    struct Case
    {
        juce::Point<int> at;
        bool dismisses;
    };
    // The right and bottom edges are the first pixels outside: x = getRight() dismisses and x =
    // getRight() - 1 does not. Each row opens the palette again, since the row before may have
    // closed it.
    for (const auto& c : { Case { { panel.getRight() - 1, panel.getY() + 5 }, false },
                           Case { { panel.getRight(), panel.getY() + 5 }, true },
                           Case { { panel.getX(), panel.getBottom() }, true }, Case { panel.getPosition(), false } })
    {
        clickChooser("v5.motion.beats");
        ASSERT_TRUE(shown.isVisible());
        shown.mouseDown(mouseAt(shown, c.at.toFloat(), {}, c.at.toFloat()));
        EXPECT_EQ(shown.isVisible(), ! c.dismisses) << c.at.toString();
    }

    clickChooser("v5.motion.beats");
    EXPECT_FALSE(shown.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_TRUE(shown.isVisible());
    EXPECT_TRUE(shown.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(shown.isVisible());

    clickChooser("v5.motion.beats");
    auto* close = dynamic_cast<juce::Button*>(findById(shown, "cycle.close"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->getTitle(), "Close motion cycle selection");
    close->triggerClick();
    pumpMessages();
    EXPECT_FALSE(shown.isVisible());
}

// The editor's window on the display, which can lose the keyboard focus to another program and take it back.
class ShownOverlays : public ShownEditorTest
{
protected:
    // The display helpers take the window as a number, while JUCE gives its native handle as a
    // pointer. The peer exists while the editor is on the desktop, so this may be called only
    // then.
    unsigned long window() const { return reinterpret_cast<unsigned long>(editor->getPeer()->getNativeHandle()); }

    // Runs the queued messages and the window's events, those that its own requests brought in too, until `done`
    // holds, for at most `rounds` rounds of 5 ms.
    template <typename Done>
    bool settle(Done&& done, int rounds = 200)
    {
        // Each round nudges, pumps and then tests, so a condition that already holds still lets
        // one round of events through. 200 rounds of 5 ms give up after about a second, and false
        // is returned for the caller to report.
        for (int i = 0; i < rounds; ++i)
        {
            nudgeWindow(window());
            pumpMessages();
            if (done())
                return true;
            juce::Thread::sleep(5);
        }
        return false;
    }
    void settle()
    {
        // The condition is never met, so this runs its full 4 rounds, about 20 ms, for changes
        // that offer nothing definite to wait for.
        settle([] { return false; }, 4);
    }

    // The user goes to another program; JUCE keeps what had the focus as what it hands the focus to on return.
    void leaveWindow()
    {
        focusNoWindow();
        ASSERT_TRUE(settle([] { return ! juce::Process::isForegroundProcess(); })) << "the window kept the focus";
    }
    // The user comes back with a click on the window's frame, and the window manager gives the window the focus.
    void returnToWindow()
    {
        focusWindow(window());
        ASSERT_TRUE(settle([] { return juce::Process::isForegroundProcess(); })) << "the window never got the focus";
        // Being in the foreground can come before the focus reaches a component, so some more
        // rounds let JUCE hand it on before a test reads it.
        settle();
    }

    // A press and release of the left button at the middle of a control, through the window as the mouse gives them.
    void clickAsUser(juce::Component& target)
    {
        auto* peer = editor->getPeer();
        // The peer expects a position in the window, so the middle of the target is converted to
        // the editor's coordinates.
        const auto at = editor->getLocalPoint(&target, target.getLocalBounds().getCentre()).toFloat();
        // A second apart, so that no two clicks make a double click.
        clickTime += 1000;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at,
                               juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               clickTime);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               clickTime + 50);
    }

    juce::String describe(const juce::Component* c) const
    {
        // Falls back to title and name for a component without an ID, so a failure message still
        // says where the focus went.
        return c == nullptr                       ? juce::String("nothing")
               : c->getComponentID().isNotEmpty() ? c->getComponentID()
                                                  : c->getTitle() + " (" + c->getName() + ")";
    }

    juce::int64 clickTime = juce::Time::currentTimeMillis();
};

TEST_F(ShownOverlays, AnOverlayOpensWithTheFocusOnItsSelectedItemEveryTime)
{
    // How the user came to click the overlay's opener. JUCE's window, when it is activated, hands the focus to the
    // control that had it when the window last lost it; an activation that comes after the click overrides the focus
    // that the overlay gave as it opened.
    struct Before
    {
        const char* story;
        bool helpFocused;   // "?" had the focus as the user left the window
        bool left;          // the user was in another program
        bool activatedLate; // the window manager activates the window after the opening, not the window's own request
    };
    const Before befores[] {
        { "the window kept the focus", false, false, false },
        { "left from \"?\"", true, true, false },
        // The overlay gave the focus away as it closed: the window remembers the item of an earlier opening.
        { "left with nothing focused", false, true, false },
        { "left with nothing focused, activated late", false, true, true },
    };

    auto& browser = control<v5::AlgorithmBrowser>("algorithm.panel");
    auto& palette = control<v5::CyclePalette>("cycle.palette");
    auto& cycleChooser = control<v5::AlgorithmChoice>("v5.motion.beats");
    auto& helpTabs = control<juce::TabbedComponent>("help.tabs");
    // The algorithm goes in through the host's parameter and not the browser, so the refresh has
    // to follow before the chooser or the context button shows it.
    const auto selectAlgorithm = [this](int code)
    {
        hostSet(pi::algorithm, static_cast<float>(code) / 255.0f);
        refresh();
    };
    struct Row
    {
        const char* overlay;
        const char* opener;
        juce::Component& shown;
        std::vector<int> selections; // taken in turn, one per opening
        // select runs before the window is left, selectedItem after the overlay has opened. The
        // latter is a function because the help's content and the cards have to be looked up at
        // that moment.
        std::function<void(int)> select;
        std::function<juce::Component&(int)> selectedItem;
    };
    const Row rows[] {
        { "motion-cycle palette",
          "v5.motion.beats",
          palette,
          { 1, 8, 15, 22, 4, 11, 18, 25, 7, 14, 21, 3, 9 },
          [&](int item) { cycleChooser.setSelectedId(item, juce::dontSendNotification); },
          [&](int item) -> juce::Component& { return palette.itemButton(item); } },
        // Code 12 is a retained slot without a card: the first card stands for it.
        { "algorithm browser",
          "algorithm.browser",
          browser,
          { 9, 0, 1, 10, 6, 5, 11, 8, 15, 12 },
          selectAlgorithm,
          [&](int code) -> juce::Component& { return card(browser, code == 12 ? 0 : code); } },
        { "reference page",
          "algorithm.context",
          browser,
          { 15, 12, 13, 14 },
          selectAlgorithm,
          [&](int) -> juce::Component& { return byId("reference.analyze"); } },
        // The help opens on the text of the tab last shown, the advanced page on its CLOSE.
        { "help",
          "help",
          byId("help.panel"),
          { 0, 1, 2, 3, 2 },
          [&](int tab) { helpTabs.setCurrentTabIndex(tab); },
          [&](int) -> juce::Component& { return *helpTabs.getCurrentContentComponent(); } },
        { "advanced page",
          "settings",
          byId("settings.panel"),
          { 0 },
          [](int) {},
          [&](int) -> juce::Component& { return byId("settings.close"); } },
    };

    // 24 openings run each story six times and pass through each row's selections at least once,
    // the longest list having 13.
    constexpr int openings = 24;
    for (const auto& row : rows)
        for (int opening = 0; opening < openings; ++opening)
        {
            const int selection = row.selections[static_cast<std::size_t>(opening) % row.selections.size()];
            // The stories take turns with the opening's number, as the selections do. With four of
            // them and 13 palette items, the pairs shift: item 1 opens after the first story at
            // opening 0 and after the second at opening 13.
            const auto& before = befores[static_cast<std::size_t>(opening) % std::size(befores)];
            SCOPED_TRACE(::testing::Message() << row.overlay << ", opening " << opening << ", selection " << selection
                                              << ", " << before.story);
            row.select(selection);
            if (before.helpFocused)
                byId("help").grabKeyboardFocus();
            if (before.left)
                leaveWindow();
            // Set before the click, which could otherwise make the window ask for the focus itself
            // and be activated too early for this story.
            if (before.activatedLate)
                refuseOwnFocusRequests(window(), true);

            clickAsUser(byId(row.opener));
            settle();
            ASSERT_TRUE(row.shown.isVisible());
            if (before.activatedLate)
            {
                // The refusal is lifted before the activation, so the window manager's late focus
                // arrives while the overlay is already open. The overlay has to keep its own item
                // against the control that JUCE hands the focus back to.
                refuseOwnFocusRequests(window(), false);
                returnToWindow();
            }
            auto& selected = row.selectedItem(selection);
            EXPECT_EQ(focused(), &selected) << "the focus is on " << describe(focused());

            // Away and back while it shows: the window remembers the item, which a later opening must not get back.
            leaveWindow();
            returnToWindow();
            EXPECT_EQ(focused(), &selected) << "after a return the focus is on " << describe(focused());

            // Closed by Escape so that the next opening starts from a closed overlay; the ASSERT
            // stops the test if it stays, because the stories after it would mean nothing.
            EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::escapeKey)));
            settle();
            ASSERT_FALSE(row.shown.isVisible());
        }
}

TEST_F(Overlays, TheBrowserFollowsTheSessionItShows)
{
    refresh();
    // Before the host changes anything, refresh leaves the browser with a default state;
    // afterwards it must carry the new code without the browser having been opened.
    EXPECT_EQ(browser().getState(), v5::AlgorithmBrowser::State {});

    hostSet(pi::algorithm, 11.0f / 255.0f);
    refresh();
    EXPECT_EQ(browser().getState().selectedAlgorithm, 11);
    EXPECT_TRUE(card(browser(), 11).selected);
}
TEST_F(Overlays, EveryTextShownIsSetInTheBundledFace)
{
    // Screenshots and users see the same letters on every machine only if no text falls back to a system face.
    const auto* regular = ui::interfaceTypeface(false).get();
    const auto* bold = ui::interfaceTypeface(true).get();
    // Paints a component through GlyphFaces and sorts the counted glyphs into bundled and other
    // faces. The image gives the renderer something to draw on; its pixels are not looked at.
    const auto check = [&](const juce::String& shown, juce::Component& painted)
    {
        juce::Image image(juce::Image::ARGB, painted.getWidth(), painted.getHeight(), true);
        GlyphFaces faces(image);
        {
            juce::Graphics g(faces);
            painted.paintEntireComponent(g, true);
        }
        int bundled = 0;
        juce::StringArray others;
        for (const auto& [face, count] : faces.glyphs)
        {
            if (face == regular || face == bold)
                bundled += count;
            else
                others.add((face != nullptr ? face->getName() + " " + face->getStyle() : juce::String("no face")) + " x"
                           + juce::String(count));
        }
        // Guards against an empty success: a page that drew no text at all would have no foreign
        // glyphs either.
        EXPECT_GT(bundled, 0) << shown;
        EXPECT_TRUE(others.isEmpty()) << shown << ": " << others.joinIntoString(", ");
    };

    // The support card, as it shows when it is due.
    editor->getReminder().setVisible(true);
    refresh();
    check("main page", *editor);

    click("settings");
    check("advanced page", *editor);
    // Inside the page the viewport clips its content to what is scrolled into view. Painting the
    // content component directly reaches the texts further down as well.
    check("advanced body", *control<juce::Viewport>("settings.panel").getViewedComponent());
    click("settings");

    click("help");
    auto& tabs = control<juce::TabbedComponent>("help.tabs");
    for (int tab = 0; tab < tabs.getNumTabs(); ++tab)
    {
        // A tabbed component shows the content of its current tab, so each tab is selected and the
        // whole editor painted again.
        tabs.setCurrentTabIndex(tab);
        check("help tab " + juce::String(tab), *editor);
    }
    click("help");

    clickChooser("algorithm.browser");
    check("algorithm cards", *editor);
    // The context button leads to the reference page when Sample Imprint is the algorithm, so code
    // 15 is set and refreshed before the click; the ASSERT makes sure that page is what gets
    // painted.
    hostSet(pi::algorithm, 15.0f / 255.0f);
    refresh();
    click("algorithm.context");
    ASSERT_EQ(browser().getPage(), v5::AlgorithmBrowser::referencePage);
    check("reference page", *editor);

    clickChooser("v5.motion.beats");
    ASSERT_TRUE(palette().isVisible());
    check("motion-cycle palette", *editor);
}
} // namespace vorlen::test
