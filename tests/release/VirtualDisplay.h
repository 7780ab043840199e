#pragma once

namespace vorlen::test
{
// A bare virtual X server has no window manager, so the atoms one creates (WM_PROTOCOLS with its protocols,
// WM_STATE) do not exist, and JUCE's window code then sends requests that the server rejects. This creates them as
// a window manager would; atoms live as long as the server. Call it before the first window opens.
void prepareVirtualDisplay();

// The X server's keyboard focus goes to no window, as when the user clicks into another program.
void focusNoWindow();

// The X server's keyboard focus goes to the window, as a window manager gives it when the user clicks the window.
void focusWindow(unsigned long window);

// A window manager ignores the focus requests that a program stamps earlier than the user's last focus change. While
// refused, the window's user time, with which JUCE stamps its own requests, is the server's first millisecond, so
// that the window takes the focus only when focusWindow gives it; otherwise the window has no user time.
void refuseOwnFocusRequests(unsigned long window, bool refused);

// Changes a property of the window from a connection of its own. A program reads its events only when more data
// arrives for it, and the events that came in with the replies to its own requests (the focus change that its own
// focus grab made) wait in its queue until then; this delivers them now, as the next mouse movement would.
void nudgeWindow(unsigned long window);
} // namespace vorlen::test
