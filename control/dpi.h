// Pixel sizes for the DPI of a window's monitor: the layout's numbers are written for 96 DPI
// (100 %) and scaled from there.
#pragma once
#include <windows.h>

// The DPI the window is shown at: its monitor's on Windows 10 1607 and later, else the system's.
int WindowDpi(HWND window);

// `pixels` at 96 DPI, for `window`.
int Scaled(HWND window, int pixels);
