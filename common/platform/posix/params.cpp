// The POSIX parameters store: a text file standing in for HKEY_LOCAL_MACHINE.
//
//   ; Velora parameters (stands in for the Windows registry)
//   [SYSTEM\CurrentControlSet\Services\VeloraService\Parameters]
//   ExchFolder=sz:/srv/exchange
//   Version=dword:00000003
//
// Texts are ANSI (Windows-1251) in the program and UTF-8 in the file; control bytes, '%',
// byte 0x98 and the field delimiters ('=' in names, ']' in key names) are written as %HH, so
// any byte survives. Key and value names compare without case, as the registry's do.
// Every change rewrites the file through a temporary and a rename, under an exclusive lock
// on "<file>.lock" (flock, which also excludes other threads of this process).
#include "platform/params.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/posix/cp1251.h"

namespace {
// One named value: a DWORD when isDword is set, otherwise the ANSI text in text.
struct Value {
    std::string name;
    bool isDword = false;
    std::uint32_t dword = 0;
    std::string text;
};
// One section of the file. The same key name may appear in several Key entries, for example once
// from each file that is read.
struct Key {
    std::string name;
    std::vector<Value> values;
};
typedef std::vector<Key> Store;

std::mutex g_mutex;  // keeps the threads of this process from sharing one lock descriptor

// Compares key and value names without case under Windows-1251, so Cyrillic names match in either
// case as well.
bool SameName(const std::string& a, const std::string& b) {
    return AnsiCompareNoCase(a.c_str(), b.c_str()) == 0;
}

// Key paths: separators collapsed, no leading or trailing backslash.
std::string NormalKey(const char* key) {
    // Example: "\\SYSTEM\\\\Foo\\" becomes "SYSTEM\Foo", so differently written paths find the
    // same section.
    std::string out;
    for (const char* p = key; *p; ++p) {
        if (*p == '\\' && (out.empty() || out.back() == '\\')) continue;
        out.push_back(*p);
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

// delimiter is the byte that would end the field: ']' for key names, '=' for value names, and 0
// for text, which has none. Example: a value name "a=b" is written "a%3Db", and "50%" becomes
// "50%25". Every other byte is written as the UTF-8 form of its Windows-1251 character.
std::string Escape(const std::string& ansi, char delimiter) {
    std::string out;
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(ansi[i]);
        // A value name must not start like a comment or a key line.
        bool leading = delimiter == '=' && i == 0 && (c == ';' || c == '[');
        // '%' is always escaped, so Unescape can treat every valid "%HH" as an escaped byte.
        if (c < 0x20 || c == 0x7F || c == 0x98 || c == '%' || (delimiter && c == delimiter) || leading) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            AppendUtf8(&out, Cp1251ToUnicode(c));
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses Escape: "%HH" with two hex digits gives that byte, and a '%' without them is kept as it
// is. Any other character is read as UTF-8 and mapped back to Windows-1251; code points above
// 0xFFFF become '?'.
std::string Unescape(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
            i += 3;
            continue;
        }
        std::uint32_t cp;
        i += DecodeUtf8(text, i, &cp);
        out.push_back(cp > 0xFFFF ? '?' : static_cast<char>(UnicodeToCp1251(static_cast<char16_t>(cp))));
    }
    return out;
}

// Lines may end in "\n" or "\r\n". Empty lines and lines starting with ';' are skipped.
void Parse(const std::string& data, Store* store) {
    Key* current = nullptr;
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t end = data.find('\n', pos);
        if (end == std::string::npos) end = data.size();
        std::string line = data.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // rfind finds the last ']', and ']' inside a key name is always escaped. A key line
            // without it sets current to null, so the values below it are dropped until the next
            // valid key line.
            std::size_t close = line.rfind(']');
            if (close == std::string::npos || close == 0) { current = nullptr; continue; }
            store->push_back(Key{Unescape(line.substr(1, close - 1)), {}});
            current = &store->back();
            continue;
        }
        // The first '=' ends the name, because '=' inside names is always escaped. Value lines
        // before any key line are ignored.
        std::size_t eq = line.find('=');
        if (!current || eq == std::string::npos) continue;
        Value v;
        v.name = Unescape(line.substr(0, eq));
        std::string rest = line.substr(eq + 1);
        // Example: "Version=dword:0000000A" gives 10. Any text after the hex digits makes the line
        // damaged.
        if (rest.compare(0, 6, "dword:") == 0) {
            char* stop = nullptr;
            unsigned long n = std::strtoul(rest.c_str() + 6, &stop, 16);
            if (stop == rest.c_str() + 6 || *stop) continue;  // damaged line: ignore it
            v.isDword = true;
            v.dword = static_cast<std::uint32_t>(n);
        } else if (rest.compare(0, 3, "sz:") == 0) {
            v.text = Unescape(rest.substr(3));
        } else {
            // An unknown type prefix is skipped the same way, so such a line is lost at the next
            // rewrite.
            continue;
        }
        current->values.push_back(v);
    }
}

// Writes the keys in store order, each followed by its values, so a load and a rewrite keep the
// order of the file.
std::string Format(const Store& store) {
    std::string out = "; Velora parameters (stands in for the Windows registry)\n";
    for (const Key& k : store) {
        out += "[" + Escape(k.name, ']') + "]\n";
        for (const Value& v : k.values) {
            out += Escape(v.name, '=') + "=";
            if (v.isDword) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "dword:%08X", v.dword);
                out += hex;
            } else {
                out += "sz:" + Escape(v.text, 0);
            }
            out += "\n";
        }
    }
    return out;
}

// A missing file counts as success with no data, so a store not written yet reads as empty. Any
// other open or read error fails.
bool ReadAll(const std::string& path, std::string* data, bool* missing) {
    *missing = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT;
        return *missing;
    }
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { ::close(fd); return false; }
        if (n == 0) break;
        data->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool WriteAll(const std::string& path, const std::string& data) {
    // The temporary file gets the process id so two processes never write the same temporary. It
    // sits beside the target, on the same file system, so the rename can replace the target in one
    // step.
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) { ::close(fd); ::unlink(tmp.c_str()); return false; }
        done += static_cast<std::size_t>(n);
    }
    // fsync comes before the rename, so the new name never points to data that is not yet on disk.
    // On any failure the temporary is removed and the old file stays.
    bool ok = ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// "/a/b" gives "/a", "/b" gives "/", and a bare name gives "" (no folder to create).
std::string ParentFolder(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Holds the store's file lock for one operation.
class StoreLock {
public:
    // guard_ is the first member, so the process mutex is taken before the file lock and released
    // only after it. The lock lives on a separate ".lock" file because the store file itself is
    // replaced by each rename, and a lock held on it would stay with the old copy.
    StoreLock(bool exclusive) : guard_(g_mutex) {
        path_ = ParamsLocation();
        std::string parent = ParentFolder(path_);
        // Only writers create the folder; a reader in a folder that does not exist just finds the
        // lock unusable.
        if (exclusive && !parent.empty() && !FolderExists(parent)) CreateFolderTree(parent);
        fd_ = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // When the lock file cannot be opened or locked, fd_ stays -1 and Held is false. Writers
        // give up then; readers still call Load.
        if (fd_ < 0) return;
        int r;
        do {
            r = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    bool Held() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    // Appends to store without clearing it, so LoadForRead can put the settings file first and
    // this file after it.
    bool Load(Store* store) const {
        std::string data;
        bool missing;
        if (!ReadAll(path_, &data, &missing)) return false;
        Parse(data, store);
        return true;
    }

private:
    std::lock_guard<std::mutex> guard_;
    std::string path_;
    int fd_ = -1;
};

// Readers may run where the lock file cannot be created (a read-only folder): they then read
// without it, which is safe because writers replace the file in one rename.
// The administrator's file (read-only to the service) comes first, so its values stand over
// those the service keeps in its own file; a missing one is no fault.
std::string SettingsLocation() {
    const char* env = std::getenv("VELORA_SETTINGS");
    if (env && *env) return env;
    const char* params = std::getenv("VELORA_PARAMS");
    if ((!params || !*params) && ::geteuid() == 0) return "/etc/velora/params.ini";
    return "";
}

bool LoadForRead(Store* store) {
    const std::string settings = SettingsLocation();
    if (!settings.empty()) {
        std::string data;
        bool missing;
        // A settings file that exists but cannot be read fails the whole read; a missing one adds
        // nothing.
        if (!ReadAll(settings, &data, &missing)) return false;
        Parse(data, store);
    }
    // Shared lock: other readers may run at once, and writers wait.
    StoreLock lock(false);
    return lock.Load(store);
}

// Returns the first matching section, so a duplicate section farther down is never changed by
// Update.
Key* FindKey(Store& store, const std::string& name) {
    for (Key& k : store)
        if (SameName(k.name, name)) return &k;
    return nullptr;
}

// Searches every section with the key's name in load order and returns the first match. Because
// LoadForRead puts the settings file first, a value there hides the same value in the writable
// file.
const Value* FindValue(const Store& store, const char* key, const char* name) {
    std::string k = NormalKey(key);
    for (const Key& item : store) {
        if (!SameName(item.name, k)) continue;
        for (const Value& v : item.values)
            if (SameName(v.name, name)) return &v;
    }
    return nullptr;
}

// Only the writable file is loaded here, so values from the settings file are never copied into
// it.
bool Update(const char* key, const char* name, const Value& value) {
    if (!key || !name) return false;
    std::string k = NormalKey(key);
    if (k.empty()) return false;
    StoreLock lock(true);
    if (!lock.Held()) return false;
    Store store;
    if (!lock.Load(&store)) return false;
    // A key missing from the file is added at the end under its normalized name. An existing key
    // keeps its old spelling.
    Key* item = FindKey(store, k);
    if (!item) {
        store.push_back(Key{k, {}});
        item = &store.back();
    }
    Value v = value;
    v.name = name;
    bool replaced = false;
    // Every value with this name, in any case, is replaced, even one of the other type: writing a
    // DWORD over a text value turns it into a DWORD. The value name takes the caller's spelling.
    for (Value& old : item->values) {
        if (SameName(old.name, name)) {
            old = v;
            replaced = true;
        }
    }
    if (!replaced) item->values.push_back(v);
    return WriteAll(lock.Path(), Format(store));
}
}  // namespace

bool ParamsWriteString(const char* key, const char* name, const char* value) {
    if (!value) return false;
    Value v;
    v.text = value;
    return Update(key, name, v);
}

bool ParamsWriteDword(const char* key, const char* name, std::uint32_t value) {
    Value v;
    v.isDword = true;
    v.dword = value;
    return Update(key, name, v);
}

// The buffer is cleared before any other check, so it holds "" after every failure except a
// missing buffer or a size of 0.
bool ParamsReadString(const char* key, const char* name, char* buffer, std::size_t size) {
    if (!buffer || size == 0) return false;
    buffer[0] = '\0';
    if (!key || !name) return false;
    Store store;
    if (!LoadForRead(&store)) return false;
    const Value* v = FindValue(store, key, name);
    // The text and its terminator must fit: "abc" needs a size of at least 4. A DWORD value read
    // as a string fails.
    if (!v || v->isDword || v->text.size() + 1 > size) return false;
    std::memcpy(buffer, v->text.c_str(), v->text.size() + 1);
    return true;
}

// value is left unchanged on failure.
bool ParamsReadDword(const char* key, const char* name, std::uint32_t* value) {
    if (!key || !name || !value) return false;
    Store store;
    if (!LoadForRead(&store)) return false;
    const Value* v = FindValue(store, key, name);
    if (!v || !v->isDword) return false;
    *value = v->dword;
    return true;
}

bool ParamsDeleteTree(const char* key) {
    if (!key) return false;
    std::string k = NormalKey(key);
    if (k.empty()) return false;
    StoreLock lock(true);
    if (!lock.Held()) return false;
    Store store;
    if (!lock.Load(&store)) return false;
    Store kept;
    bool found = false;
    for (Key& item : store) {
        // A key counts as below k only when k is followed by a backslash: deleting "A\B" also
        // removes "a\b\c" but not "A\BC".
        bool below = item.name.size() > k.size() && item.name[k.size()] == '\\' &&
                     SameName(item.name.substr(0, k.size()), k);
        if (SameName(item.name, k) || below) {
            found = true;
        } else {
            kept.push_back(item);
        }
    }
    // When nothing matches, the file is not rewritten. Keys in the settings file are never removed
    // and can still be read afterwards.
    if (!found) return false;
    return WriteAll(lock.Path(), Format(kept));
}

// Without HOME the per-user file goes under /tmp.
std::string ParamsLocation() {
    const char* env = std::getenv("VELORA_PARAMS");
    if (env && *env) return env;
    if (::geteuid() == 0) return "/var/lib/velora/params.ini";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.velora/params.ini";
}
