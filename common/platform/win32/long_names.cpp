/*
 * Resolves the long form of a name inside a folder and returns only its last component. If
 * resolution fails or the result does not fit the buffer, the trimmed name is returned as it is.
 */
#include "platform/long_names.h"

#include <windows.h>

#include "platform/files.h"

std::string LongFileName(const std::string& folder, const std::string& name) {
    std::string trimmed = TrimWindowsName(name);
    std::string path = JoinPath(folder, trimmed);
    char full[MAX_PATH * 2];
    DWORD n = GetLongPathNameA(path.c_str(), full, sizeof full);
    if (n == 0 || n >= sizeof full) return trimmed;
    std::string resolved(full, n);
    std::size_t cut = resolved.find_last_of("\\/");
    return cut == std::string::npos ? resolved : resolved.substr(cut + 1);
}
