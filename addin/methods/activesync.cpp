// The handheld over ActiveSync: copies, files, programs, the device registry, its version
// and windows, and the PC-side guest-only switch. Device calls go through rapi.dll (see
// activesync/rapi_library.h); without it every device method answers 8.
#include "methods.h"

#include <cwchar>

#include "activesync/device_copy.h"
#include "activesync/rapi_library.h"
#include "activesync/activesync_state.h"
#include "com/addin.h"

namespace {
const wchar_t kGuestOnlyKey[] = L"Software\\Microsoft\\Windows CE Services";
// The connection software that reads GuestOnly on 64-bit Windows is a 64-bit program, so the
// value goes to the 64-bit view from the 32-bit component too (32-bit Windows ignores this).
const REGSAM kGuestOnlyView = KEY_WOW64_64KEY;
// The device registry value is read into a buffer of this many bytes.
const DWORD kRegValueBytes = 1024;

// 8 without the library, 3 without the connection, else 0.
long DeviceReady() {
  // The library is checked first, so with neither the library nor a connection the answer is 8,
  // not 3.
  if (!RapiLoaded()) return kCeNoLibrary;
  if (!IsRapiInitialised()) return kCeNotInited;
  return kCeOk;
}

// A root key named case-insensitively; null for another name.
HKEY RootKey(const std::wstring& name) {
  static const struct {
    const wchar_t* name;
    HKEY key;
  } roots[] = {{L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
               {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
               {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}};
  // The comparison ignores case, so "hkey_local_machine" matches. Only these three roots are
  // known; a name such as HKEY_USERS gives null.
  for (const auto& root : roots)
    if (CompareStringOrdinal(name.c_str(), int(name.size()), root.name, -1, TRUE) == CSTR_EQUAL) return root.key;
  return nullptr;
}

void SetResultEmptyString(VARIANT* result) { SetResultString(result, std::wstring()); }

// A REG_SZ value as read: at most `bytes` bytes, up to its first terminator if it has one.
std::wstring RegText(const BYTE* data, DWORD bytes) {
  const wchar_t* text = reinterpret_cast<const wchar_t*>(data);
  // The length is bounded by the byte count. 1024 bytes give at most 512 characters, and an odd
  // trailing byte is dropped.
  return std::wstring(text, wcsnlen(text, bytes / sizeof(wchar_t)));
}

VARIANT LongVariant(long value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_I4;
  V_I4(&v) = value;
  return v;
}
}  // namespace

void CallCePutFile(CAddIn& addIn, CallParams& params, VARIANT* result) {
  std::wstring source, destination;
  // Both parameters must be strings, or the answer is kCeWrongType. Otherwise the answer is
  // whatever PutFileToDevice returns.
  if (!params.GetString(0, source) || !params.GetString(1, destination))
    return SetResultLong(result, kCeWrongType);
  SetResultLong(result, PutFileToDevice(addIn, source, destination));
}

void CallCeGetFile(CAddIn& addIn, CallParams& params, VARIANT* result) {
  std::wstring source, destination;
  // Readiness is checked before the parameters. Without the library the answer is 8 even when the
  // parameters are wrong.
  if (long code = DeviceReady()) return SetResultLong(result, code);
  if (!params.GetString(0, source) || !params.GetString(1, destination))
    return SetResultLong(result, kCeWrongType);
  SetResultLong(result, GetFileFromDevice(addIn, source, destination));
}

void CallCeDeleteFile(CAddIn&, CallParams& params, VARIANT* result) {
  std::wstring path;
  if (long code = DeviceReady()) return SetResultLong(result, code);
  if (!params.GetString(0, path)) return SetResultLong(result, kCeWrongType);
  // A nonzero return from the device call gives kCeOk; anything else gives kCeGeneral.
  SetResultLong(result, RapiCall(Rapi().CeDeleteFile, FALSE, path.c_str()) ? kCeOk : kCeGeneral);
}

void CallCeFileExists(CAddIn&, CallParams& params, VARIANT* result) {
  std::wstring path;
  if (long code = DeviceReady()) return SetResultLong(result, code);
  if (!params.GetString(0, path)) return SetResultLong(result, kCeWrongType);
  RapiLibrary& rapi = Rapi();
  // There are two steps. Attributes that cannot be read give kCeGeneral. A path that has
  // attributes but cannot be opened for reading gives kCeCannotOpen. Only a file that was opened
  // and closed again counts as existing.
  if (RapiCall(rapi.CeGetFileAttributes, DWORD(INVALID_FILE_ATTRIBUTES), path.c_str()) == INVALID_FILE_ATTRIBUTES)
    return SetResultLong(result, kCeGeneral);
  HANDLE file = RapiCall(rapi.CeCreateFile, INVALID_HANDLE_VALUE, path.c_str(), DWORD(GENERIC_READ), DWORD(0),
                         LPSECURITY_ATTRIBUTES(nullptr), DWORD(OPEN_EXISTING), DWORD(0), HANDLE(nullptr));
  if (file == INVALID_HANDLE_VALUE) return SetResultLong(result, kCeCannotOpen);
  RapiCall(rapi.CeCloseHandle, FALSE, file);
  SetResultLong(result, kCeOk);
}

void CallCeGuestOnly(CAddIn&, CallParams& params, VARIANT* result) {
  long mode = 0;
  long answer = kCeGeneral;
  // Mode 0 or 1 writes the value and mode -1 reads it. Any other mode, or a parameter that is not
  // a number, answers kCeGeneral.
  if (params.GetLong(0, mode) && (mode == 0 || mode == 1)) {
    HKEY key = nullptr;
    // The key is created when it is missing, so the first write works on a machine that has never
    // had the value.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kGuestOnlyKey, 0, nullptr, 0, KEY_ALL_ACCESS | kGuestOnlyView, nullptr,
                        &key, nullptr) == ERROR_SUCCESS) {
      DWORD value = DWORD(mode);
      if (RegSetValueExW(key, L"GuestOnly", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
          ERROR_SUCCESS)
        answer = kCeOk;
      RegCloseKey(key);
    }
  } else if (params.GetLong(0, mode) && mode == -1) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kGuestOnlyKey, 0, KEY_QUERY_VALUE | kGuestOnlyView, &key) == ERROR_SUCCESS) {
      DWORD value = 0, type = 0, size = sizeof(value);
      // The value read is the answer only when it is a REG_DWORD of exactly 4 bytes. For example,
      // a stored 1 answers 1, while a string value answers kCeGeneral.
      if (RegQueryValueExW(key, L"GuestOnly", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
              ERROR_SUCCESS &&
          type == REG_DWORD && size == sizeof(value))
        answer = long(value);
      RegCloseKey(key);
    }
  }
  SetResultLong(result, answer);
}

void CallCeSetFileBuffSize(CAddIn& addIn, CallParams& params, VARIANT* result) {
  // The answer is the size before this call, and the new size applies only when it is a number of
  // at least 4096. With 65536 set, a call with 1000 answers 65536 and changes nothing.
  SetResultLong(result, long(addIn.fileBufferSize));
  long size = 0;
  if (params.GetLong(0, size) && size >= 4096) addIn.fileBufferSize = DWORD(size);
}

void CallCeExecute(CAddIn& addIn, CallParams& params, VARIANT* result) {
  std::wstring program, arguments;
  if (long code = DeviceReady()) return SetResultLong(result, code);
  if (!params.GetString(0, program)) return SetResultLong(result, kCeWrongType);
  // A command line that is no string (or none) starts the program without arguments.
  bool hasArguments = params.GetString(1, arguments);
  PROCESS_INFORMATION process = {};
  RapiLibrary& rapi = Rapi();
  if (RapiCall(rapi.CeCreateProcess, FALSE, program.c_str(), hasArguments ? arguments.c_str() : nullptr,
               LPSECURITY_ATTRIBUTES(nullptr), LPSECURITY_ATTRIBUTES(nullptr), FALSE, DWORD(0), LPVOID(nullptr),
               LPWSTR(nullptr), LPSTARTUPINFOW(nullptr), &process)) {
    // The new process is not waited on, so both handles are closed at once.
    RapiCall(rapi.CeCloseHandle, FALSE, process.hProcess);
    RapiCall(rapi.CeCloseHandle, FALSE, process.hThread);
    return SetResultLong(result, kCeOk);
  }
  wchar_t text[96];
  // The text fits in 96 characters. The fixed part is 56 characters, the longest 32-bit number
  // adds 11, and the newline and the zero bring it to 69.
  swprintf(text, 96, L"Failed run application on Pocket PC device! Errorcode = %ld\n", long(RapiLastError()));
  ShowDeviceMessage(addIn, text);
  SetResultLong(result, kCeGeneral);
}

void CallCeRapiInit(CAddIn&, CallParams&, VARIANT* result) {
  HRESULT hr = RapiInit();
  // E_NOINTERFACE answers 8, any other failure answers 3, and any success code answers 0.
  SetResultLong(result, hr == E_NOINTERFACE ? kCeNoLibrary : FAILED(hr) ? kCeNotInited : kCeOk);
}

void CallCeRapiUnInit(CAddIn&, CallParams&, VARIANT* result) {
  SetResultLong(result, FAILED(RapiUninit()) ? kCeGeneral : kCeOk);
}

void CallCeRegQueryValue(CAddIn&, CallParams& params, VARIANT* result) {
  // Every early return below therefore answers an empty string. A value that is found replaces it,
  // after the string is cleared.
  SetResultEmptyString(result);
  std::wstring rootName, subKey, name;
  if (!params.GetString(0, rootName) || !params.GetString(1, subKey) || !params.GetString(2, name)) return;
  // Only the library is required here. Unlike the file calls, the connection state is not checked
  // first.
  if (!RapiLoaded()) return;
  HKEY root = RootKey(rootName);
  if (!root) return;
  RapiLibrary& rapi = Rapi();
  HKEY key = nullptr;
  if (RapiCall(rapi.CeRegOpenKeyEx, LONG(ERROR_PROC_NOT_FOUND), root, subKey.c_str(), DWORD(0), REGSAM(0), &key) !=
      ERROR_SUCCESS)
    return;
  // One spare terminator beyond the device's bytes.
  BYTE data[kRegValueBytes + sizeof(wchar_t)] = {};
  // The device is offered kRegValueBytes, not the whole buffer. The two spare bytes stay zero, so
  // the text always has a terminator.
  DWORD type = 0, size = kRegValueBytes;
  LONG status = RapiCall(rapi.CeRegQueryValueEx, LONG(ERROR_PROC_NOT_FOUND), key, name.c_str(), LPDWORD(nullptr),
                         &type, data, &size);
  RapiCall(rapi.CeRegCloseKey, LONG(ERROR_PROC_NOT_FOUND), key);
  if (status != ERROR_SUCCESS) return;
  // Keeps RegText within the buffer when the device reports more bytes than it was given.
  if (size > kRegValueBytes) size = kRegValueBytes;
  if (type == REG_SZ) {
    VariantClear(result);  // the empty string set first
    SetResultString(result, RegText(data, size));
  } else if (type == REG_DWORD && size >= sizeof(DWORD)) {
    DWORD value = 0;
    memcpy(&value, data, sizeof(value));
    VariantClear(result);
    SetResultLong(result, long(value));
  }
}

void CallCeRegSetValue(CAddIn&, CallParams& params, VARIANT* result) {
  if (!RapiLoaded()) return SetResultLong(result, kCeNoLibrary);
  std::wstring rootName, subKey, name, text;
  long number = 0;
  if (!params.GetString(0, rootName) || !params.GetString(1, subKey) || !params.GetString(2, name))
    return SetResultLong(result, kCeGeneral);
  HKEY root = RootKey(rootName);
  DWORD type = 0, size = 0;
  const BYTE* data = nullptr;
  DWORD dword = 0;
  // A number is tried first and stored as REG_DWORD. A string is stored as REG_SZ with its zero
  // counted, so "abc" takes 8 bytes.
  if (params.GetLong(3, number)) {
    dword = DWORD(number);
    type = REG_DWORD;
    data = reinterpret_cast<const BYTE*>(&dword);
    size = sizeof(dword);
  } else if (params.GetString(3, text)) {
    type = REG_SZ;
    data = reinterpret_cast<const BYTE*>(text.c_str());
    size = DWORD((text.size() + 1) * sizeof(wchar_t));
  }
  // An unknown root, or a value that is neither a number nor a string, answers kCeGeneral before
  // the device is touched.
  if (!root || !data) return SetResultLong(result, kCeGeneral);
  RapiLibrary& rapi = Rapi();
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RapiCall(rapi.CeRegCreateKeyEx, LONG(ERROR_PROC_NOT_FOUND), root, subKey.c_str(), DWORD(0), LPWSTR(nullptr),
               DWORD(0), REGSAM(0), LPSECURITY_ATTRIBUTES(nullptr), &key, &disposition) != ERROR_SUCCESS)
    return SetResultLong(result, kCeGeneral);
  LONG status = RapiCall(rapi.CeRegSetValueEx, LONG(ERROR_PROC_NOT_FOUND), key, name.c_str(), DWORD(0), type, data, size);
  RapiCall(rapi.CeRegCloseKey, LONG(ERROR_PROC_NOT_FOUND), key);
  SetResultLong(result, status == ERROR_SUCCESS ? kCeOk : kCeGeneral);
}

void CallCeGetVersionOS(CAddIn&, CallParams& params, VARIANT* result) {
  CeOsVersionInfo version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  // Without the library the device call is never made.
  bool ok = RapiLoaded() && RapiCall(Rapi().CeGetVersionEx, FALSE, &version);
  // After a failure the outputs are zeros and an empty text, not whatever the device wrote
  // partway.
  if (!ok) version = CeOsVersionInfo();
  // All four out parameters are set whatever the outcome. Only the return value tells success from
  // failure.
  params.SetOut(0, LongVariant(long(version.dwMajorVersion)));
  params.SetOut(1, LongVariant(long(version.dwMinorVersion)));
  params.SetOut(2, LongVariant(long(version.dwPlatformId)));
  // The service-pack text ends at its field even when the device left it unterminated.
  size_t length = wcsnlen(version.szCSDVersion, sizeof(version.szCSDVersion) / sizeof(wchar_t));
  VARIANT text;
  VariantInit(&text);
  V_VT(&text) = VT_BSTR;
  V_BSTR(&text) = SysAllocStringLen(version.szCSDVersion, UINT(length));
  params.SetOut(3, text);
  VariantClear(&text);
  SetResultLong(result, ok ? kCeOk : kCeGeneral);
}

void CallCeFindWndOnClass(CAddIn&, CallParams& params, VARIANT* result) {
  std::wstring className;
  // Here the parameter is checked before readiness. A non-string class name answers kCeGeneral
  // even without the library.
  if (!params.GetString(0, className)) return SetResultLong(result, kCeGeneral);
  if (long code = DeviceReady()) return SetResultLong(result, code);
  HRESULT hr = FindDeviceWindow(className);
  // The not-found case is the plain Win32 code ERROR_NOT_FOUND cast to HRESULT, not the
  // HRESULT_FROM_WIN32 form. Any other failure answers kCeGeneral.
  SetResultLong(result, hr == S_OK ? kCeOk : hr == HRESULT(ERROR_NOT_FOUND) ? kCeValueNotFound : kCeGeneral);
}
