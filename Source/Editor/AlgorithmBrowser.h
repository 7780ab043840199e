#pragma once

#include "Editor/FocusKeeper.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace vorlen::v5
{
// The algorithm browser: an overlay over the whole editor that dims it and shows a centred panel with nine algorithm
// cards in a 3 x 3 grid. The Sample Imprint card leads to the reference page, where the user chooses or drops a
// reference file; the page hosts three reference controls that the editor owns. The editor fills the callbacks and
// pushes the session's state in through setState. Message thread only.
//
// A page shows with the keyboard focus on the selected algorithm's card or on the back button, which keeps it however
// late the host activates the window (FocusKeeper).
class AlgorithmBrowser : public juce::Component, public juce::FileDragAndDropTarget
{
public:
    static constexpr int referencePage = 1;

    // What the editor tells the browser about the session.
    struct State
    {
        int selectedAlgorithm = 0;   // above 15: missing
        bool referenceReady = false; // the current sound has an analysed reference
        bool analysing = false;      // a reference load is running
        bool choosingFile = false;   // the editor's file chooser is open
        juce::String referenceName;
        juce::String statusText; // the failure of the last load, empty when none
        juce::String analysingName;

        bool operator==(const State&) const = default;
    };

    // One algorithm card: pictogram, title, subtitle and source tag.
    class Card : public juce::Button
    {
    public:
        explicit Card(int algorithmCode);
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

        const int code;
        bool selected = false;
        bool referenceReady = false;
    };

    // The browser's own buttons and combo boxes; set on the browser, so it reaches every child.
    class BrowserLook : public juce::LookAndFeel_V4
    {
    public:
        void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                  bool highlighted, bool down) override;
        void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
        void drawComboBox(juce::Graphics& g, int width, int height, bool down, int buttonX, int buttonY, int buttonW,
                          int buttonH, juce::ComboBox& box) override;
        juce::Font getComboBoxFont(juce::ComboBox& box) override;
        juce::Font getPopupMenuFont() override;
    };

    AlgorithmBrowser();
    ~AlgorithmBrowser() override;

    // Answers whether the algorithm was taken; the browser closes when it was.
    std::function<bool(int)> onChoose;
    // Called whenever the browser hides itself.
    std::function<void()> onClose;
    // Called with a reference file dropped on the browser.
    std::function<void(const juce::File&)> onReferenceFile;

    // The reference list, the clear button and the file chooser button become children of the reference panel.
    void setReferenceControls(juce::ComboBox& choose, juce::Button& clear, juce::Button& analyze);

    // Takes the session's state; refresh shows it.
    void setState(const State& newState) { state = newState; }
    [[nodiscard]] const State& getState() const noexcept { return state; }
    [[nodiscard]] int getPage() const noexcept { return page; }
    [[nodiscard]] bool isDragOver() const noexcept { return dragOver; }

    // Shows the card page (0) or the reference page (1); while showing, focus goes to the back button or to the
    // card of the selected algorithm.
    void setPage(int newPage);
    // Brings every child into line with the state and the page.
    void refresh();
    void choose(int code);
    void close();
    // Selects Sample Imprint unless it is selected, then shows the reference page; false when the choice was refused.
    bool openReferencePage();
    // Gives keyboard focus to the selected algorithm's card (the first card for a missing or retained code).
    void focusSelectedCard();

    // The centred panel, in the browser's coordinates.
    [[nodiscard]] juce::Rectangle<int> panelBounds() const noexcept;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& event) override;
    bool keyPressed(const juce::KeyPress& key) override;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

private:
    void cardClicked(int code);
    void useClicked();
    [[nodiscard]] bool isImprintSelected() const noexcept;
    [[nodiscard]] bool isReferenceIdle() const noexcept;
    [[nodiscard]] Card& cardAt(std::size_t position) noexcept;

    BrowserLook look;
    juce::TextButton closeButton { "X" }, backButton { "<  ALGORITHMS" }, useButton;
    juce::Component referencePanel;
    juce::Label requirementLabel;
    juce::ComboBox* referenceList = nullptr;
    juce::Button* clearButton = nullptr;
    juce::Button* chooserButton = nullptr;
    std::array<std::unique_ptr<Card>, 16> cards;
    int page = 0;
    State state;
    bool dragOver = false;
    FocusKeeper focusKeeper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AlgorithmBrowser)
};

// The card texts: the summary of an algorithm (empty for the superseded slots) and the card's title.
[[nodiscard]] juce::String algorithmSummary(int code);
[[nodiscard]] juce::String algorithmCardTitle(int code);

// Text at a font height and style (juce::Font flags), fitted into the area on up to three lines, centred left.
void drawFittedLabel(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float fontHeight,
                     int styleFlags, juce::Colour colour);

// The card pictogram of an algorithm inside a 34 x 34 box.
void drawAlgorithmPictogram(juce::Graphics& g, int code, juce::Rectangle<float> box, juce::Colour colour);
} // namespace vorlen::v5
