/*
 * Checks the About panel at two levels: the free functions that build and encode its texts, and
 * the panel itself, driven through its buttons. The panel tests replace the hook that opens links
 * with one that records the address, so a click can be checked as a string. The title depends on
 * the editor the panel sits in, so a test must add the panel to an editor before it expects a
 * known plugin format.
 */
#include "Release/AboutActions.h"
#include "Release/SupportSettings.h"

#include <gtest/gtest.h>

#include "ReminderRig.h"

#include <memory>
#include <string>
#include <vector>

using pelmorquist::release::AboutActions;
using pelmorquist::release::bugReportText;
using pelmorquist::release::formatName;
using pelmorquist::release::percentEncode;
using pelmorquist::release::titleText;
using vorlen::test::findButton;
using vorlen::test::RigEditor;
using vorlen::test::RigProcessor;

namespace
{
constexpr int vst3 = juce::AudioProcessor::wrapperType_VST3;

// Child 0 of the panel is the title and child 1 the message line, so the order in which the panel
// adds its children matters here. The index must belong to a Label, because the result of the cast
// is dereferenced directly.
juce::Label& labelAt(AboutActions& panel, int index)
{
    return *dynamic_cast<juce::Label*>(panel.getChildComponent(index));
}

juce::String firstLine(const juce::String& text)
{
    return text.upToFirstOccurrenceOf("\n", false, false);
}

TEST(AboutTexts, FormatNamesFollowTheWrapperType)
{
    EXPECT_EQ(formatName(juce::AudioProcessor::wrapperType_VST3), "VST3");
    EXPECT_EQ(formatName(juce::AudioProcessor::wrapperType_AudioUnit), "AUv2");
    // These types share one fallback text, AUv3 included: it is not reported as AUv2.
    for (const auto other : { juce::AudioProcessor::wrapperType_Undefined, juce::AudioProcessor::wrapperType_VST,
                              juce::AudioProcessor::wrapperType_AudioUnitv3, juce::AudioProcessor::wrapperType_AAX,
                              juce::AudioProcessor::wrapperType_Standalone })
        EXPECT_EQ(formatName(other), "Format unavailable") << other;
}

TEST(AboutTexts, TitleNamesProductVersionFormatAndArchitectureThenTheMaker)
{
    juce::StringArray lines;
    lines.addLines(titleText(vst3));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "Vorlen 1.0.0  |  VST3  |  x86_64");
    EXPECT_TRUE(lines[1].isNotEmpty()) << "the product's description line";
    EXPECT_TRUE(lines[2].startsWith("PELMORQUIST  |  "));
    EXPECT_EQ(firstLine(titleText(0)), "Vorlen 1.0.0  |  Format unavailable  |  x86_64");
}

TEST(AboutTexts, BugReportEndsEveryLineWithCarriageReturnLineFeed)
{
    const auto expected =
        "Plugin: Vorlen\r\nVersion/build: 1.0.0\r\nOperating system: " + juce::SystemStats::getOperatingSystemName()
        + "\r\nArchitecture: x86_64\r\nPlugin format: VST3\r\nHost and version: [fill in]\r\n"
          "Type: [Feedback / Bug report]\r\n\r\nMessage:\r\n\r\nSteps to reproduce (optional):\r\n"
          "Expected behaviour:\r\nActual behaviour:\r\n";
    const auto report = bugReportText(vst3);
    EXPECT_EQ(report, expected);

    const auto bytes = report.toStdString();
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        // A line feed at byte 0 fails as well: i > 0 is tested first, so bytes[i - 1] is not read
        // before the start.
        if (bytes[i] == '\n')
        {
            EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare line feed at byte " << i;
        }
    }
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    EXPECT_TRUE(bugReportText(0).contains("\r\nPlugin format: Format unavailable\r\n"));
}

TEST(AboutTexts, PercentEncodingKeepsOnlyUnreservedBytes)
{
    // Encoding works on UTF-8 bytes, not characters: the en dash is the three bytes E2 80 93 and
    // becomes three escapes. Hex digits are upper case, and the percent sign itself is escaped so
    // that decoding stays unambiguous.
    const std::vector<std::pair<juce::String, juce::String>> cases = {
        { "AZaz09-._~", "AZaz09-._~" },
        { " ", "%20" },
        { "/", "%2F" },
        { ":", "%3A" },
        { "%", "%25" },
        { "+&=?#\"'$`\\", "%2B%26%3D%3F%23%22%27%24%60%5C" },
        { "\r\n", "%0D%0A" },
        { juce::String(juce::CharPointer_UTF8("\xe2\x80\x93")), "%E2%80%93" },
        { juce::String(juce::CharPointer_UTF8("\xc3\xa9")), "%C3%A9" },
        { "", "" },
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(percentEncode(text), encoded) << text;
}

// Member order matters: the JUCE initialiser comes first so that it outlives the components, and
// the processor precedes the editor that refers to it. The constructor body runs after all members
// exist, so the hook it installs finds opened and linksOpen ready.
class AboutPanel : public ::testing::Test
{
protected:
    AboutPanel()
    {
        // Returning linksOpen plays the part of the system accepting or refusing the link.
        // toString(true) keeps the query parameters, which the mail link needs for its subject and
        // body.
        panel.openLink = [this](const juce::URL& url)
        {
            opened.push_back(url.toString(true));
            return linksOpen;
        };
    }

    const juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<RigProcessor> processor = RigProcessor::create(juce::AudioProcessor::wrapperType_VST3);
    RigEditor editor { *processor };
    AboutActions panel;
    std::vector<juce::String> opened;
    bool linksOpen = true;
};

TEST_F(AboutPanel, TitleFollowsTheParentEditor)
{
    EXPECT_EQ(firstLine(labelAt(panel, 0).getText()), "Vorlen 1.0.0  |  Format unavailable  |  x86_64");

    // The holder is a plain component between panel and editor, so the panel must look past its
    // direct parent, and must notice when an ancestor rather than itself is moved.
    juce::Component holder;
    holder.addAndMakeVisible(panel);
    editor.addAndMakeVisible(holder);
    EXPECT_EQ(firstLine(labelAt(panel, 0).getText()), "Vorlen 1.0.0  |  VST3  |  x86_64");

    editor.removeChildComponent(&holder);
    EXPECT_EQ(firstLine(labelAt(panel, 0).getText()), "Vorlen 1.0.0  |  Format unavailable  |  x86_64");

    // Being inside an editor is not enough: its processor's wrapper type has to be one that
    // formatName knows.
    const auto unknown = RigProcessor::create(juce::AudioProcessor::wrapperType_Undefined);
    RigEditor unknownEditor(*unknown);
    unknownEditor.addAndMakeVisible(holder);
    EXPECT_EQ(firstLine(labelAt(panel, 0).getText()), "Vorlen 1.0.0  |  Format unavailable  |  x86_64");
    EXPECT_TRUE(opened.empty()) << "nothing is opened until a click";
}

TEST_F(AboutPanel, MailLinkCarriesTheEncodedSubjectAndReport)
{
    editor.addAndMakeVisible(panel);
    findButton(panel, "Feedback & Report a Bug")->onClick();
    ASSERT_EQ(opened.size(), 1u);
    const auto link = opened.front();

    // Decoded, the subject reads [PELMORQUIST] Vorlen 1.0.0 – Feedback / Bug report; the unescaped
    // ampersand before body separates the two mail fields.
    const juce::String head = "mailto:support@pelmorquist.example?subject="
                              "%5BPELMORQUIST%5D%20Vorlen%201.0.0%20%E2%80%93%20Feedback%20%2F%20Bug%20report&body=";
    ASSERT_TRUE(link.startsWith(head)) << link;
    const auto body = link.substring(head.length());
    EXPECT_TRUE(body.startsWith("Plugin%3A%20Vorlen%0D%0AVersion%2Fbuild%3A%201.0.0%0D%0A")) << body;
    EXPECT_TRUE(body.contains("%0D%0APlugin%20format%3A%20VST3%0D%0A")) << body;
    EXPECT_EQ(juce::URL::removeEscapeChars(body), bugReportText(vst3));
    EXPECT_EQ(labelAt(panel, 1).getText(), "If your mail app does not open, choose Copy bug report.");

    // The mail goes out the same whether or not the system took it.
    linksOpen = false;
    findButton(panel, "Feedback & Report a Bug")->onClick();
    EXPECT_EQ(opened.back(), link);
    EXPECT_EQ(labelAt(panel, 1).getText(), "If your mail app does not open, choose Copy bug report.");
}

TEST_F(AboutPanel, PageButtonsOpenTheMakersPages)
{
    struct Case
    {
        const char* button;
        bool systemOpens;
        const char* link;
        juce::String message; // empty: the message before the click stays
    };
    const Case cases[] = {
        { "User manual", true, "https://pelmorquist.example/manuals/vorlen/#version-1.0.0", {} },
        { "User manual", false, "https://pelmorquist.example/manuals/vorlen/#version-1.0.0",
          "See the Guide here or the PDF in your download." },
        { "Third-party licenses", true, "https://pelmorquist.example/legal/third-party/",
          "Built with " + juce::SystemStats::getJUCEVersion()
              + ". See the About text and the Third-Party Notices in the download." },
        { "Website", true, "https://pelmorquist.example", {} },
        { "Support PELMORQUIST", true, "https://pelmorquist.example/support", {} },
    };
    for (const auto& c : cases)
    {
        // A marker text shows whether the click wrote a message: User manual leaves it when the
        // link opens and replaces it when the link fails, while Third-party licenses replaces it
        // even on success.
        labelAt(panel, 1).setText("before", juce::dontSendNotification);
        opened.clear();
        linksOpen = c.systemOpens;
        findButton(panel, c.button)->onClick();
        ASSERT_EQ(opened.size(), 1u) << c.button;
        EXPECT_EQ(opened.front(), c.link) << c.button;
        EXPECT_EQ(labelAt(panel, 1).getText(), c.message.isEmpty() ? juce::String("before") : c.message) << c.button;
    }
}

TEST_F(AboutPanel, LinksStayLiteralInsideAQuotedShellWord)
{
    // JUCE hands a link to xdg-open through /bin/sh -c inside double quotes, where " $ ` \ and ! act.
    editor.addAndMakeVisible(panel);
    for (const auto* text :
         { "Feedback & Report a Bug", "User manual", "Third-party licenses", "Website", "Support PELMORQUIST" })
        findButton(panel, text)->onClick();
    ASSERT_EQ(opened.size(), 5u);
    for (const auto& link : opened)
        EXPECT_TRUE(link.containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%:/?&=#@"))
            << link;
}

TEST_F(AboutPanel, LayoutFillsTwoButtonRowsUnderTheTitle)
{
    panel.setSize(1000, 200);
    // The numbers fit rows 28 high under the 51 high title, with buttons set in by 2 at the sides
    // and 1 above and below. Row one takes y 51 to 79, so its buttons run from 52 to 78. In row
    // two, four widths of 246, three gaps of 4 and two margins of 2 make 1000.
    const std::vector<std::pair<juce::String, juce::Rectangle<int>>> expected = {
        { "Feedback & Report a Bug", { 2, 52, 386, 26 } },
        { "Copy bug report", { 392, 52, 233, 26 } },
        { pelmorquist::release::supportMailAddress, { 629, 52, 369, 26 } },
        { "User manual", { 2, 80, 246, 26 } },
        { "Third-party licenses", { 252, 80, 246, 26 } },
        { "Website", { 502, 80, 246, 26 } },
        { "Support PELMORQUIST", { 752, 80, 246, 26 } },
    };
    for (const auto& [text, bounds] : expected)
        EXPECT_EQ(findButton(panel, text)->getBounds(), bounds) << text;
    EXPECT_EQ(labelAt(panel, 0).getBounds(), juce::Rectangle<int>(0, 0, 1000, 51));
    EXPECT_EQ(labelAt(panel, 1).getBounds(), juce::Rectangle<int>(0, 107, 1000, 93));

    // Too small for everything: the rows shrink in order and no size goes below zero.
    panel.setSize(10, 60);
    // The title keeps its 51, which leaves 9 of the 60 for row one: 9 less 1 above and below is 7.
    // Nothing is left for row two, so its buttons sit at y 61 with height 0.
    EXPECT_EQ(findButton(panel, "Feedback & Report a Bug")->getBounds(), juce::Rectangle<int>(2, 52, 0, 7));
    EXPECT_EQ(findButton(panel, pelmorquist::release::supportMailAddress)->getBounds(),
              juce::Rectangle<int>(7, 52, 1, 7));
    EXPECT_EQ(findButton(panel, "Website")->getBounds(), juce::Rectangle<int>(6, 61, 0, 0));
    EXPECT_EQ(labelAt(panel, 1).getBounds(), juce::Rectangle<int>(0, 60, 10, 0));
}
} // namespace
