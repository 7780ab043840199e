// The editor tests run on JUCE's message thread, under a virtual X display (ctest starts them with xvfb-run).
#include "VirtualDisplay.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    vorlen::test::prepareVirtualDisplay();
    const juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
