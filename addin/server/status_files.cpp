#include "server/status_files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "server/device_id.h"
#include "platform/codepage.h"
#include "transfer_records.h"

namespace {
const size_t kMaxLine = 1024;
const size_t kMinLine = 36;  // a line shorter than an identifier holds no record
const size_t kMaxFile = 63;

// The fields of a record line as the service writes them.
std::vector<std::wstring> SplitFields(const std::wstring& line) {
  std::u16string text(line.begin(), line.end());
  std::string ansi = Utf16ToAnsi(text);
  std::vector<std::wstring> fields;
  for (int i = 0, n = RecordFieldCount(ansi); i < n; ++i) {
    std::u16string field = AnsiToUtf16(GetRecordField(ansi, i));
    fields.emplace_back(field.begin(), field.end());
  }
  return fields;
}

StatusEntry EntryFromFields(const std::vector<std::wstring>& fields) {
  StatusEntry e = {};
  if (fields.size() > 0) ParseDeviceId(fields[0], &e.deviceId);
  if (fields.size() > 2) fields[2].copy(e.file, kMaxFile);
  e.time = ParseRecordTime(fields.size() > 3 ? fields[3] : std::wstring());
  if (fields.size() > 4) e.crc = DWORD(std::wcstoul(fields[4].c_str(), nullptr, 10));
  return e;
}

bool SameEntry(const StatusEntry& a, const StatusEntry& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int TwoDigits(const std::wstring& text, size_t position) {
  return int(std::wcstol(text.substr(position, 2).c_str(), nullptr, 10));
}
}  // namespace

std::string ReadFileBytes(const std::wstring& path) {
  std::string bytes;
  // Shared for writing and deleting: the service rewrites these files while we read.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  // Closed on every path, also when a huge file runs the reading out of memory.
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{file};
  char buffer[8192];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  return bytes;
}

SYSTEMTIME ParseRecordTime(const std::wstring& text) {
  SYSTEMTIME t = {};
  size_t n = text.size();
  if (n != 10 && n != 16 && n != 19) {
    t.wYear = 2000;
    t.wMonth = 1;
    t.wDay = 1;
    return t;
  }
  t.wYear = WORD(std::wcstol(text.substr(0, 4).c_str(), nullptr, 10));
  t.wMonth = WORD(TwoDigits(text, 5));
  t.wDay = WORD(TwoDigits(text, 8));
  if (n >= 16) {
    t.wHour = WORD(TwoDigits(text, 11));
    t.wMinute = WORD(TwoDigits(text, 14));
  }
  if (n == 19) t.wSecond = WORD(TwoDigits(text, 17));
  return t;
}

std::wstring JoinExchangePath(const std::wstring& folder, const std::wstring& relative) {
  if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/') return folder + relative;
  return folder + L'\\' + relative;
}

bool IsExistingFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

StatusSnapshot ReadStatusSnapshot(const std::wstring& exchangeDir) {
  StatusSnapshot snapshot;
  if (exchangeDir.empty()) return snapshot;
  snapshot.status = ReadFileBytes(exchangeDir + L"Status.txt");
  // Without Status.txt there is no delivery for Stack.txt to stand in for.
  if (!snapshot.status.empty()) snapshot.stack = ReadFileBytes(exchangeDir + L"Stack.txt");
  return snapshot;
}

void StatusRows::ParseLines(const std::string& bytes, const std::string& before, bool stack, Lines& lines,
                            std::vector<StatusEntry>& out) {
  if (bytes == before) return;  // an upload changes one of the two files, seldom both
  out.clear();
  // Lines end in LF, one CR before it dropped. A last line without its line end is left out:
  // the service may be writing it right now.
  for (size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
    size_t length = end - start;
    if (length > 0 && bytes[end - 1] == '\r') --length;
    line.assign(bytes, start, length);
    auto seen = lines.find(line);
    if (seen == lines.end()) {
      Parsed parsed = {};
      // ANSI text, CR and LF removed, cut to 1024 characters.
      size_t text = line.find_last_not_of("\r\n");
      text = text == std::string::npos ? 0 : text + 1;
      std::u16string utf16 = AnsiToUtf16(line.substr(0, std::min(text, kMaxLine)));
      std::wstring wide(utf16.begin(), utf16.end());
      parsed.kept = wide.size() >= kMinLine;
      std::vector<std::wstring> fields;
      if (parsed.kept) fields = SplitFields(wide);
      if (stack && fields.size() < 5) parsed.kept = false;
      if (parsed.kept) parsed.entry = EntryFromFields(fields);
      seen = lines.emplace(line, parsed).first;
    }
    seen->second.parse = parses;
    if (seen->second.kept) out.push_back(seen->second.entry);
  }
  // The lines gone since the parse before are forgotten.
  for (auto it = lines.begin(); it != lines.end();) it = it->second.parse == parses ? std::next(it) : lines.erase(it);
  std::stable_sort(out.begin(), out.end(), [](const StatusEntry& a, const StatusEntry& b) {
    return CompareDeviceIds(a.deviceId, b.deviceId) < 0;
  });
}

void StatusRows::Parse(const StatusSnapshot& snapshot) {
  ++parses;
  ParseLines(snapshot.status, parsed.status, false, statusLines, status);
  ParseLines(snapshot.stack, parsed.stack, true, stackLines, stack);
  parsed = snapshot;
}

StatusRows::Range StatusRows::RowsOf(const std::vector<StatusEntry>& rows, const GUID& id) {
  StatusEntry key = {};
  key.deviceId = id;
  return std::equal_range(rows.begin(), rows.end(), key, [](const StatusEntry& a, const StatusEntry& b) {
    return CompareDeviceIds(a.deviceId, b.deviceId) < 0;
  });
}

DeviceRows StatusRows::Of(const GUID& id) const {
  DeviceRows rows;
  Range listed = RowsOf(status, id);
  if (listed.first != listed.second) {
    rows.listed = true;
    rows.status = *listed.first;
  }
  Range stacked = RowsOf(stack, id);
  rows.stacked.assign(stacked.first, stacked.second);
  return rows;
}

bool StatusRows::Same(const GUID& id, const DeviceRows& rows) const {
  Range listed = RowsOf(status, id);
  if ((listed.first != listed.second) != rows.listed) return false;
  if (rows.listed && !SameEntry(*listed.first, rows.status)) return false;
  Range stacked = RowsOf(stack, id);
  return std::equal(stacked.first, stacked.second, rows.stacked.begin(), rows.stacked.end(), SameEntry);
}
