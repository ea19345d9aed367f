#include "exchange_folder.h"

#include <winnetwk.h>
#include <cwctype>

#include "app.h"
#include "message_box.h"
#include "service_values.h"
#include "text.h"

namespace {
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsFolder(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
bool CreateOne(const std::wstring& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    // "C:\a\" after "C:\a" was made, or a folder made by someone else meanwhile.
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && IsFolder(path)) return true;
    SetLastError(error);
    return false;
}
}  // namespace

bool CreateFolderPath(const std::wstring& path) {
    if (path.size() < 2 || path[0] != L'\\' || path[1] != L'\\') {
        // Create the prefix before every run of separators that follows a path component.
        for (size_t i = 1; i < path.size(); ++i) {
            if (!IsSeparator(path[i]) || IsSeparator(path[i - 1])) continue;
            std::wstring prefix = path.substr(0, i);
            if (GetFileAttributesW(prefix.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
            if (!CreateOne(prefix)) return false;
        }
    }
    return CreateOne(path);
}

bool EnsureExchangeFolder(HWND owner, const std::wstring& path) {
    if (IsFolder(path)) return true;
    if (!AskYesNo(Fmt(L"Каталог %ls не существует. Создать?", path.c_str()), owner)) return false;
    if (CreateFolderPath(path)) return true;
    ShowBox(BoxKind::Error, Fmt(L"Не удалось создать каталог %ls - %ls", path.c_str(), ErrorText().c_str()),
            owner);
    return false;
}

void LoadExchangeFolder() {
    char buffer[260] = "";
    ReadExchFolderValue(buffer, sizeof buffer);
    g_app.exchangeFolder = AnsiToWide(buffer);
}

bool CheckFolderIsAnsi(HWND owner, const std::wstring& folder) {
    bool lossless = true;
    WideToAnsi(folder, &lossless);
    if (lossless) return true;
    ShowBox(BoxKind::Error,
            Fmt(L"Путь %ls содержит символы, которых нет в кодовой странице Windows: служба не сможет "
                L"его открыть. Выберите другую папку.",
                folder.c_str()),
            owner);
    return false;
}

std::wstring UncOfMappedPath(const std::wstring& path, const DriveConnection& remoteOf) {
    if (path.size() < 2 || path[1] != L':' || !iswalpha(path[0])) return L"";
    std::wstring remote;
    if (!remoteOf(path.substr(0, 2), &remote) || remote.size() < 3 || remote.compare(0, 2, L"\\\\") != 0) return L"";
    while (!remote.empty() && remote.back() == L'\\') remote.pop_back();
    std::wstring rest = path.substr(2);
    if (!rest.empty() && rest[0] != L'\\' && rest[0] != L'/') rest = L"\\" + rest;
    return remote + rest;
}

bool MappedDriveConnection(const std::wstring& drive, std::wstring* remote) {
    if (GetDriveTypeW((drive + L"\\").c_str()) != DRIVE_REMOTE) return false;
    wchar_t name[1024];
    DWORD size = 1024;
    if (WNetGetConnectionW(drive.c_str(), name, &size) != NO_ERROR) return false;
    *remote = name;
    return true;
}

bool StoreExchangeFolder(HWND owner, const std::wstring& chosen) {
    // A mapped drive letter belongs to the user's logon; the service runs as the system and
    // does not see it, so the network path is offered in its place.
    std::wstring folder = chosen;
    std::wstring unc = UncOfMappedPath(folder, MappedDriveConnection);
    if (!unc.empty() &&
        AskYesNo(Fmt(L"Папка %ls находится на сетевом диске %ls, подключённом для вашей учётной записи. "
                     L"Служба работает от имени системы и этого диска не видит. Записать вместо него сетевой "
                     L"путь %ls? (Службе нужна учётная запись с доступом к этой общей папке, см. руководство.)",
                     folder.c_str(), folder.substr(0, 2).c_str(), unc.c_str()),
                 owner))
        folder = unc;
    if (!CheckFolderIsAnsi(owner, folder)) return false;
    if (!WriteExchFolderValue(WideToAnsi(folder).c_str())) {
        // The registry calls give their error as a result, not as the thread's last error.
        ShowBox(BoxKind::Error, L"Не удалось записать папку обмена данными в реестр.", owner);
        return false;
    }
    g_app.exchangeFolder = folder;
    return true;
}
