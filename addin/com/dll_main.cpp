// The DLL's entry point and its four exports.
#include <windows.h>
#include <objbase.h>

#include "com/class_factory.h"
#include "com/guard.h"
#include "com/module.h"
#include "com/registration.h"
#include "velora_addin.h"

namespace {
// The single factory lives as long as the DLL; its AddRef and Release only move the module lock
// count and never free it.
CAddInFactory factory;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    ModuleStart();
  } else if (reason == DLL_PROCESS_DETACH && !reserved) {
    ModuleStop();  // at process exit (reserved set) nothing at all
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Only CLSID_AddIn is served; the factory itself answers IUnknown and IClassFactory.
  if (!IsEqualCLSID(clsid, CLSID_AddIn)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(iid, object);
}

STDAPI DllCanUnloadNow() { return ModuleCanUnload() ? S_OK : S_FALSE; }

// Guarded turns any exception from registration into E_OUTOFMEMORY instead of letting it leave the
// DLL.
STDAPI DllRegisterServer() { return Guarded(HRESULT(E_OUTOFMEMORY), RegisterAddIn); }

STDAPI DllUnregisterServer() { return Guarded(HRESULT(E_OUTOFMEMORY), UnregisterAddIn); }
