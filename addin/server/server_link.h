// State of the server interop methods (40 to 51): what the add-in follows of the service's
// work in the exchange folder it shares with it. CAddIn::Init creates it; the timer polls
// through it.
#pragma once
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "server/data_file.h"
#include "server/device_record.h"
#include "util/my_din_array.h"
#include "server/ppc_queue.h"
#include "server/status_files.h"

struct IAsyncEvent;

class ServerLink {
 public:
  ServerLink();
  virtual ~ServerLink() = default;
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  // Host and port for a live link to the service (kept; nothing connects to them).
  std::string serverHost = "127.0.0.1";
  WORD serverPort = 5556;
  // The host's event sink (not owned; null when the host has none or after Done).
  IAsyncEvent* asyncEvent = nullptr;
  // Ends with a backslash once set; empty before.
  std::wstring exchangeDir;
  // Interval of the timer that VlsEnableServer starts, ms.
  LONG pollInterval = 5000;
  DeviceList devices;      // from config.xml, in file order
  PPCQueue pending;        // devices whose new data 1C has not processed yet
  MyDinArray deviceFilter; // GUIDs, sorted; empty admits every device
  // Set by VlsEnableServer, cleared by VlsDisableServer; the timer polls only while set.
  BOOL serverEnabled = FALSE;

  void SetServerAddress(const std::string& address);
  // Stores the folder (a backslash appended), reads its config.xml, then refreshes. An empty
  // folder forgets the folder and its devices.
  void SetExchangeDir(const std::wstring& folder, HWND owner);
  // Re-reads Status.txt and Stack.txt into the device records; the number with new data.
  // When both files hold the same bytes as at the last refresh, no device's file is looked up:
  // a tick of 1000 devices with nothing new stays cheap. When they changed (an upload of any
  // device), only the devices whose rows changed have their files looked up again. Every
  // device's are looked up after a change of the component's own (folder, filter) and when the
  // last such full scan is older than rescanMs. What changes on disk without Status.txt
  // changing (a file that VlsProcessDone or 1C itself deleted, the service's rename before its
  // record) is caught before a device's data is given: see Confirm.
  int Refresh();
  // The next Refresh looks at every device's file again.
  void Invalidate() { scanned = false; }
  // The info record of device `index`, after a refresh; empty when there is no such device.
  std::wstring InfoByIndex(long index);
  std::wstring InfoById(const GUID& id);
  // 1C has processed the device's data: it leaves the queue, and the data file whose record
  // 1C was given is deleted when it is still that file. A newer delivery stays for the next poll.
  void ProcessDone(const GUID& id);
  void AddFilterId(const GUID& id);
  void ClearFilter();
  bool FilterAdmits(const GUID& id) const;

  // One poll of the exchange folder, run on every timer tick while serverEnabled is set:
  // raises "NewDataFromServer" for at most one device.
  virtual void Poll();

  // Test hook: the devices whose files were looked up so far, one per Status.txt row checked.
  unsigned long rowLookups = 0;
  // A full scan at least this often (ms) even with nothing changed in Status.txt and
  // Stack.txt: a file put back by hand under its record is found within a minute.
  DWORD rescanMs = 60000;

 private:
  void RaiseNewData(const std::wstring& record);
  // The device's info record, noted as given to 1C when it carries data.
  std::wstring GiveInfo(DeviceRecord& d);
  // Run after a refresh: true when the data of device `index` of that refresh is still its
  // file on disk (or it has none). Otherwise the device's rows are checked again, which
  // updates its record, and false.
  bool Confirm(unsigned index);
  int Scan(const StatusSnapshot& snapshot, bool everyDevice);
  // Looks up the files of device `index`'s rows and sets its record from them.
  void CheckDevice(unsigned index);
  int CountWithNewData() const;

  DataFileCache dataFiles;  // CRCs of the delivered files by size and write time
  StatusRows rows;          // the rows of the last refresh
  // The rows each device's record was last set from, by index in `devices`.
  std::vector<DeviceRows> deviceRows;
  // Whether a full scan ran, when the last one ran, how many devices had data at the last refresh.
  bool scanned = false;
  DWORD scannedAt = 0;
  int lastWithNewData = 0;

  std::mutex lock;  // the device list against the address fields
};
