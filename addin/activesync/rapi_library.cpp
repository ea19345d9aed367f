/*
 * Holds the module's single rapi.dll state and a holder count that loads the library for the first
 * holder and frees it for the last. RapiAcquire loads the module and resolves each entry point by
 * name, and RapiInit then opens the connection and sets `inited`. IsRapiInitialised reports that
 * flag, and RapiUninit and FindDeviceWindow refuse to run without it. On the last holder,
 * RapiRelease uninitialises a connection that is still up, frees the module and resets the whole
 * record. The mutex guards only acquire and release; the other functions read and write `library`
 * without it.
 */
#include "activesync/rapi_library.h"

#include "activesync/activesync_state.h"

#include <mutex>

namespace {
// Reset to a default-constructed record on the first acquire and the last release, so no function
// pointer outlives the module it came from.
RapiLibrary library;
std::mutex holdersLock;
// Counts RapiAcquire calls not yet matched by RapiRelease; it is read and changed only under
// holdersLock.
long holders = 0;

// How long CeRapiInit waits for the connection.
const DWORD kInitWaitMs = 5000;
// A device that keeps answering with further windows ends the search here.
const int kMaxWindows = 4096;
const int kClassNameChars = 256;

template <typename Fn>
void Resolve(HMODULE module, const char* name, Fn& slot) {
  // GetProcAddress returns a generic procedure pointer, so it is cast through void* to the slot's
  // own type. A name the library does not export leaves the slot null, and RapiCall then answers
  // with its failure value.
  slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

void ResolveAll(HMODULE m, RapiLibrary& r) {
  Resolve(m, "CeRapiUninit", r.CeRapiUninit);
  Resolve(m, "CeRapiInitEx", r.CeRapiInitEx);
  Resolve(m, "CeDeleteFile", r.CeDeleteFile);
  Resolve(m, "CeMoveFile", r.CeMoveFile);
  Resolve(m, "CeCreateProcess", r.CeCreateProcess);
  Resolve(m, "CeCloseHandle", r.CeCloseHandle);
  Resolve(m, "CeGetLastError", r.CeGetLastError);
  Resolve(m, "CeGetFileAttributes", r.CeGetFileAttributes);
  Resolve(m, "CeFindFirstFile", r.CeFindFirstFile);
  Resolve(m, "CeFindClose", r.CeFindClose);
  Resolve(m, "CeCreateFile", r.CeCreateFile);
  Resolve(m, "CeReadFile", r.CeReadFile);
  Resolve(m, "CeWriteFile", r.CeWriteFile);
  Resolve(m, "CeGetVersionEx", r.CeGetVersionEx);
  Resolve(m, "CeRegOpenKeyEx", r.CeRegOpenKeyEx);
  Resolve(m, "CeRegQueryValueEx", r.CeRegQueryValueEx);
  Resolve(m, "CeRegCloseKey", r.CeRegCloseKey);
  Resolve(m, "CeRegCreateKeyEx", r.CeRegCreateKeyEx);
  Resolve(m, "CeRegSetValueEx", r.CeRegSetValueEx);
  Resolve(m, "CeGetWindow", r.CeGetWindow);
  Resolve(m, "CeGetClassName", r.CeGetClassName);
}

// The class name of a device window, cut to its buffer even when the device leaves it
// unterminated.
std::wstring ClassOf(HWND window) {
  wchar_t name[kClassNameChars + 1] = {};
  // At most kClassNameChars characters are asked for, and the extra zeroed slot holds the
  // terminator. A device that reports 300 characters gets n clamped to 256 and is cut there.
  int n = RapiCall(library.CeGetClassName, 0, window, name, kClassNameChars);
  if (n <= 0) return std::wstring();
  if (n > kClassNameChars) n = kClassNameChars;
  name[n] = 0;
  return std::wstring(name);
}

bool SameClass(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}
}  // namespace

RapiLibrary& Rapi() { return library; }
bool RapiLoaded() { return library.module != nullptr; }
bool IsRapiInitialised() { return library.inited != FALSE; }

DWORD RapiLastError() {
  if (library.lastCallMissing || !library.CeGetLastError) return ERROR_PROC_NOT_FOUND;
  return library.CeGetLastError();
}

void RapiAcquire() {
  std::lock_guard<std::mutex> hold(holdersLock);
  // Only the step from 0 to 1 loads the library: a second acquire sees 1, leaves 2 and returns.
  if (holders++ > 0) return;
  library = RapiLibrary();
  library.module = LoadLibraryW(L"rapi.dll");
  if (library.module) ResolveAll(library.module, library);
}

void RapiRelease() {
  std::lock_guard<std::mutex> hold(holdersLock);
  // A release with no holders is ignored, so the count never goes below zero; only the drop to
  // zero frees the library.
  if (holders == 0 || --holders > 0) return;
  if (!library.module) return;
  // The connection is closed before FreeLibrary because RapiUninit calls into the module being
  // freed.
  if (library.inited) RapiUninit();
  FreeLibrary(library.module);
  library = RapiLibrary();
}

HRESULT RapiInit() {
  if (!library.module) return E_NOINTERFACE;
  if (library.inited) return S_OK;
  if (!library.CeRapiInitEx) return E_FAIL;
  RapiInitRecord init = {};
  init.cbSize = sizeof(init);
  HRESULT hr = library.CeRapiInitEx(&init);
  // Four conditions must all hold: the call succeeded, an event was handed back, the event was
  // signalled within 5000 ms, and the library's own result succeeded.
  bool up = SUCCEEDED(hr) && init.heRapiInit && WaitForSingleObject(init.heRapiInit, kInitWaitMs) == WAIT_OBJECT_0 &&
            SUCCEEDED(init.hrRapiInit);
  if (!up) {
    // The library keeps a request that timed out or failed until it is uninitialised; without
    // this no later CeRapiInit could succeed.
    if (SUCCEEDED(hr)) RapiCall(library.CeRapiUninit, E_FAIL);
    return E_FAIL;
  }
  library.inited = TRUE;
  return S_OK;
}

HRESULT RapiUninit() {
  if (!library.module) return E_NOINTERFACE;
  if (!library.inited) return E_ACCESSDENIED;
  HRESULT hr = RapiCall(library.CeRapiUninit, E_FAIL);
  // If the library refuses, `inited` stays TRUE and a later uninit may try again.
  if (SUCCEEDED(hr)) library.inited = FALSE;
  return hr;
}

HRESULT FindDeviceWindow(const std::wstring& className) {
  if (!library.module) return E_NOINTERFACE;
  if (!library.inited) return E_ACCESSDENIED;
  if (!library.CeGetWindow || !library.CeGetClassName) return E_FAIL;
  HWND window = library.CeGetWindow(nullptr, GW_CHILD);
  // The walk starts at the first child of the device's desktop and follows siblings, stopping
  // after kMaxWindows steps.
  for (int i = 0; window && i < kMaxWindows; ++i) {
    if (SameClass(ClassOf(window), className)) return S_OK;
    window = library.CeGetWindow(window, GW_HWNDNEXT);
  }
  // Callers must tell found from not found by comparing with S_OK, because this positive value
  // also passes SUCCEEDED.
  return ERROR_NOT_FOUND;
}
