/*
 * Assembles the texts and links of an about panel and lays its controls out as a title, two button
 * rows and a message line. The title and the bug report take the plug-in format from the
 * surrounding editor, found by walking up the parents. A mailed report runs through bugReportText,
 * percentEncode and openLink; a copied one goes from bugReportText straight to the clipboard.
 * Links go out through the replaceable openLink, and the message line tells the user what to do
 * next.
 */
#include "Release/AboutActions.h"

#include "Release/ProductTable.h"
#include "Release/SupportSettings.h"
#include "UI/Fonts.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pelmorquist::release
{
#ifdef JucePlugin_VersionString
// The panel and the bug report must name the version that the bundle declares to hosts.
static_assert(std::string_view(productVersion) == JucePlugin_VersionString);
#endif

namespace
{
constexpr int titleHeight = 51;
constexpr int buttonRowHeight = 28;
// A label's usual text height: the title's three lines fill its 51 px.
constexpr float titleFontHeight = 15.0f;

juce::String fromView(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// Buttons sit in their slot with a 2 px gap left and right and 1 px above and below.
void placeInSlot(juce::Component& button, juce::Rectangle<int> slot)
{
    // A slot narrower than 4 px or lower than 2 px gives a zero size instead of a negative one.
    button.setBounds(slot.getX() + 2, slot.getY() + 1, std::max(slot.getWidth() - 4, 0),
                     std::max(slot.getHeight() - 2, 0));
}

bool launchInSystem(const juce::URL& url)
{
    return url.launchInDefaultBrowser();
}
} // namespace

int wrapperTypeOfParentEditor(const juce::Component& component)
{
    // Finds nothing while the panel has no editor above it; formatName then turns the 0 into
    // "Format unavailable".
    if (const auto* editor = component.findParentComponentOfClass<juce::AudioProcessorEditor>())
        return static_cast<int>(editor->processor.wrapperType);
    return 0;
}

juce::String formatName(int wrapperType)
{
    switch (wrapperType)
    {
        case juce::AudioProcessor::wrapperType_VST3: return "VST3";
        case juce::AudioProcessor::wrapperType_AudioUnit: return "AUv2";
        default: return "Format unavailable";
    }
}

juce::String titleText(int wrapperType)
{
    // Two line feeds make three lines; a product missing from the table leaves the middle one
    // blank.
    return juce::String(productWord) + " " + productVersion + "  |  " + formatName(wrapperType) + "  |  "
           + productArchitecture + "\n" + fromView(findProduct(productWord).description) + "\n" + makerWord + "  |  "
           + "Independent audio tools, always free.";
}

juce::String bugReportText(int wrapperType)
{
    // The bracketed fields and empty headings are left for the user to fill in. In the mail link,
    // percentEncode turns each CR LF into %0D%0A, the line break a mailto body uses.
    return juce::String("Plugin: ") + productWord + "\r\nVersion/build: " + productVersion
           + "\r\nOperating system: " + juce::SystemStats::getOperatingSystemName()
           + "\r\nArchitecture: " + productArchitecture + "\r\nPlugin format: " + formatName(wrapperType)
           + "\r\nHost and version: [fill in]\r\nType: [Feedback / Bug report]\r\n\r\nMessage:\r\n\r\n"
             "Steps to reproduce (optional):\r\nExpected behaviour:\r\nActual behaviour:\r\n";
}

// Works byte by byte on the UTF-8 form, so a character of several bytes becomes several escapes.
// An en dash, bytes E2 80 93, becomes %E2%80%93, and a space becomes %20.
juce::String percentEncode(const juce::String& text)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
    {
        // Plain char may be signed; without the cast a byte such as 0xE2 could be negative and
        // give the shift below a negative index.
        const auto byte = static_cast<unsigned char>(*p);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
                                || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_'
                                || byte == '~';
        if (unreserved)
        {
            encoded += static_cast<char>(byte);
        }
        else
        {
            encoded += '%';
            encoded += hexDigits[byte >> 4];
            encoded += hexDigits[byte & 0x0f];
        }
    }
    return juce::String(encoded);
}

// The handlers look openLink up when clicked, so a function assigned after construction is the one
// they use. They capture this, which stays valid because the buttons are members and the panel
// cannot be copied.
AboutActions::AboutActions() : openLink(launchInSystem)
{
    // Only the buttons take clicks; the panel itself lets them through.
    setInterceptsMouseClicks(false, true);

    titleLabel.setJustificationType(juce::Justification::centredLeft);
    titleLabel.setMinimumHorizontalScale(0.8f);
    titleLabel.setFont(vorlen::ui::interfaceFont(titleFontHeight));
    messageLabel.setJustificationType(juce::Justification::centredLeft);
    messageLabel.setFont(vorlen::ui::interfaceFont(12.0f));
    messageLabel.setText("Fully functional, nothing to unlock, and it works offline.", juce::dontSendNotification);

    feedbackButton.setComponentID("release.feedback");
    copyReportButton.setComponentID("release.copy-report");
    copyAddressButton.setButtonText(supportMailAddress);
    copyAddressButton.setTitle("Copy support email address");
    copyAddressButton.setTooltip("Copy support email address");

    addAndMakeVisible(titleLabel);
    addAndMakeVisible(messageLabel);
    for (auto* button : { &feedbackButton, &copyReportButton, &copyAddressButton, &manualButton, &licencesButton,
                          &websiteButton, &supportButton })
        addAndMakeVisible(*button);

    feedbackButton.onClick = [this] { mailBugReport(); };
    copyReportButton.onClick = [this] { copyBugReport(); };
    copyAddressButton.onClick = [this] { copySupportAddress(); };
    manualButton.onClick = [this] { openManual(); };
    licencesButton.onClick = [this] { openLicences(); };
    websiteButton.onClick = [this] { openLink(juce::URL::createWithoutParsing(siteAddress(""))); };
    supportButton.onClick = [this] { openLink(juce::URL::createWithoutParsing(supportPageAddress())); };

    // No parent exists yet, so the format reads as unavailable until parentHierarchyChanged sets
    // the title again.
    updateTitle();
}

void AboutActions::parentHierarchyChanged()
{
    updateTitle();
}

void AboutActions::updateTitle()
{
    titleLabel.setText(titleText(wrapperTypeOfParentEditor(*this)), juce::dontSendNotification);
}

void AboutActions::showMessage(const juce::String& text)
{
    messageLabel.setText(text, juce::dontSendNotification);
}

void AboutActions::mailBugReport()
{
    const auto wrapperType = wrapperTypeOfParentEditor(*this);
    // The bytes are the UTF-8 form of an en dash; CharPointer_UTF8 is needed because juce::String
    // takes a plain char literal as ASCII.
    const auto subject = juce::String("[") + makerWord + "] " + productWord + " " + productVersion
                         + juce::String(juce::CharPointer_UTF8(" \xe2\x80\x93 Feedback / Bug report"));
    // Subject and body are encoded separately before they are joined, so an & or # within them
    // cannot end a field, while the & between them still does.
    const auto link = juce::String("mailto:") + supportMailAddress + "?subject=" + percentEncode(subject)
                      + "&body=" + percentEncode(bugReportText(wrapperType));
    // createWithoutParsing keeps the query in the address as written; parsing would split it into
    // parameters.
    openLink(juce::URL::createWithoutParsing(link));
    // Whether a mail program took the link cannot be known, so the fallback is always offered.
    showMessage("If your mail app does not open, choose Copy bug report.");
}

void AboutActions::copyBugReport()
{
    juce::SystemClipboard::copyTextToClipboard(bugReportText(wrapperTypeOfParentEditor(*this)));
    showMessage("Report copied. Review it before sending.");
}

void AboutActions::copySupportAddress()
{
    juce::SystemClipboard::copyTextToClipboard(supportMailAddress);
    showMessage("Support email address copied.");
}

void AboutActions::openManual()
{
    const auto link =
        siteAddress("/manuals/" + fromView(findProduct(productWord).linkKey) + "/#version-" + productVersion);
    if (! openLink(juce::URL::createWithoutParsing(link)))
        showMessage("See the Guide here or the PDF in your download.");
}

void AboutActions::openLicences()
{
    // Shown before the launch and whatever its result, so the user learns where the notices are
    // even without a browser.
    showMessage("Built with " + juce::SystemStats::getJUCEVersion()
                + ". See the About text and the Third-Party Notices in the download.");
    openLink(juce::URL::createWithoutParsing(siteAddress("/legal/third-party/")));
}

void AboutActions::resized()
{
    const int width = getWidth();
    auto area = getLocalBounds();
    titleLabel.setBounds(area.removeFromTop(std::min(area.getHeight(), titleHeight)));

    auto firstRow = area.removeFromTop(std::min(area.getHeight(), buttonRowHeight));
    // Integer percentages round down and the last button takes the rest: a width of 400 gives 156,
    // then 95 of the remaining 244, then 149.
    const int feedbackWidth = width * 39 / 100;
    const int copyReportWidth = (width - feedbackWidth) * 39 / 100;
    placeInSlot(feedbackButton, firstRow.removeFromLeft(feedbackWidth));
    placeInSlot(copyReportButton, firstRow.removeFromLeft(copyReportWidth));
    placeInSlot(copyAddressButton, firstRow);

    auto secondRow = area.removeFromTop(std::min(area.getHeight(), buttonRowHeight));
    for (auto* button : { &manualButton, &licencesButton, &websiteButton, &supportButton })
        placeInSlot(*button, secondRow.removeFromLeft(std::min(secondRow.getWidth(), width / 4)));

    messageLabel.setBounds(area);
}
} // namespace pelmorquist::release
