#include "VirtualDisplay.h"

#include <X11/Xlib.h>

#include <initializer_list>

namespace vorlen::test
{
void prepareVirtualDisplay()
{
    // The connection stays open for the life of the process: an X server that loses its last client resets
    // and forgets every atom.
    static Display* const display = XOpenDisplay(nullptr);
    if (display != nullptr)
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_STATE", "WM_CHANGE_STATE" })
            XInternAtom(display, name, False);
}
} // namespace vorlen::test
