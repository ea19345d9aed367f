// The two objects of 1C:Enterprise 7's language that a module of the exchange with the
// handhelds works with besides the component: the global ФС (FS) for files, and the "Текст"
// (Text) object that writes a text file, as 1C makes its lock file, and reads one.
#pragma once
#include <string>
#include <vector>

// Runs a method of ФС, its name in lower case (Russian or English): СуществуетФайл,
// УдалитьФайл, ПереименоватьФайл (old, new, overwrite flag, 0 by default) and КопироватьФайл
// (source, target, overwrite flag, 1 by default), each answering 1 on success and 0 otherwise.
// False when ФС has no such method or the parameters do not fit it (*error says why).
bool CallFileSystem(const std::wstring& method, const std::vector<std::wstring>& args, double* result,
                    std::wstring* error);

// Writes the lines to the file in the ANSI code page, each ended by CR LF, as "Текст"'s
// Записать does; false when the file cannot be written.
bool WriteTextLines(const std::wstring& path, const std::vector<std::wstring>& lines);

// Reads a text file in the ANSI code page into lines, as "Текст"'s Открыть does: a line ends
// at LF, a CR before it is dropped; false when the file cannot be read.
bool ReadTextLines(const std::wstring& path, std::vector<std::wstring>* lines);
