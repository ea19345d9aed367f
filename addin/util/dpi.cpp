/*
 * Finds the DPI a window is drawn at and scales 96-DPI sizes by it. PerMonitorDpiScope switches
 * the calling thread to per-monitor DPI awareness and restores its earlier context when it ends.
 * Both user32 entry points are looked up once and cached in function-local statics.
 */
#include "util/dpi.h"

int WindowDpi(HWND window) {
  // GetDpiForWindow is looked up, not imported: the component also runs on Windows 7.
  typedef UINT(WINAPI * GetDpiForWindowFn)(HWND);
  static GetDpiForWindowFn forWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (forWindow && window) {
    // A zero from GetDpiForWindow counts as failure and falls through to the screen's vertical
    // DPI.
    if (UINT dpi = forWindow(window)) return int(dpi);
  }
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// MulDiv rounds, so 10 pixels at 144 DPI give 15.
int ScaledForWindow(HWND window, int pixels) { return MulDiv(pixels, WindowDpi(window), 96); }

namespace {
typedef void*(WINAPI* SetThreadContextFn)(void*);

SetThreadContextFn SetThreadContext() {
  static SetThreadContextFn set = reinterpret_cast<SetThreadContextFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
  return set;
}

void* const kPerMonitorV2 = reinterpret_cast<void*>(-4);
void* const kPerMonitor = reinterpret_cast<void*>(-3);  // for 1607, which has no v2
}  // namespace

PerMonitorDpiScope::PerMonitorDpiScope() {
  if (SetThreadContextFn set = SetThreadContext()) {
    previous = set(kPerMonitorV2);
    // When the v2 context is refused, the call returns null and plain per-monitor awareness is
    // tried. If both are refused, previous stays null and the destructor restores nothing.
    if (!previous) previous = set(kPerMonitor);
  }
}

PerMonitorDpiScope::~PerMonitorDpiScope() {
  // previous is non-null only when the lookup succeeded, so the cached pointer is valid here.
  if (previous) SetThreadContext()(previous);
}
