// Names as Windows resolves them: it drops the dots and spaces that end a path component, and
// an 8.3 short name ("FROM1C~1.ZIP") opens the file that has it, so one file can be reached by
// several names.
#pragma once
#include <string>

// `name` without the dots and spaces at its end ("PPC1. " is PPC1).
inline std::string TrimWindowsName(const std::string& name) {
    std::size_t end = name.find_last_not_of(". ");
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

// Whether `name` has the shape of a short name that Windows makes for a longer one: at most
// eight characters with a '~' before an extension of at most three.
inline bool LooksLikeShortName(const std::string& name) {
    std::size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    return !base.empty() && base.size() <= 8 && extension.size() <= 3 &&
           extension.find('.') == std::string::npos && base.find('~') != std::string::npos;
}

// The name of an existing file or folder `name` inside `folder` as the file system keeps it:
// its long name on Windows (for a short name too), `name` elsewhere; trimmed either way.
std::string LongFileName(const std::string& folder, const std::string& name);
