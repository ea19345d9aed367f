// File encryption through the host emulator: round trips and ciphertext lengths with a
// password, the key-blob layout without one, in place under any spelling of the path, and
// failures answering 56 with the system's text and leaving the destination as it was. The ciphertext itself is checked against an independent RC2 by crypt_interop.py.
#include "addin_fixture.h"
#include "exchange_folder.h"

namespace {
// UTF-8 lets the Cyrillic error texts show in the test framework's narrow messages. A failed
// conversion gives an empty string.
std::string Narrow(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// The system's message for a code, as the component keeps it (without the line break).
std::wstring SystemText(DWORD code) {
  // FormatMessageW returns the count of characters written. A code the system does not know gives
  // 0, and so an empty string.
  wchar_t text[256] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 256, nullptr);
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
  return std::wstring(text, n);
}

// What ErrDescription(56) gives for a failure with that code: the system's text, or, where the
// system has none (Wine has none for the CryptoAPI's codes), the code in hexadecimal.
std::wstring Expected56(DWORD code) {
  // The fallback text prints the code as eight hexadecimal digits.
  std::wstring text = SystemText(code);
  if (!text.empty()) return text;
  wchar_t own[64];
  swprintf(own, 64, L"Ошибка шифрования 0x%08lX", static_cast<unsigned long>(code));
  return own;
}

enum { kErrDescription = 9, kEncryptFile = 25, kDecryptFile = 26, kSetCryptPassword = 27 };

// The Paths helpers pass paths as given. Encrypt and Decrypt resolve names inside the exchange
// folder.
class Crypt : public AddInTest {
 protected:
  long EncryptPaths(const std::wstring& from, const std::wstring& to) {
    return Func(kEncryptFile, {Variant(from), Variant(to)});
  }
  long DecryptPaths(const std::wstring& from, const std::wstring& to) {
    return Func(kDecryptFile, {Variant(from), Variant(to)});
  }
  long Encrypt(const std::wstring& from, const std::wstring& to) {
    return Func(kEncryptFile, {Variant(dir.File(from)), Variant(dir.File(to))});
  }
  long Decrypt(const std::wstring& from, const std::wstring& to) {
    return Func(kDecryptFile, {Variant(dir.File(from)), Variant(dir.File(to))});
  }
  void SetPassword(const std::wstring& password) { ASSERT_EQ(S_OK, CallProc(kSetCryptPassword, {Variant(password)})); }
  // Reads ErrDescription for code 56 through function 9. This is the text the last failure left.
  std::wstring Text56() {
    Variant text;
    EXPECT_EQ(S_OK, CallFunc(kErrDescription, {Variant(56L)}, text));
    return text.String();
  }
  static std::string Bytes(size_t n) {
    std::string s(n, '\0');
    // Multiplying by 7919 alone would repeat every 256 bytes. Adding i/251 shifts the pattern, so
    // blocks do not repeat.
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7919 + i / 251) & 0xFF);
    return s;
  }

  ExchangeFolder dir{L"crypt"};
};

TEST_F(Crypt, RoundTripsAndLengthsWithAPassword) {
  SetPassword(L"Пароль");
  // The sizes sit on both sides of the 8-byte block. The largest is over 3 MiB, so the data spans
  // many reads.
  const size_t sizes[] = {0, 1, 7, 8, 1000, 1001, 3 * 1024 * 1024 + 5};
  for (size_t n : sizes) {
    const std::string plain = Bytes(n);
    ASSERT_TRUE(dir.Write(L"plain.bin", plain));
    ASSERT_EQ(0, Encrypt(L"plain.bin", L"cipher.bin")) << n;
    // Padding is always added: n = 0 gives 8, 7 gives 8, 8 gives 16, and 1001 gives 1008.
    EXPECT_EQ(8 * (n / 8 + 1), dir.Read(L"cipher.bin").size()) << n;
    ASSERT_EQ(0, Decrypt(L"cipher.bin", L"back.bin")) << n;
    EXPECT_TRUE(plain == dir.Read(L"back.bin")) << n;
  }
}

// With no password, the file holds a 4-byte little-endian blob length, then the key blob, then the
// ciphertext.
TEST_F(Crypt, RandomKeyWrappedForTheUser) {
  const std::string plain = Bytes(2500);
  ASSERT_TRUE(dir.Write(L"plain.bin", plain));
  ASSERT_EQ(0, Encrypt(L"plain.bin", L"cipher.bin"));
  const std::string file = dir.Read(L"cipher.bin");
  ASSERT_GE(file.size(), 4u);
  size_t blob = size_t(static_cast<unsigned char>(file[0])) | size_t(static_cast<unsigned char>(file[1])) << 8 |
                size_t(static_cast<unsigned char>(file[2])) << 16 | size_t(static_cast<unsigned char>(file[3])) << 24;
  // 2500 bytes pad to 8 × 313 = 2504, which comes after the 4-byte length and the blob.
  EXPECT_EQ(4 + blob + 8 * (2500 / 8 + 1), file.size());
  ASSERT_GE(file.size(), 4 + 12u);
  // The blob starts with a BLOBHEADER: a type byte, a version byte, two reserved bytes, then the
  // 4-byte algorithm identifier.
  EXPECT_EQ(SIMPLEBLOB, static_cast<unsigned char>(file[4])) << "a simple key blob";
  ALG_ID algorithm;
  memcpy(&algorithm, file.data() + 4 + 4, sizeof(algorithm));
  EXPECT_EQ(ALG_ID(CALG_RC2), algorithm);
  ASSERT_EQ(0, Decrypt(L"cipher.bin", L"back.bin")) << Narrow(Text56());
  EXPECT_TRUE(plain == dir.Read(L"back.bin"));
  // Two encryptions use two keys.
  ASSERT_EQ(0, Encrypt(L"plain.bin", L"cipher2.bin"));
  // Each encryption uses a fresh random key, so the two files differ even though the plaintext is
  // the same.
  EXPECT_NE(file, dir.Read(L"cipher2.bin"));
}

TEST_F(Crypt, FailuresAnswer56WithTheSystemsText) {
  ASSERT_TRUE(dir.Write(L"plain.bin", Bytes(3000)));
  SetPassword(L"правильный");
  ASSERT_EQ(0, Encrypt(L"plain.bin", L"cipher.bin"));
  // Successful calls leave the text empty.
  EXPECT_EQ(L"", Text56()) << "nothing failed yet";
  SetPassword(L"неправильный");
  EXPECT_EQ(56, Decrypt(L"cipher.bin", L"back.bin"));
  EXPECT_EQ(Expected56(DWORD(NTE_BAD_DATA)), Text56()) << Narrow(Text56());
  SetPassword(L"");
  // A file encrypted with a password, read in blob layout, must fail rather than produce output.
  EXPECT_EQ(56, Decrypt(L"cipher.bin", L"back.bin")) << "a password-encrypted file read as blob layout";
  EXPECT_FALSE(Text56().empty());
  // A file that ends inside the blob's length.
  ASSERT_TRUE(dir.Write(L"short.bin", std::string("\x4c\x00", 2)));
  // The two bytes are shorter than the 4-byte blob length.
  EXPECT_EQ(56, Decrypt(L"short.bin", L"back.bin"));
  EXPECT_FALSE(Text56().empty());

  EXPECT_EQ(56, Encrypt(L"missing.bin", L"x.bin"));
  ASSERT_FALSE(SystemText(ERROR_FILE_NOT_FOUND).empty());
  EXPECT_EQ(SystemText(ERROR_FILE_NOT_FOUND), Text56()) << Narrow(Text56());
  // A destination folder that does not exist also gives 56, with a text.
  EXPECT_EQ(56, Encrypt(L"plain.bin", L"no-such-folder\\x.bin"));
  EXPECT_FALSE(Text56().empty());
  // A non-string source gives 75, not 56.
  EXPECT_EQ(75, Func(kEncryptFile, {Variant(1L), Variant(dir.File(L"x.bin"))}));
}

TEST_F(Crypt, InPlaceUnderEverySpellingOfThePath) {
  const std::wstring name = L"Long Name Файл.bin";
  const std::wstring full = dir.File(name);
  ASSERT_TRUE(dir.Write(name, Bytes(2345)));
  wchar_t shortName[MAX_PATH] = {};
  DWORD n = GetShortPathNameW(full.c_str(), shortName, MAX_PATH);
  std::wstring upper = full, slashes = full;
  // Only the file name is put in upper case; the folder part keeps its spelling.
  CharUpperBuffW(&upper[upper.size() - name.size()], DWORD(name.size()));
  for (wchar_t& c : slashes)
    if (c == L'\\') c = L'/';
  struct Spelling {
    const char* what;
    std::wstring path;
  } spellings[] = {
      {"the same string", full},
      {"upper case", upper},
      {"forward slashes", slashes},
      {"a dot and a climb", dir.Path() + L"\\.\\sub\\..\\" + name},
      {"relative to the current folder", name},
      {"the short name", std::wstring(shortName, n)},
  };
  // The sub folder must exist for "\sub\.." to resolve.
  ASSERT_TRUE(dir.Write(L"sub\\placeholder", "x"));
  ASSERT_TRUE(n > 0 && n < MAX_PATH && std::wstring(shortName) != full) << "no short name under this system";
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  // The relative spelling resolves against the current folder, which is restored at the end.
  ASSERT_TRUE(SetCurrentDirectoryW(dir.Path().c_str()));
  // Both the password layout and the key-blob layout are tried.
  for (const wchar_t* password : {L"пароль", L""}) {
    SetPassword(password);
    for (const Spelling& s : spellings) {
      const std::string plain = Bytes(2345);
      ASSERT_TRUE(dir.Write(name, plain));
      // The source and destination are one file spelled two ways, so the in-place case must be
      // detected.
      EXPECT_EQ(0, EncryptPaths(full, s.path)) << s.what << ": " << Narrow(Text56());
      const std::string cipher = dir.Read(name);
      EXPECT_GT(cipher.size(), plain.size()) << s.what;
      EXPECT_EQ(0, DecryptPaths(s.path, full)) << s.what << ": " << Narrow(Text56());
      EXPECT_TRUE(plain == dir.Read(name)) << s.what;
    }
  }
  SetCurrentDirectoryW(previous);
}

// About one wrong key in 256 passes the padding check: decrypted in place with such a
// password, the file holds garbage, but the encrypted original is kept beside it.
TEST_F(Crypt, AWrongPasswordInPlaceKeepsTheEncryptedOriginal) {
  const std::string plain = Bytes(3000);
  ASSERT_TRUE(dir.Write(L"file.bin", plain));
  SetPassword(L"верный");
  ASSERT_EQ(0, Encrypt(L"file.bin", L"file.bin"));
  const std::string cipher = dir.Read(L"file.bin");
  std::wstring wrong;
  // With about one key in 256 passing, a wrong password turns up after a few hundred tries on
  // average. 5000 tries leave a wide margin.
  for (int i = 0; i < 5000 && wrong.empty(); ++i) {
    SetPassword(L"неверный " + std::to_wstring(i));
    // The probe decrypts to another file, so the encrypted original is left unchanged while
    // passwords are tried.
    if (Decrypt(L"file.bin", L"probe.bin") == 0) wrong = L"неверный " + std::to_wstring(i);
  }
  ASSERT_FALSE(wrong.empty()) << "no wrong password passed the padding check";
  SetPassword(wrong);
  EXPECT_EQ(0, Decrypt(L"file.bin", L"file.bin"));
  EXPECT_FALSE(plain == dir.Read(L"file.bin"));
  // The encrypted original is kept beside the output under the name file.bin.encrypted.
  EXPECT_TRUE(cipher == dir.Read(L"file.bin.encrypted")) << "the encrypted original is kept";
  SetPassword(L"верный");
  EXPECT_EQ(0, Decrypt(L"file.bin.encrypted", L"back.bin"));
  EXPECT_TRUE(plain == dir.Read(L"back.bin"));
}

TEST_F(Crypt, FailuresLeaveTheDestinationAsItWasAndNoOtherFile) {
  const std::string kept = "the user's previous copy";
  const std::string plain = Bytes(5000);
  ASSERT_TRUE(dir.Write(L"plain.bin", plain));
  SetPassword(L"правильный");
  ASSERT_EQ(0, Encrypt(L"plain.bin", L"cipher.bin"));
  const std::string cipher = dir.Read(L"cipher.bin");
  std::string damaged = cipher;
  // The third-to-last byte lies in the last 8-byte block.
  damaged[damaged.size() - 3] ^= 0x55;  // the padding of the last block no longer checks
  ASSERT_TRUE(dir.Write(L"damaged.bin", damaged));
  // Cutting 3 bytes leaves a length that is not a whole number of blocks.
  ASSERT_TRUE(dir.Write(L"cut.bin", cipher.substr(0, cipher.size() - 3)));
  ASSERT_TRUE(dir.Write(L"empty.bin", ""));

  struct Case {
    const char* what;
    const wchar_t* password;
    bool encrypt;
    std::wstring source;
    DWORD error;
  } cases[] = {
      {"a wrong password", L"неправильный", false, L"cipher.bin", DWORD(NTE_BAD_DATA)},
      {"a damaged last block", L"правильный", false, L"damaged.bin", DWORD(NTE_BAD_DATA)},
      {"a cut ciphertext", L"правильный", false, L"cut.bin", DWORD(NTE_BAD_DATA)},
      // Asked to unpad no data at all, Wine's provider reads before its buffer.
      {"an empty ciphertext", L"правильный", false, L"empty.bin", DWORD(NTE_BAD_DATA)},
      {"an empty ciphertext without a password", L"", false, L"empty.bin", DWORD(NTE_BAD_DATA)},
      {"a missing source", L"правильный", true, L"missing.bin", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetPassword(c.password);
    // keep.bin is rewritten before each case, so each case checks against the same earlier copy.
    ASSERT_TRUE(dir.Write(L"keep.bin", kept));
    long result = c.encrypt ? Encrypt(c.source, L"keep.bin") : Decrypt(c.source, L"keep.bin");
    EXPECT_EQ(56, result) << c.what;
    EXPECT_EQ(Expected56(c.error), Text56()) << c.what << ": " << Narrow(Text56());
    EXPECT_EQ(kept, dir.Read(L"keep.bin")) << c.what;
  }
  // Nothing but the files written here: no side file left behind.
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(dir.File(L"*").c_str(), &found);
  ASSERT_NE(INVALID_HANDLE_VALUE, find);
  do {
    if (found.cFileName[0] != L'.') names.push_back(found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  // The six files are the ones this test wrote itself. A count above 6 would mean a failed call
  // left a file behind.
  EXPECT_EQ(6u, names.size()) << "plain, cipher, damaged, cut, empty, keep";
}
}  // namespace
