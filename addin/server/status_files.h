// What the add-in reads of the service's transfer records, Status.txt and Stack.txt of the
// exchange folder: one StatusEntry a device, the latest delivery that is still there.
#pragma once
#include <windows.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct StatusEntry {
  GUID deviceId;
  wchar_t file[64];  // relative to the exchange folder
  SYSTEMTIME time;
  DWORD crc;
};

// The bytes of Status.txt and Stack.txt of an exchange folder as one read found them; a
// missing file reads as empty. Equal snapshots describe the same records.
struct StatusSnapshot {
  std::string status, stack;
  bool operator==(const StatusSnapshot& other) const { return status == other.status && stack == other.stack; }
};
StatusSnapshot ReadStatusSnapshot(const std::wstring& exchangeDir);

// The rows of one device in Status.txt and Stack.txt, as a refresh compares them with those of
// the last one: a device whose rows are the same need not have its files looked up again.
struct DeviceRows {
  bool listed = false;               // Status.txt has a row for it
  StatusEntry status = {};           // that row
  std::vector<StatusEntry> stacked;  // its Stack.txt rows of five fields or more, in file order
};

// Status.txt and Stack.txt parsed into entries, without looking at any file. A line that the
// parse before already read is taken from it: a change of a few rows costs a few rows.
class StatusRows {
 public:
  void Parse(const StatusSnapshot& snapshot);
  // True when the snapshot holds the bytes of the last parse.
  bool Holds(const StatusSnapshot& snapshot) const { return snapshot == parsed; }
  // The device's rows. Of several Status.txt rows for it (the service writes one), the first.
  DeviceRows Of(const GUID& id) const;
  // Whether the device's rows are `rows` (what Of would give, without copying them).
  bool Same(const GUID& id, const DeviceRows& rows) const;

 private:
  struct Parsed {
    bool kept;  // a record: 36 characters or more, and in Stack.txt five fields or more
    StatusEntry entry;
    unsigned parse;  // the last parse that met the line
  };
  using Lines = std::unordered_map<std::string, Parsed>;
  void ParseLines(const std::string& bytes, const std::string& before, bool stack, Lines& lines,
                  std::vector<StatusEntry>& out);
  using Range = std::pair<std::vector<StatusEntry>::const_iterator, std::vector<StatusEntry>::const_iterator>;
  static Range RowsOf(const std::vector<StatusEntry>& rows, const GUID& id);

  StatusSnapshot parsed;  // the bytes of the last parse
  unsigned parses = 0;
  std::string line;                 // the line looked up, its storage kept from one to the next
  Lines statusLines, stackLines;    // the lines of the last parses
  std::vector<StatusEntry> status;  // sorted by identifier, in file order within one device
  std::vector<StatusEntry> stack;   // the same
};

// The whole file shared for writing and deleting; empty when it is missing.
std::string ReadFileBytes(const std::wstring& path);

// "YYYY-MM-DD", "YYYY-MM-DD hh-mm" or "YYYY-MM-DD hh-mm-ss" with any one separator character
// between the parts; any other length reads as 2000-01-01 00:00:00.
SYSTEMTIME ParseRecordTime(const std::wstring& text);

// `folder` (ending in a backslash or not) joined with a relative path.
std::wstring JoinExchangePath(const std::wstring& folder, const std::wstring& relative);
bool IsExistingFile(const std::wstring& path);
