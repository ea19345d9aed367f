/*
 * POSIX file systems keep no short names, so only the trailing dots and spaces are dropped.
 */
#include "platform/long_names.h"

std::string LongFileName(const std::string&, const std::string& name) { return TrimWindowsName(name); }
