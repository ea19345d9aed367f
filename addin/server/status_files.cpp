#include "server/status_files.h"

#include <cstdlib>
#include <cwchar>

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

int TwoDigits(const std::wstring& text, size_t position) {
  return int(std::wcstol(text.substr(position, 2).c_str(), nullptr, 10));
}
}  // namespace

const StatusEntry* StatusList::Find(const GUID& id) const {
  return static_cast<const StatusEntry*>(Search(&id, CompareLeadingDeviceIds));
}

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

std::vector<std::wstring> CompleteLines(const std::string& bytes) {
  std::vector<std::wstring> lines;
  for (const std::string& complete : SplitRecordLines(bytes, true)) {
    size_t length = complete.find_last_not_of("\r\n");
    length = length == std::string::npos ? 0 : length + 1;
    if (length > kMaxLine) length = kMaxLine;
    std::u16string line = AnsiToUtf16(complete.substr(0, length));
    lines.emplace_back(line.begin(), line.end());
  }
  return lines;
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

void ParseStatusFiles(const std::wstring& exchangeDir, const StatusSnapshot& snapshot, StatusList& entries) {
  entries.Reset();
  for (const std::wstring& line : CompleteLines(snapshot.status)) {
    if (line.size() < kMinLine) continue;
    void* slot = entries.Add();
    if (!slot) return;
    *static_cast<StatusEntry*>(slot) = EntryFromFields(SplitFields(line));
  }
  entries.Sort(CompareLeadingDeviceIds);

  for (const std::wstring& line : CompleteLines(snapshot.stack)) {
    if (line.size() < kMinLine) continue;
    std::vector<std::wstring> fields = SplitFields(line);
    if (fields.size() < 5) continue;
    StatusEntry stacked = EntryFromFields(fields);
    if (!IsExistingFile(JoinExchangePath(exchangeDir, stacked.file))) continue;
    StatusEntry* current = const_cast<StatusEntry*>(entries.Find(stacked.deviceId));
    if (current && !IsExistingFile(JoinExchangePath(exchangeDir, current->file))) *current = stacked;
  }
}
