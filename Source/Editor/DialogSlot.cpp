/*
 * Shows one dialog at a time and passes on an answer only while its dialog is still the current
 * one. The shared counter behind current decides this: show and close both advance it, and show
 * wraps the caller's answer with the number it was given. The presenter does the actual display,
 * by default with a JUCE alert window.
 */
#include "Editor/DialogSlot.h"

namespace vorlen::v5
{
namespace
{
// An alert window owned by the presenter, modal but never deleted by the modal manager.
class AlertPresenter : public DialogSlot::Presenter
{
public:
    explicit AlertPresenter(juce::Component& parent) : owner(parent) {}
    ~AlertPresenter() override { close(); }

    void open(const juce::MessageBoxOptions& options, DialogSlot::Answer answer) override
    {
        close();
        window = std::make_unique<juce::AlertWindow>(options.getTitle(), options.getMessage(), options.getIconType(),
                                                     &owner);
        // Buttons answer 1, 2, 3 in the order of the options, which keeps them apart from 0,
        // JUCE's usual result for a dismissed modal component.
        for (int i = 0; i < options.getNumButtons(); ++i)
            window->addButton(options.getButtonText(i), i + 1);
        window->setLookAndFeel(&owner.getLookAndFeel());
        // The callback holds its own copy of answer and nothing of the presenter, which may be
        // gone when it runs.
        window->enterModalState(true,
                                juce::ModalCallbackFunction::create(
                                    [answer](int result)
                                    {
                                        if (answer)
                                            answer(result);
                                    }),
                                false);
    }

    void close() override
    {
        if (window == nullptr)
            return;
        // The member is emptied first, so a nested close finds nothing to do; the window is
        // destroyed on return.
        auto closing = std::move(window);
        closing->setLookAndFeel(nullptr);
    }

private:
    juce::Component& owner;
    std::unique_ptr<juce::AlertWindow> window;
};
} // namespace

DialogSlot::DialogSlot(juce::Component& owner) : presenter(std::make_unique<AlertPresenter>(owner)) {}

DialogSlot::DialogSlot(std::unique_ptr<Presenter> custom) : presenter(std::move(custom)) {}

DialogSlot::~DialogSlot()
{
    close();
}

void DialogSlot::setPresenter(std::unique_ptr<Presenter> replacement)
{
    // The old presenter has to close its dialog before it is replaced.
    close();
    presenter = std::move(replacement);
}

void DialogSlot::show(const juce::MessageBoxOptions& options, Answer answer)
{
    close();
    // With the counter at 4, close makes it 5 and this dialog gets 6. Another show moves it to 8,
    // so a late answer carrying 6 is dropped.
    const int shown = ++*current;
    showing = true;
    std::weak_ptr<int> token = current;
    presenter->open(options,
                    [this, token, shown, answer = std::move(answer)](int result)
                    {
                        // The token expires with the slot, so this check has to precede any use of
                        // this.
                        const auto live = token.lock();
                        if (live == nullptr || *live != shown)
                            return;
                        showing = false;
                        // The answered window has left the modal state but would stay on screen with dead buttons.
                        presenter->close();
                        // Comes last because the answer may call show again, and the close above
                        // would otherwise take down the new dialog.
                        if (answer)
                            answer(result);
                    });
}

void DialogSlot::close()
{
    ++*current; // whatever answer is still on its way belongs to a closed dialog
    showing = false;
    presenter->close();
}
} // namespace vorlen::v5
