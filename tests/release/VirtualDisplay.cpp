/*
 * Stands in for a window manager by talking to the X server directly through Xlib. The atom setup
 * keeps one connection for the whole process, while the other functions each open a short one,
 * send their request and close it again. XSync makes them wait until the server has handled the
 * request, so the effect is in place when they return. Without a display they all do nothing.
 */
#include "VirtualDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <initializer_list>

namespace vorlen::test
{
void prepareVirtualDisplay()
{
    // The connection stays open for the life of the process: an X server that loses its last client resets
    // and forgets every atom.
    static Display* const display = XOpenDisplay(nullptr);
    // False for only-if-exists makes XInternAtom create a missing atom.
    if (display != nullptr)
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_STATE", "WM_CHANGE_STATE" })
            XInternAtom(display, name, False);
}

void focusNoWindow()
{
    if (Display* const display = XOpenDisplay(nullptr))
    {
        XSetInputFocus(display, None, RevertToNone, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
    }
}

void focusWindow(unsigned long window)
{
    if (Display* const display = XOpenDisplay(nullptr))
    {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
    }
}

void refuseOwnFocusRequests(unsigned long window, bool refused)
{
    if (Display* const display = XOpenDisplay(nullptr))
    {
        const Atom userTime = XInternAtom(display, "_NET_WM_USER_TIME", False);
        // Xlib reads format 32 data as an array of long, even where long has 64 bits, so a 32-bit
        // integer here would be read past its end.
        const long firstMillisecond = 1;
        if (refused)
            XChangeProperty(display, window, userTime, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&firstMillisecond), 1);
        else
            XDeleteProperty(display, window, userTime);
        XSync(display, False);
        XCloseDisplay(display);
    }
}

void nudgeWindow(unsigned long window)
{
    if (Display* const display = XOpenDisplay(nullptr))
    {
        const long value = 1;
        XChangeProperty(display, window, XInternAtom(display, "VORLEN_NUDGE", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(display, False);
        XCloseDisplay(display);
    }
}
} // namespace vorlen::test
