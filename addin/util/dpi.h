// The DPI a window of the component is shown at. In 1C:Enterprise 7 (a program unaware of
// DPI) that is 96 and Windows scales the windows; in a DPI-aware host it is the monitor's.
#pragma once
#include <windows.h>

// The window's monitor's DPI on Windows 10 1607 and later, else the system's.
int WindowDpi(HWND window);

// `pixels` at 96 DPI, for `window`.
int ScaledForWindow(HWND window, int pixels);
