// The DPI a window of the component is shown at. In 1C:Enterprise 7 (a program unaware of
// DPI) that is 96 and Windows scales the windows; in a DPI-aware host it is the monitor's.
#pragma once
#include <windows.h>

// The window's monitor's DPI on Windows 10 1607 and later, else the system's.
int WindowDpi(HWND window);

// `pixels` at 96 DPI, for `window`.
int ScaledForWindow(HWND window, int pixels);

// While it lives, the windows this thread creates are per-monitor DPI aware (Windows 10 1607
// and later) even in a host that is not, such as 1C:Enterprise 7: the component's own top-level
// windows are drawn sharp at any scaling instead of being stretched by the system. Elsewhere
// it does nothing.
class PerMonitorDpiScope {
 public:
  PerMonitorDpiScope();
  ~PerMonitorDpiScope();
  PerMonitorDpiScope(const PerMonitorDpiScope&) = delete;
  PerMonitorDpiScope& operator=(const PerMonitorDpiScope&) = delete;

 private:
  void* previous = nullptr;
};
