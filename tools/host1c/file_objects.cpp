/*
 * Backs the ФС global and the "Текст" object of the 1C module interpreter with Win32 file calls.
 * CallFileSystem maps a lower-cased method name, Russian or English, to one Win32 call and reports
 * that call's success as 1 or 0. WriteTextLines and ReadTextLines convert between wide lines and
 * ANSI-code-page bytes with CR LF line ends. No state is kept between calls: each text function
 * opens, transfers and closes the file in one go.
 */
#include "file_objects.h"

#include <windows.h>

bool CallFileSystem(const std::wstring& method, const std::vector<std::wstring>& args, double* result,
                    std::wstring* error) {
  // Arity check shared by the branches. On failure it fills *error and the caller returns false,
  // so *result is left untouched.
  auto need = [&](size_t min, size_t max) {
    if (args.size() >= min && args.size() <= max) return true;
    *error = L"wrong number of parameters for ФС." + method;
    return false;
  };
  // Optional flag argument. When absent it takes the default; "0" or an empty string is false, and
  // any other text is true, so "no" also counts as true.
  auto flag = [&](size_t i, bool byDefault) { return args.size() > i ? args[i] != L"0" && !args[i].empty() : byDefault; };
  bool done;
  if (method == L"существуетфайл" || method == L"fileexists") {
    if (!need(1, 1)) return false;
    done = GetFileAttributesW(args[0].c_str()) != INVALID_FILE_ATTRIBUTES;
  } else if (method == L"удалитьфайл" || method == L"deletefile") {
    if (!need(1, 1)) return false;
    done = DeleteFileW(args[0].c_str()) != 0;
  } else if (method == L"переименоватьфайл" || method == L"renamefile") {
    if (!need(2, 3)) return false;
    done = MoveFileExW(args[0].c_str(), args[1].c_str(), flag(2, false) ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
  } else if (method == L"копироватьфайл" || method == L"copyfile") {
    if (!need(2, 3)) return false;
    // CopyFileW takes a fail-if-exists flag, the opposite of the overwrite flag, hence the
    // negation. With no third argument the target is overwritten.
    done = CopyFileW(args[0].c_str(), args[1].c_str(), !flag(2, true)) != 0;
  } else {
    *error = L"Метод не найден (ФС." + method + L")";
    return false;
  }
  *result = done ? 1 : 0;
  return true;
}

bool WriteTextLines(const std::wstring& path, const std::vector<std::wstring>& lines) {
  std::string bytes;
  for (const std::wstring& line : lines) {
    // The first call measures the converted length. An empty line gives n == 0 and adds only CR
    // LF.
    int n = WideCharToMultiByte(CP_ACP, 0, line.c_str(), int(line.size()), nullptr, 0, nullptr, nullptr);
    std::string ansi(size_t(n), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, line.c_str(), int(line.size()), &ansi[0], n, nullptr, nullptr);
    bytes += ansi + "\r\n";
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
  return CloseHandle(file) && ok;
}

bool ReadTextLines(const std::wstring& path, std::vector<std::wstring>* lines) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string bytes;
  char buffer[4096];
  DWORD n = 0;
  // The loop reads until ReadFile fails or returns zero bytes at end of file; ok records which of
  // the two stopped it.
  bool ok = true;
  while ((ok = ReadFile(file, buffer, sizeof(buffer), &n, nullptr) != FALSE) && n > 0) bytes.append(buffer, n);
  CloseHandle(file);
  if (!ok) return false;
  lines->clear();
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    // Drops one CR before the LF. A last line without an LF still becomes a line, while a trailing
    // LF adds no empty line: "a\r\nb\n" gives "a" and "b".
    size_t stop = end > start && bytes[end - 1] == '\r' ? end - 1 : end;
    std::wstring line;
    int w = MultiByteToWideChar(CP_ACP, 0, bytes.data() + start, int(stop - start), nullptr, 0);
    if (w > 0) {
      line.resize(size_t(w));
      MultiByteToWideChar(CP_ACP, 0, bytes.data() + start, int(stop - start), &line[0], w);
    }
    lines->push_back(line);
    start = end + 1;
  }
  return true;
}
