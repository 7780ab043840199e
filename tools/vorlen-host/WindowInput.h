#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vorlen::v5::host
{
// What a user does to a window on the X display and what they see of it, for a window of this process: the plug-in's
// editor draws into X windows of its own inside it, which only the display connects to the host. Message thread.
class WindowInput
{
public:
    WindowInput();
    ~WindowInput();
    WindowInput(const WindowInput&) = delete;
    WindowInput& operator=(const WindowInput&) = delete;

    [[nodiscard]] bool isOpen() const noexcept { return display != nullptr; }

    // True once a window of its own (the plug-in's view) lies under a position of the window.
    [[nodiscard]] bool showsChildAt(juce::Component& window, juce::Point<int> position);

    // A left click at a position in the window, delivered to the innermost X window there; on return the events
    // wait on the plug-in's connection.
    void click(juce::Component& window, juce::Point<int> position);

    // The window's pixels as the display shows them.
    [[nodiscard]] juce::Image snapshot(juce::Component& window);

    // The text the clipboard's owner hands over; runMessages keeps the owner (the plug-in, answering through the
    // message loop) responsive meanwhile. Empty when nobody answers within five seconds.
    [[nodiscard]] juce::String clipboardText(const std::function<void(int milliseconds)>& runMessages);

private:
    void* display = nullptr;
};
} // namespace vorlen::v5::host
