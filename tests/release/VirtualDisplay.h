#pragma once

namespace vorlen::test
{
// A bare virtual X server has no window manager, so the atoms one creates (WM_PROTOCOLS with its protocols,
// WM_STATE) do not exist, and JUCE's window code then sends requests that the server rejects. This creates them as
// a window manager would; atoms live as long as the server. Call it before the first window opens.
void prepareVirtualDisplay();
} // namespace vorlen::test
