#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vorlen::v5
{
// The one confirmation dialog the editor may show. Showing another closes the first, and closing or destroying the
// slot closes the dialog: a dialog closed that way never runs its answer. The presenter puts the dialog on screen;
// tests install their own and answer it in code. Message thread.
class DialogSlot
{
public:
    // Receives the number of the button the user chose: 1 for the first, 2 for the second and so on; 0 when the
    // dialog was dismissed without a button (Escape).
    using Answer = std::function<void(int)>;

    class Presenter
    {
    public:
        virtual ~Presenter() = default;
        // Shows the dialog; calls answer at most once, when the user chooses a button.
        virtual void open(const juce::MessageBoxOptions& options, Answer answer) = 0;
        // Takes the open dialog away without an answer; the slot also calls it once the dialog has answered.
        virtual void close() = 0;
    };

    // Shows dialogs as alert windows over the given component (usually the editor).
    explicit DialogSlot(juce::Component& owner);
    explicit DialogSlot(std::unique_ptr<Presenter> presenter);
    ~DialogSlot();

    // Puts dialogs on screen through another presenter from now on (tests answer them in code); closes the open one.
    void setPresenter(std::unique_ptr<Presenter> replacement);

    void show(const juce::MessageBoxOptions& options, Answer answer);
    void close();
    [[nodiscard]] bool isShowing() const noexcept { return showing; }

private:
    std::unique_ptr<Presenter> presenter;
    // Counts dialogs shown; an answer runs only while its dialog is still the current one.
    std::shared_ptr<int> current = std::make_shared<int>(0);
    bool showing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DialogSlot)
};
} // namespace vorlen::v5
