#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace pelmorquist::release
{
// The about panel: which product, version, format and architecture is running, the bug report for mail or
// the clipboard, the support address and the maker's pages. Nothing leaves the machine until the user
// clicks: links and the mail go to the system's browser or mail program then. Message thread only.
class AboutActions : public juce::Component
{
public:
    AboutActions();

    void parentHierarchyChanged() override;
    void resized() override;

    // Hands a link to the system (the default browser or mail program) and tells whether it was opened.
    std::function<bool(const juce::URL&)> openLink;

private:
    void updateTitle();
    void showMessage(const juce::String& text);
    void mailBugReport();
    void copyBugReport();
    void copySupportAddress();
    void openManual();
    void openLicences();

    juce::Label titleLabel;
    juce::Label messageLabel;
    juce::TextButton feedbackButton { "Feedback & Report a Bug" };
    juce::TextButton copyReportButton { "Copy bug report" };
    juce::TextButton copyAddressButton;
    juce::TextButton manualButton { "User manual" };
    juce::TextButton licencesButton { "Third-party licenses" };
    juce::TextButton websiteButton { "Website" };
    juce::TextButton supportButton { "Support PELMORQUIST" };

    JUCE_DECLARE_NON_COPYABLE(AboutActions)
};

// The wrapper type (`juce::AudioProcessor::WrapperType` as an integer) of the processor behind the first
// `juce::AudioProcessorEditor` among the parents of `component`; 0 when there is none.
int wrapperTypeOfParentEditor(const juce::Component& component);

// "VST3", "AUv2" or "Format unavailable".
juce::String formatName(int wrapperType);

// Product, version, format and architecture, then the product's description and the maker's line.
juce::String titleText(int wrapperType);

// The bug report with CR LF line ends, ready for a mail body or the clipboard.
juce::String bugReportText(int wrapperType);

// The UTF-8 bytes of `text`, keeping only A-Z, a-z, 0-9 and "-._~" and writing every other byte as %XX.
juce::String percentEncode(const juce::String& text);
} // namespace pelmorquist::release
