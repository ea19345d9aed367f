#include "exchange/text_table.h"

#include <cerrno>
#include <cstdio>

#include "exchange/file_ops.h"
#include "platform/files.h"
#include "transfer_records.h"

bool TextTable::Load(const std::string& path, bool* missing) {
    Clear();
    path_ = path;
    if (missing) *missing = false;
    FileHandle f(FileOpen(path.c_str(), "rb"));
    if (!f) {
        // Only "not found" is an empty table; a file there that cannot be opened (no handles
        // left, a reader allowing no sharing) is not.
        if (missing) *missing = errno == ENOENT;
        return false;
    }
    std::string content;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) content.append(buffer, n);
    if (std::ferror(f.get())) return false;
    f.reset();

    // Lines of any length are kept whole: a record cut in two would be rewritten as two
    // broken records.
    lines_ = SplitRecordLines(content, false);
    return true;
}

bool TextTable::Save() {
    std::string content = FormatRecordFile(lines_);
    // A new file replaces the old one in one step: a failed write (full disk) keeps every
    // record the old file had instead of leaving it cut short.
    bool ok = !path_.empty() && ReplaceFileContent(path_, content);
    lines_.clear();
    current_ = 0;
    return ok;
}

int TextTable::Find(int field, const std::string& value, int after) const {
    std::size_t start = after < 0 ? 0 : static_cast<std::size_t>(after) + 1;
    for (std::size_t i = start; i < lines_.size(); ++i)
        if (GetField(lines_[i], field) == value) return static_cast<int>(i);
    return -1;
}

void TextTable::Select(int index) {
    if (lines_.empty()) return;
    long long n = static_cast<long long>(lines_.size());
    long long i = index % n;
    if (i < 0) i += n;
    current_ = static_cast<std::size_t>(i);
}

const std::string& TextTable::Current() const {
    static const std::string empty;
    return current_ < lines_.size() ? lines_[current_] : empty;
}

void TextTable::SetCurrent(const std::string& text) {
    if (current_ < lines_.size()) lines_[current_] = text;
}

void TextTable::Append() {
    lines_.emplace_back();
    current_ = lines_.size() - 1;
}

bool TextTable::Next() {
    if (current_ + 1 < lines_.size()) {
        ++current_;
        return true;
    }
    current_ = lines_.size();
    return false;
}

bool TextTable::AtEnd() const { return lines_.empty() || current_ >= lines_.size(); }

void TextTable::DeleteCurrent() {
    if (current_ < lines_.size()) lines_.erase(lines_.begin() + static_cast<long>(current_));
}

void TextTable::Clear() {
    lines_.clear();
    current_ = 0;
}

std::string TextTable::GetField(const std::string& row, int index) { return GetRecordField(row, index); }

std::string TextTable::SetField(const std::string& row, int index, const std::string& value) {
    return SetRecordField(row, index, value);
}
