/*
 * Manages CAddIn's lifetime with the host: reference counting, the Init/Done pair, three heap
 * companions, and a process-wide list of initialised objects that decides currentAddIn. Init first
 * undoes whatever an earlier Init took. It then creates the companions, takes the host's optional
 * interfaces from the connection, hands the event sink to the companions, reads the Enabled flag
 * and makes this object current. Done stops the timers, writes Enabled back and releases the host
 * interfaces, but leaves the companions alive. The destructor undoes everything in case Done never
 * came. initialisedLock guards the list and every write of currentAddIn.
 */
#include "com/addin.h"
#include "com/guard.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "map9/map9_link.h"
#include "com/module.h"
#include "schedule/schedule_list.h"
#include "server/server_link.h"
#include "zip/pending_list.h"

// Written only inside ForgetInitialised and MakeCurrent, under initialisedLock.
CAddIn* currentAddIn = nullptr;

namespace {
// The objects that completed Init and are still alive, oldest first: when the current one
// goes, the one initialised before it becomes current again.
std::mutex initialisedLock;
// Holds each object at most once, ordered by its latest successful Init.
std::vector<CAddIn*> initialised;

void ForgetInitialised(CAddIn* addIn) {
  std::lock_guard<std::mutex> hold(initialisedLock);
  initialised.erase(std::remove(initialised.begin(), initialised.end(), addIn), initialised.end());
  // If A and then B are initialised and B is destroyed, A becomes current again; when the list is
  // empty, current becomes null.
  currentAddIn = initialised.empty() ? nullptr : initialised.back();
}

void MakeCurrent(CAddIn* addIn) {
  std::lock_guard<std::mutex> hold(initialisedLock);
  // Removing the object before pushing it keeps a single entry, so a repeated Init moves the
  // object to the back instead of adding it twice.
  initialised.erase(std::remove(initialised.begin(), initialised.end(), addIn), initialised.end());
  initialised.push_back(addIn);
  currentAddIn = addIn;
}

const wchar_t kProfileName[] = L"Sample AddIn Profile Name";
const wchar_t kEnabledRead[] = L"Enabled:0";  // name, then the default the host applies
const wchar_t kEnabledWrite[] = L"Enabled";
// 131072 bytes, the block size that RunCopy allocates for each read and write of a device copy.
const DWORD kFileBufferSize = 0x20000;
const LONG kInfoVersion = 2000;

template <class T> void ReleaseAndNull(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}
}  // namespace

// The reference count starts at 1 from its field initialiser, so the creator owns the first
// reference.
CAddIn::CAddIn() { ModuleObjectCreated(); }

CAddIn::~CAddIn() {
  // A host that never called Done still gets its interfaces back and no timer outlives us.
  KillAddInTimer();
  if (pageWindow) DestroyWindow(pageWindow);
  ReleasePageObjects();
  ReleaseAndNull(pageSite);
  ReleaseHostInterfaces();
  DestroyCompanions();
  PendingClear(*this);
  // Erasing an object that was never initialised changes nothing, but the current object is still
  // recomputed from the list.
  ForgetInitialised(this);
  ModuleObjectDestroyed();
}

STDMETHODIMP CAddIn::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // IUnknown maps to the IInitDone base, so every request for IUnknown yields the same pointer.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IInitDone))
    *object = static_cast<IInitDone*>(this);
  else if (IsEqualIID(iid, IID_ILanguageExtender))
    *object = static_cast<ILanguageExtender*>(this);
  else if (IsEqualIID(iid, IID_IPropertyLink))
    *object = static_cast<IPropertyLink*>(this);
  else if (IsEqualIID(iid, IID_IPropertyPage))
    *object = static_cast<IPropertyPage*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CAddIn::AddRef() { return ++refCount; }

STDMETHODIMP_(ULONG) CAddIn::Release() {
  // The decremented value is kept in a local because the object may be deleted before the return.
  ULONG left = --refCount;
  if (left == 0) delete this;
  return left;
}

bool CAddIn::CreateCompanions() {
  serverLink = new (std::nothrow) ServerLink();
  map9Link = new (std::nothrow) Map9Link();
  schedules = new (std::nothrow) ScheduleList();
  // If any allocation or schedules->Reset fails, all three are destroyed; deleting a null pointer
  // does nothing. zipFiles is set up only on success.
  if (!serverLink || !map9Link || !schedules || !schedules->Reset()) {
    DestroyCompanions();
    return false;
  }
  zipFiles.Initialize(8, 8, 12);
  zipFiles.Reset();
  return true;
}

void CAddIn::DestroyCompanions() {
  delete serverLink;
  delete map9Link;
  delete schedules;
  serverLink = nullptr;
  map9Link = nullptr;
  schedules = nullptr;
}

void CAddIn::HandEventSinkToCompanions() {
  // The raw pointer is copied without AddRef, so the companions only borrow the sink. That is why
  // releasing the host interfaces hands them the nulled pointer again.
  if (serverLink) serverLink->asyncEvent = asyncEvent;
  if (map9Link) map9Link->SetEventSink(asyncEvent);
  if (schedules) schedules->asyncEvent = asyncEvent;
}

void CAddIn::ReleaseHostInterfaces() {
  ReleaseAndNull(statusLine);
  ReleaseAndNull(profile);
  ReleaseAndNull(asyncEvent);
  ReleaseAndNull(errorLog);
  // The companions must not keep using a released sink.
  HandEventSinkToCompanions();
}

STDMETHODIMP CAddIn::Init(IDispatch* connection) {
  return Guarded(HRESULT(E_FAIL), [&]() -> HRESULT {
    // A second Init without Done must not leak what the first one took.
    KillAddInTimer();
    ReleaseHostInterfaces();
    DestroyCompanions();
    if (!CreateCompanions()) return E_FAIL;

    if (connection) {
      // Failed queries are not checked; COM sets the out pointer to null on failure, so a missing
      // interface leaves its field null.
      connection->QueryInterface(IID_IErrorLog, reinterpret_cast<void**>(&errorLog));
      connection->QueryInterface(IID_IAsyncEvent, reinterpret_cast<void**>(&asyncEvent));
      HandEventSinkToCompanions();
      connection->QueryInterface(IID_IStatusLine, reinterpret_cast<void**>(&statusLine));
      connection->QueryInterface(IID_IPropertyProfile, reinterpret_cast<void**>(&profile));
    }

    if (profile) {
      BSTR name = SysAllocString(kProfileName);
      profile->RegisterProfileAs(name);
      SysFreeString(name);
      VARIANT value;
      VariantInit(&value);
      V_VT(&value) = VT_I4;
      V_I4(&value) = 0;
      // A failed read ends Init with E_FAIL, and the object is not made current.
      if (FAILED(profile->Read(kEnabledRead, &value, nullptr))) return E_FAIL;
      // A value of another type is converted in place to VT_I4; if it cannot be converted, it
      // falls back to 0, which means disabled.
      if (V_VT(&value) != VT_I4 && FAILED(VariantChangeType(&value, &value, 0, VT_I4))) {
        VariantClear(&value);
        V_VT(&value) = VT_I4;
        V_I4(&value) = 0;
      }
      // Without a profile, `enabled` keeps its previous value, which is FALSE on the first Init.
      enabled = V_I4(&value) ? TRUE : FALSE;
    }

    fileBufferSize = kFileBufferSize;
    copyWindowVisible = TRUE;
    MakeCurrent(this);
    return S_OK;
  });
}

STDMETHODIMP CAddIn::Done() {
  // The companions stay alive here; the next Init or the destructor destroys them.
  KillAddInTimer();
  if (profile) {
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_I4;
    V_I4(&value) = enabled ? 1 : 0;
    profile->Write(kEnabledWrite, &value);
  }
  ReleaseHostInterfaces();
  return S_OK;
}

STDMETHODIMP CAddIn::GetInfo(SAFEARRAY** info) {
  // The host must pass an existing array, and the version goes into the element at its lower
  // bound.
  if (!info || !*info) return E_POINTER;
  LONG index = 0;
  // The host's array starts at its lower bound (0 from 1C).
  if (FAILED(SafeArrayGetLBound(*info, 1, &index))) return E_INVALIDARG;
  VARIANT version;
  VariantInit(&version);
  V_VT(&version) = VT_I4;
  V_I4(&version) = kInfoVersion;
  HRESULT hr = SafeArrayPutElement(*info, &index, &version);
  return FAILED(hr) ? hr : S_OK;
}

void CAddIn::RaiseEvent(const wchar_t* source, const wchar_t* message, const wchar_t* data) {
  if (!asyncEvent) return;
  BSTR s = SysAllocString(source), m = SysAllocString(message), d = SysAllocString(data);
  asyncEvent->ExternalEvent(s, m, d);
  SysFreeString(s);
  SysFreeString(m);
  SysFreeString(d);
}

STDMETHODIMP CAddIn::get_Enabled(BOOL* value) {
  if (!value) return E_POINTER;
  *value = enabled;
  return S_OK;
}

STDMETHODIMP CAddIn::put_Enabled(BOOL value) {
  enabled = value ? TRUE : FALSE;
  // The event is raised on every set, even when the value does not change, and carries "1" or "0".
  RaiseEvent(L"Компонента", L"Включение", enabled ? L"1" : L"0");
  return S_OK;
}
