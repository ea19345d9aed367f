#include "map9/map9_link.h"

#include <psapi.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "map9/map9_request.h"
#include "velora_addin.h"

namespace {
const wchar_t kCommandEvent[] = L"Map9CommandEvent";
const wchar_t kReturnEvent[] = L"Map9ReturnEvent";
const wchar_t kFileMapping[] = L"Map9FileMapping";
const wchar_t kInstanceMutex[] = L"Map9InteropInstanceMutex";
const DWORD kMutexWaitMs = 1000;
// How long the object's release waits for a listener blocked elsewhere than the command
// wait; one that takes longer ends later on its own, with the state and the DLL it holds.
const DWORD kListenerEndMs = 5000;

BSTR Bstr(const wchar_t* text) { return SysAllocString(text); }

// The committed, readable bytes from `base` on (a mapping of another program may be only
// reserved: reading it would fault).
size_t ReadableBytes(const void* base) {
  MEMORY_BASIC_INFORMATION info = {};
  if (!VirtualQuery(base, &info, sizeof(info)) || info.State != MEM_COMMIT) return 0;
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                         PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if (!(info.Protect & readable) || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return 0;
  return info.RegionSize - size_t(static_cast<const char*>(base) - static_cast<const char*>(info.BaseAddress));
}

// True when the view shows a file (the system names the file behind it); memory the map
// program took from the paging file has no name.
bool IsFileBacked(void* view) {
  wchar_t name[MAX_PATH];
  return GetMappedFileNameW(GetCurrentProcess(), view, name, MAX_PATH) != 0;
}
}  // namespace

// What the object and its listeners share.
struct Map9Link::State {
  State() {
    commandEvent = CreateEventW(nullptr, FALSE, FALSE, kCommandEvent);
    returnEvent = CreateEventW(nullptr, FALSE, FALSE, kReturnEvent);
  }
  ~State() {
    CloseRequest();
    if (commandEvent) CloseHandle(commandEvent);
    if (returnEvent) CloseHandle(returnEvent);
  }

  void Listen();
  // One request; false when the listener is to stop.
  bool RequestStep();
  void Take(HANDLE opened, void* base);
  // Answers the open request (when there is one) and signals the program.
  void Answer(long result);
  void CloseRequest() {
    std::lock_guard<std::mutex> hold(lock);
    CloseRequestLocked();
  }
  void CloseRequestLocked() {
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
    view = nullptr;
    mapping = nullptr;
  }
  // False when the host did not take the event (no sink, or its buffer is full).
  bool Raise(const wchar_t* name, const wchar_t* data);

  std::atomic<bool> enabled{false};
  HANDLE commandEvent = nullptr;
  HANDLE returnEvent = nullptr;
  std::mutex lock;  // the sink and the open request
  IAsyncEvent* asyncEvent = nullptr;
  HANDLE mapping = nullptr;
  void* view = nullptr;
};

namespace {
// What a listener thread holds: the shared state and the DLL.
struct ListenerHold {
  std::shared_ptr<Map9Link::State> state;
  HMODULE module;
};

DWORD WINAPI ListenerMain(void* parameter) {
  ListenerHold* hold = static_cast<ListenerHold*>(parameter);
  HMODULE module = hold->module;
  hold->state->Listen();
  delete hold;
  FreeLibraryAndExitThread(module, 0);
  return 0;
}
}  // namespace

Map9Link::Map9Link() : state(std::make_shared<State>()) {}

Map9Link::~Map9Link() {
  // Wake our listeners and give them a while; one still busy keeps what it uses.
  state->enabled = false;
  PruneListeners();
  for (HANDLE thread : listeners) {
    if (state->commandEvent) SetEvent(state->commandEvent);
    WaitForSingleObject(thread, kListenerEndMs);
    CloseHandle(thread);
  }
  listeners.clear();
  SetEventSink(nullptr);
}

void Map9Link::SetEventSink(IAsyncEvent* sink) {
  std::lock_guard<std::mutex> hold(state->lock);
  state->asyncEvent = sink;
}

IAsyncEvent* Map9Link::EventSink() {
  std::lock_guard<std::mutex> hold(state->lock);
  return state->asyncEvent;
}

void Map9Link::Enable() {
  state->enabled = true;
  if (state->commandEvent) ResetEvent(state->commandEvent);
  if (state->returnEvent) ResetEvent(state->returnEvent);
  PruneListeners();
  ListenerHold* hold = new (std::nothrow) ListenerHold{state, nullptr};
  if (!hold) return;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ListenerMain),
                          &hold->module)) {
    delete hold;
    return;
  }
  HANDLE thread = CreateThread(nullptr, 0, ListenerMain, hold, 0, nullptr);
  if (!thread) {
    FreeLibrary(hold->module);
    delete hold;
    return;
  }
  listeners.push_back(thread);
}

void Map9Link::Disable() {
  EndOperation(1);  // a program waiting for an answer is released
  state->enabled = false;
  if (state->commandEvent) SetEvent(state->commandEvent);
}

void Map9Link::EndOperation(long result) { state->Answer(result); }

size_t Map9Link::RunningListeners() {
  PruneListeners();
  return listeners.size();
}

void Map9Link::PruneListeners() {
  for (size_t i = 0; i < listeners.size();) {
    if (WaitForSingleObject(listeners[i], 0) == WAIT_OBJECT_0) {
      CloseHandle(listeners[i]);
      listeners.erase(listeners.begin() + long(i));
    } else {
      ++i;
    }
  }
}

void Map9Link::State::Answer(long result) {
  {
    std::lock_guard<std::mutex> hold(lock);
    if (view) WriteMap9Result(view, int32_t(result));
    CloseRequestLocked();
  }
  if (returnEvent) SetEvent(returnEvent);
}

void Map9Link::State::Listen() {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kInstanceMutex);
  if (!mutex) return;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    DWORD wait = WaitForSingleObject(mutex, kMutexWaitMs);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
      CloseHandle(mutex);  // another listener serves the session
      return;
    }
  }
  for (;;) {
    // A request that fails in a way nobody foresaw (out of memory) is refused; the
    // listener, and 1C with it, go on.
    bool more = true;
    try {
      more = RequestStep();
    } catch (...) {
      Answer(kMap9NotTaken);
    }
    if (!more) break;
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

bool Map9Link::State::RequestStep() {
  if (!commandEvent || WaitForSingleObject(commandEvent, INFINITE) != WAIT_OBJECT_0) {
    if (returnEvent) SetEvent(returnEvent);
    return false;
  }
  if (!enabled) return false;

  HANDLE opened = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, kFileMapping);
  if (!opened) opened = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, kFileMapping);
  if (!opened) {
    SetEvent(returnEvent);
    return true;
  }
  // Only the bytes a request can use: a huge section must not pin 1C's address space until
  // 1C answers. A section smaller than that cannot be mapped at that size: then all of it.
  void* base = MapViewOfFile(opened, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kMap9MaxRequestBytes);
  if (!base) base = MapViewOfFile(opened, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  // A section backed by a file is refused unread: a read that fails there (a network file,
  // a disk error) raises an in-page error, which no C++ handler catches.
  if (base && IsFileBacked(base)) {
    UnmapViewOfFile(base);
    base = nullptr;
  }
  if (!base) {
    CloseHandle(opened);
    SetEvent(returnEvent);
    return true;
  }
  Take(opened, base);
  return true;
}

void Map9Link::State::Take(HANDLE opened, void* base) {
  {
    // A request that came before the last was answered replaces it.
    std::lock_guard<std::mutex> hold(lock);
    CloseRequestLocked();
    mapping = opened;
    view = base;
  }
  // The strings are read only from committed pages of the view, each within its bound.
  size_t size = ReadableBytes(base);
  std::u16string name, data;
  if (!ParseMap9Request(base, size, name, data)) {
    // No request there: answered at once, with the failure result where it can be written.
    if (size < 4) CloseRequest();
    Answer(kMap9NotTaken);
    return;
  }
  if (!Raise(reinterpret_cast<const wchar_t*>(name.c_str()), reinterpret_cast<const wchar_t*>(data.c_str())))
    Answer(kMap9NotTaken);  // 1C will never answer an event it did not take
}

bool Map9Link::State::Raise(const wchar_t* name, const wchar_t* data) {
  IAsyncEvent* sink = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock);
    sink = asyncEvent;
    if (sink) sink->AddRef();
  }
  if (!sink) return false;
  BSTR source = Bstr(L"Map9"), message = Bstr(name), text = Bstr(data);
  HRESULT hr = source && message && text ? sink->ExternalEvent(source, message, text) : E_OUTOFMEMORY;
  SysFreeString(source);
  SysFreeString(message);
  SysFreeString(text);
  sink->Release();
  return hr == S_OK;
}
