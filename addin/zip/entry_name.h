// Names of archive entries as the unpacker uses them.
#pragma once
#include <string>

// The stored name as wide text: UTF-8 when the entry says so (general-purpose flag bit 11,
// as Python writes non-ASCII names), or when a Unix tool made it and it is valid UTF-8
// (Info-ZIP stores the locale's UTF-8 without the flag); else the ANSI code page. Forward
// slashes become backslashes. `madeBy` is the central record's "version made by".
std::wstring DecodeEntryName(const std::string& stored, unsigned long flags, unsigned long madeBy);

// The name as the archive stores it: in the ANSI code page (Windows-1251 in the office),
// as handhelds and 1C read names, when that holds it exactly; else as UTF-8, with the
// language-encoding flag (bit 11) added to *flags.
std::string EncodeEntryName(const std::wstring& name, unsigned long* flags);
const unsigned long kUtf8NameFlag = 0x800;
// "Version made by" for a UTF-8 name: NTFS, zip 2.0. Info-ZIP's unzip takes a name from an
// MS-DOS host (what minizip writes by default) for OEM text even with the flag set.
const unsigned long kMadeByNtfs = (11 << 8) | 20;

// True when the name stays inside the destination folder: not empty, not absolute, no
// drive or stream colon, and no ".." component.
bool IsSafeEntryName(const std::wstring& name);
