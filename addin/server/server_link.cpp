#include "server/server_link.h"

#include <cstdlib>
#include <cstring>

#include "server/device_id.h"
#include "server/info_record.h"
#include "server/server_config.h"
#include "server/status_files.h"
#include "velora_addin.h"

namespace {
const size_t kMaxExchangeDir = 323;  // characters, with the trailing backslash

void ClearData(DeviceRecord& d) {
  d.file[0] = L'\0';
  std::memset(&d.time, 0, sizeof d.time);
  d.crc = 0;
  d.hasNewData = FALSE;
  d.size = 0;
}

// A data file named by a record is deleted only when it lies inside the exchange folder: a
// relative path without drive, root or ".." parts.
bool IsInsideExchangeFolder(const std::wstring& relative) {
  if (relative.empty() || relative.find(L':') != std::wstring::npos) return false;
  if (relative[0] == L'\\' || relative[0] == L'/') return false;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = relative.size();
    std::wstring part = relative.substr(start, end - start);
    // Windows drops trailing dots and spaces of a name, so ". ." climbs as ".." does.
    bool onlyDots = !part.empty() && part.find_first_not_of(L". ") == std::wstring::npos;
    if (onlyDots && part.find(L'.') != part.rfind(L'.')) return false;
    start = end + 1;
  }
  return true;
}
}  // namespace

ServerLink::ServerLink() {
  deviceFilter.Initialize(16, 8, sizeof(GUID));
  deviceFilter.Reset();
}

void ServerLink::SetServerAddress(const std::string& address) {
  std::string text = address.substr(0, 127);
  std::string tokens[2];
  int n = 0;
  for (size_t start = 0; start < text.size() && n < 2;) {
    size_t colon = text.find(':', start);
    if (colon == std::string::npos) colon = text.size();
    if (colon > start) tokens[n++] = text.substr(start, colon - start);
    start = colon + 1;
  }
  std::lock_guard<std::mutex> hold(lock);
  if (n > 0) serverHost = tokens[0];
  if (n > 1) serverPort = WORD(std::atoi(tokens[1].c_str()));
}

void ServerLink::SetExchangeDir(const std::wstring& folder, HWND owner) {
  pending.Clear();
  Invalidate();  // the devices are read afresh, without their data
  if (folder.empty()) {
    exchangeDir.clear();
    devices.Reset();
    return;
  }
  exchangeDir = folder.substr(0, kMaxExchangeDir);
  if (exchangeDir.back() != L'\\') {
    if (exchangeDir.size() == kMaxExchangeDir) exchangeDir.pop_back();
    exchangeDir += L'\\';
  }
  ReadServerConfig(exchangeDir, devices, owner);
  Refresh();
}

bool ServerLink::FilterAdmits(const GUID& id) const {
  return deviceFilter.Count() == 0 || deviceFilter.Search(&id, CompareLeadingDeviceIds) != nullptr;
}

int ServerLink::Refresh() {
  StatusSnapshot snapshot = ReadStatusSnapshot(exchangeDir);
  bool fullScanDue = !scanned || deviceRows.size() != devices.Count() || GetTickCount() - scannedAt >= rescanMs;
  if (!fullScanDue && rows.Holds(snapshot)) return lastWithNewData;
  return Scan(snapshot, fullScanDue);
}

int ServerLink::Scan(const StatusSnapshot& snapshot, bool everyDevice) {
  rows.Parse(snapshot);
  if (everyDevice) deviceRows.assign(devices.Count(), DeviceRows());
  for (unsigned i = 0; i < devices.Count(); ++i) {
    const GUID& id = devices.RecordAt(i)->deviceId;
    if (!everyDevice && rows.Same(id, deviceRows[i])) continue;  // its record of the last refresh stands
    deviceRows[i] = rows.Of(id);
    CheckDevice(i);
  }
  scanned = true;
  if (everyDevice) scannedAt = GetTickCount();
  lastWithNewData = CountWithNewData();
  return lastWithNewData;
}

void ServerLink::CheckDevice(unsigned index) {
  DeviceRecord& d = *devices.RecordAt(index);
  const DeviceRows& r = deviceRows[index];
  if (!r.listed) {
    ClearData(d);  // stays queued: Status.txt may be in the middle of a rewrite
    return;
  }
  ++rowLookups;
  // A Stack.txt delivery whose file exists stands in for a Status.txt one whose file is gone.
  const StatusEntry* e = &r.status;
  std::wstring path = JoinExchangePath(exchangeDir, e->file);
  bool exists = IsExistingFile(path);
  for (size_t s = 0; !exists && s < r.stacked.size(); ++s) {
    std::wstring stackedPath = JoinExchangePath(exchangeDir, r.stacked[s].file);
    if (!IsExistingFile(stackedPath)) continue;
    e = &r.stacked[s];
    path = stackedPath;
    exists = true;
  }
  d.time = e->time;
  if (e->file[0] && exists && FilterAdmits(d.deviceId)) {
    // The file is announced only when it is the one its record describes: between the
    // service's rename and its record the record still describes the file before.
    DataFileIdentity identity;
    if (!dataFiles.Identify(path, &identity) || identity.crc != e->crc) {
      ClearData(d);  // stays queued: its record is on the way
      return;
    }
    d.hasNewData = TRUE;
    d.crc = e->crc;
    d.size = identity.size;
    std::memcpy(d.file, e->file, sizeof d.file);
  } else {
    ClearData(d);
    pending.Remove(d.deviceId);
  }
}

int ServerLink::CountWithNewData() const {
  int count = 0;
  for (unsigned i = 0; i < devices.Count(); ++i)
    if (devices.RecordAt(i)->hasNewData) ++count;
  return count;
}

bool ServerLink::Confirm(unsigned index) {
  DeviceRecord& d = *devices.RecordAt(index);
  if (!d.hasNewData) return true;
  DataFileIdentity identity;
  if (dataFiles.Identify(JoinExchangePath(exchangeDir, d.file), &identity) && identity.crc == d.crc &&
      identity.size == d.size)
    return true;
  // The file changed beside its record: the device's rows are looked at again.
  CheckDevice(index);
  lastWithNewData = CountWithNewData();
  return false;
}

std::wstring ServerLink::InfoByIndex(long index) {
  std::lock_guard<std::mutex> hold(lock);
  if (devices.Count() == 0) return std::wstring();
  Refresh();
  long last = long(devices.Count()) - 1;
  if (index < 0) index = 0;
  if (index > last) index = last;
  Confirm(unsigned(index));
  return GiveInfo(*devices.RecordAt(unsigned(index)));
}

std::wstring ServerLink::InfoById(const GUID& id) {
  Refresh();
  int i = devices.Find(id);
  if (i < 0) return std::wstring();
  Confirm(unsigned(i));
  return GiveInfo(*devices.RecordAt(unsigned(i)));
}

std::wstring ServerLink::GiveInfo(DeviceRecord& d) {
  std::wstring record = FormatInfoRecord(d);
  if (d.hasNewData && !record.empty()) {
    d.given.present = TRUE;
    std::memcpy(d.given.file, d.file, sizeof d.given.file);
    d.given.crc = d.crc;
    d.given.size = d.size;
  }
  return record;
}

void ServerLink::ProcessDone(const GUID& id) {
  Refresh();
  pending.Remove(id);
  int i = devices.Find(id);
  if (i < 0) return;
  DeviceRecord& d = *devices.RecordAt(unsigned(i));
  if (!d.given.present) return;  // 1C was told of no file, so it processed none
  d.given.present = FALSE;
  if (IsInsideExchangeFolder(d.given.file))
    dataFiles.DeleteIfStill(JoinExchangePath(exchangeDir, d.given.file), {d.given.size, d.given.crc});
}

void ServerLink::AddFilterId(const GUID& id) {
  if (void* slot = deviceFilter.Add()) {
    *static_cast<GUID*>(slot) = id;
    deviceFilter.Sort(CompareLeadingDeviceIds);
    Invalidate();  // the devices it leaves out have no data now
  }
}

void ServerLink::ClearFilter() {
  deviceFilter.Reset();
  Invalidate();  // the devices it let in have their data again
}

// While 1C holds a record it has not yet called VlsProcessDone for, a newer delivery of the
// device waits: announcing it would have 1C's VlsProcessDone of the first file meet the second.
// VlsGetPPCInfo gives 1C the newer record at once when it asks.
static bool Announceable(const DeviceRecord& d) {
  if (!d.hasNewData) return false;
  return !d.given.present || (d.given.crc == d.crc && d.given.size == d.size &&
                              CompareStringOrdinal(d.given.file, -1, d.file, -1, TRUE) == CSTR_EQUAL);
}

void ServerLink::Poll() {
  if (!serverEnabled || exchangeDir.empty() || Refresh() == 0) return;
  for (unsigned i = 0; i < devices.Count(); ++i) {
    const DeviceRecord& d = *devices.RecordAt(i);
    if (d.hasNewData) pending.Put(d.deviceId, d.crc);
  }
  // The first queued device that is known and has its data now; unknown ones leave the queue.
  // One whose record is missing from a half-rewritten Status.txt keeps its place unannounced.
  for (unsigned q = 0; q < pending.Count();) {
    int i = devices.Find(pending.EntryAt(q)->deviceId);
    if (i < 0) {
      pending.RemoveAt(q);
      continue;
    }
    DeviceRecord& d = *devices.RecordAt(unsigned(i));
    if (Announceable(d)) {
      // Its file may have gone or changed since the refresh: its record now says so (and it
      // may have left the queue), and the next device in the queue is looked at.
      if (!Confirm(unsigned(i))) {
        if (q < pending.Count() && CompareDeviceIds(pending.EntryAt(q)->deviceId, d.deviceId) == 0) ++q;
        continue;
      }
      // The record of this refresh: another one could find a newer file than the check above.
      std::wstring record;
      {
        std::lock_guard<std::mutex> hold(lock);
        record = GiveInfo(d);
      }
      RaiseNewData(record);
      return;
    }
    ++q;
  }
}

void ServerLink::RaiseNewData(const std::wstring& record) {
  if (!asyncEvent) return;
  BSTR source = SysAllocString(L"VLServer"), message = SysAllocString(L"NewDataFromServer"),
       data = SysAllocStringLen(record.data(), UINT(record.size()));
  asyncEvent->ExternalEvent(source, message, data);
  SysFreeString(source);
  SysFreeString(message);
  SysFreeString(data);
}
