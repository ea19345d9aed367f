/*
 * Appends a key-dependent check line to a text file and verifies it. AddSignature reads the source
 * in text mode line by line and adds each line's bytes, without the line end, to seven 16-bit sums
 * seeded from the key. It writes the lines with CRLF to a side file and ends that file with the
 * marker and 32 hex digits: the sums offset by a random word. VerifySignature repeats the sums up
 * to the marker and compares. Results are 0 for success, 4 when the source cannot be read, 5 for a
 * failed write, and 100 for a missing or wrong signature.
 */
#include "crypto/signature.h"

#include <windows.h>

#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "util/side_file.h"

namespace {
const char kMarker[] = "<VLSGN>";
const size_t kMarkerLength = sizeof(kMarker) - 1;
const size_t kDigits = 32;
// Longer lines are read in pieces of this many characters, which are summed as if continuous.
const int kMaxLine = 1023;

class File {
 public:
  File(const std::wstring& path, const wchar_t* mode) : f(_wfopen(path.c_str(), mode)) {}
  ~File() { Close(); }
  bool Close() {
    bool ok = f && fclose(f) == 0;
    f = nullptr;
    return ok;
  }
  FILE* get() const { return f; }

 private:
  FILE* f;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Text mode reads a file only up to a Ctrl-Z and a line only up to a NUL, so such a file
// (UTF-16 text among them, which a byte-order mark also gives away) would be signed short.
bool Signable(const std::wstring& path) {
  File in(path, L"rb");
  if (!in.get()) return true;  // the text-mode open reports it
  std::vector<unsigned char> block(64 * 1024);
  bool first = true;
  for (;;) {
    size_t n = fread(block.data(), 1, block.size(), in.get());
    if (first && n >= 2 && ((block[0] == 0xFF && block[1] == 0xFE) || (block[0] == 0xFE && block[1] == 0xFF)))
      return false;
    first = false;
    for (size_t i = 0; i < n; ++i)
      if (block[i] == 0 || block[i] == 0x1A) return false;
    // A short read ends the scan; a byte-order mark is looked for only at the very start of the
    // file.
    if (n < block.size()) return !ferror(in.get());
  }
}

uint16_t RandomWord() {
  static std::mt19937 generator(GetTickCount() ^ GetCurrentProcessId() ^ unsigned(time(nullptr)));
  return uint16_t(generator() % 32768);
}
}  // namespace

SignatureSums::SignatureSums(const std::wstring& key) {
  // Key units go round-robin into the seven sums, wrapping at 65536: with an 8-unit key, units 0
  // and 7 both add to a[0].
  for (size_t i = 0; i < key.size(); ++i) a[i % 7] = uint16_t(a[i % 7] + uint16_t(key[i]));
}

// position carries over between calls, so after 10 bytes the next line's first byte goes to a[3].
// Each byte is added three times.
void SignatureSums::AddText(const char* text, size_t length) {
  // Byte values: a signed char would subtract for every Cyrillic letter.
  for (size_t i = 0; i < length; ++i, ++position)
    a[position % 7] = uint16_t(a[position % 7] + 3 * static_cast<unsigned char>(text[i]));
}

std::string SignatureSums::Signature(uint16_t r) const {
  uint16_t w[8];
  // Each sum is offset by r, and r itself is the eighth word. Each pair of words prints as one
  // 8-digit group with the odd word high: w[0]=1 and w[1]=2 give 00020001.
  for (int k = 0; k < 7; ++k) w[k] = uint16_t(a[k] + r);
  w[7] = r;
  char text[kDigits + 1];
  for (int j = 0; j < 4; ++j)
    snprintf(text + 8 * j, 9, "%08lX", static_cast<unsigned long>(w[2 * j]) + 65536UL * w[2 * j + 1]);
  return std::string(text, kDigits);
}

// Subtracting the stored r recovers the sums, so any r verifies. Hex digits may be in either case,
// and the caller ensures that 32 characters exist.
bool SignatureSums::Matches(const char* digits) const {
  uint16_t w[8];
  for (int j = 0; j < 4; ++j) {
    unsigned long group = 0;
    for (int i = 0; i < 8; ++i) {
      int d = HexDigit(digits[8 * j + i]);
      if (d < 0) return false;
      group = group * 16 + unsigned(d);
    }
    w[2 * j] = uint16_t(group & 0xFFFF);
    w[2 * j + 1] = uint16_t(group >> 16);
  }
  for (int k = 0; k < 7; ++k)
    if (uint16_t(w[k] - w[7]) != a[k]) return false;
  return true;
}

bool ReadSignedLine(FILE* file, std::string& line) {
  char buffer[kMaxLine + 1];
  if (!fgets(buffer, sizeof(buffer), file)) return false;
  size_t length = strlen(buffer);
  // A piece of exactly 1023 characters followed by its newline would otherwise leave an empty line
  // behind, so that newline is swallowed instead.
  if (length == size_t(kMaxLine) && buffer[length - 1] != '\n') {
    int next = fgetc(file);
    if (next != '\n' && next != EOF) ungetc(next, file);
  }
  for (int i = 0; i < 2 && length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n'); ++i) --length;
  line.assign(buffer, length);
  return true;
}

long AddSignature(const std::wstring& source, const std::wstring& destination, const std::wstring& key) {
  SignatureSums sums(key);
  // The source is opened in text mode before Signable runs, so an open failure returns 4.
  File in(source, L"rt");
  if (!in.get()) return 4;
  if (!Signable(source)) return kSignatureUnsignable;
  // The signed copy replaces the destination only when complete: the source may be the
  // destination itself, and a failure keeps what was there.
  SideFile side(destination);
  FILE* out = side.Create() ? side.Stream() : nullptr;
  if (!out) return 5;
  std::string line;
  bool written = true;
  while (ReadSignedLine(in.get(), line)) {
    sums.AddText(line.data(), line.size());
    line += "\r\n";
    written = written && fwrite(line.data(), 1, line.size(), out) == line.size();
  }
  if (ferror(in.get())) return 4;
  std::string tail = kMarker + sums.Signature(RandomWord());
  written = written && fwrite(tail.data(), 1, tail.size(), out) == tail.size();
  // The source is closed before Commit so that it may also be the destination.
  in.Close();
  if (!written) return 5;
  return side.Commit() ? 0 : 5;
}

long VerifySignature(const std::wstring& path, const std::wstring& key) {
  SignatureSums sums(key);
  File in(path, L"rt");
  if (!in.get()) return 4;
  std::string line;
  while (ReadSignedLine(in.get(), line)) {
    // The marker may sit mid-line: the text before it is summed, while anything after the 32
    // digits, and any later lines, are ignored.
    size_t marker = line.find(kMarker);
    if (marker == std::string::npos) {
      sums.AddText(line.data(), line.size());
      continue;
    }
    sums.AddText(line.data(), marker);
    if (line.size() - marker - kMarkerLength < kDigits) return 100;
    return sums.Matches(line.data() + marker + kMarkerLength) ? 0 : 100;
  }
  return 100;
}
