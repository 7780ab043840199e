/*
 * Sends mouse clicks to a window of this process and reads its pixels and the clipboard's text,
 * all through a separate X connection opened by the constructor and closed by the destructor.
 * Clicks and the child check share one search that walks from the component's own X window down to
 * the innermost window under a point. Apart from isOpen, the methods use the connection unchecked,
 * so isOpen must be true before they are called.
 */
#include "WindowInput.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vorlen::v5::host
{
namespace
{
Display* connection(void* display)
{
    return static_cast<Display*>(display);
}

::Window windowOf(juce::Component& window)
{
    // X window ids are valid across the whole server, so the id from JUCE's handle also works on
    // this class's own connection.
    return static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(window.getWindowHandle()));
}

// The innermost window under a point of a window, and the point in its coordinates.
std::pair<::Window, juce::Point<int>> innermostAt(Display* display, ::Window top, juce::Point<int> position)
{
    ::Window target = top;
    juce::Point<int> local = position;
    // Each turn translates the original position from top into target and learns which child of
    // target holds it. The first turn translates top to itself, and the descent ends at a window
    // with no child there.
    for (;;)
    {
        ::Window child = None;
        int x = 0, y = 0;
        if (! XTranslateCoordinates(display, top, target, position.x, position.y, &x, &y, &child))
            break;
        local = { x, y };
        if (child == None)
            break;
        target = child;
    }
    return { target, local };
}

void sendButton(Display* display, ::Window target, juce::Point<int> local, juce::Point<int> root, bool press)
{
    XEvent event {};
    auto& button = event.xbutton;
    button.type = press ? ButtonPress : ButtonRelease;
    button.display = display;
    button.window = target;
    button.root = DefaultRootWindow(display);
    button.subwindow = None;
    button.time = CurrentTime;
    button.x = local.x;
    button.y = local.y;
    button.x_root = root.x;
    button.y_root = root.y;
    // An X button event's state describes the buttons just before it, so button 1 counts as held
    // only in the release.
    button.state = press ? 0u : static_cast<unsigned int>(Button1Mask);
    button.button = Button1;
    button.same_screen = True;
    // With propagate set to True, a target on which no client selected this event passes it up to
    // its ancestors.
    XSendEvent(display, target, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
}
} // namespace

WindowInput::WindowInput() : display(XOpenDisplay(nullptr)) {}

WindowInput::~WindowInput()
{
    if (display != nullptr)
        XCloseDisplay(connection(display));
}

bool WindowInput::showsChildAt(juce::Component& window, juce::Point<int> position)
{
    const auto top = windowOf(window);
    return innermostAt(connection(display), top, position).first != top;
}

void WindowInput::click(juce::Component& window, juce::Point<int> position)
{
    auto* d = connection(display);
    const auto top = windowOf(window);
    // Found once for both events, so the release goes to the same window as the press even if the
    // press changes what lies there.
    const auto [target, local] = innermostAt(d, top, position);
    int rootX = 0, rootY = 0;
    ::Window unused = None;
    XTranslateCoordinates(d, top, DefaultRootWindow(d), position.x, position.y, &rootX, &rootY, &unused);
    sendButton(d, target, local, { rootX, rootY }, true);
    sendButton(d, target, local, { rootX, rootY }, false);
    // A round trip: when it returns, the server has passed both events on to the plug-in's connection.
    XSync(d, False);
}

juce::Image WindowInput::snapshot(juce::Component& window)
{
    auto* d = connection(display);
    const int width = window.getWidth(), height = window.getHeight();
    auto* pixels = XGetImage(d, windowOf(window), 0, 0, static_cast<unsigned int>(width),
                             static_cast<unsigned int>(height), AllPlanes, ZPixmap);
    if (pixels == nullptr)
        return {};

    juce::Image image(juce::Image::RGB, width, height, false);
    // Shifts the mask down to bit 0, then scales the field to 0..255. With mask 0xf800 the shift
    // is 11 and the mask becomes 31, so a field of 16 gives 16 * 255 / 31 = 131. A zero mask gives
    // 0, and the divisor 1 avoids dividing by zero.
    const auto channel = [](unsigned long pixel, unsigned long mask)
    {
        int shift = 0;
        while (mask != 0 && (mask & 1u) == 0)
        {
            mask >>= 1;
            ++shift;
        }
        return static_cast<juce::uint8>(((pixel >> shift) & mask) * 255u / (mask != 0 ? mask : 1u));
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto pixel = XGetPixel(pixels, x, y);
            image.setPixelAt(x, y,
                             juce::Colour(channel(pixel, pixels->red_mask), channel(pixel, pixels->green_mask),
                                          channel(pixel, pixels->blue_mask)));
        }
    XDestroyImage(pixels);
    return image;
}

juce::String WindowInput::clipboardText(const std::function<void(int)>& runMessages)
{
    auto* d = connection(display);
    const auto requester = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const auto clipboard = XInternAtom(d, "CLIPBOARD", False);
    const auto utf8 = XInternAtom(d, "UTF8_STRING", False);
    const auto property = XInternAtom(d, "VORLEN_HOST_CLIPBOARD", False);
    // Asks the clipboard's owner to store its text as UTF-8 in the property on the requester
    // window; a SelectionNotify event then reports the outcome.
    XConvertSelection(d, clipboard, utf8, property, requester, CurrentTime);
    // The request may sit in Xlib's buffer until flushed, and the owner can only answer once the
    // server has it.
    XFlush(d);

    juce::String text;
    for (int waited = 0; waited < 5000; waited += 20)
    {
        runMessages(20);
        XEvent event {};
        if (! XCheckTypedWindowEvent(d, requester, SelectionNotify, &event))
            continue;
        // None means the conversion failed or the clipboard has no owner; the wait ends at once
        // with empty text.
        if (event.xselection.property != None)
        {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, remaining = 0;
            unsigned char* data = nullptr;
            // The length counts 32-bit units, so at most 4 MiB is read.
            if (XGetWindowProperty(d, requester, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count,
                                   &remaining, &data)
                    == Success
                && data != nullptr)
            {
                text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(count));
                XFree(data);
            }
        }
        break;
    }
    XDestroyWindow(d, requester);
    XFlush(d);
    return text;
}
} // namespace vorlen::v5::host
