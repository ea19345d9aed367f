/*
 * Reads and writes TAB-separated record lines field by field. SplitFields is the one tokenizer
 * behind every accessor, so each call splits the whole line again. SetRecordField rebuilds a line
 * from its fields, and GetRecordField and ParseRecord read fields back. SplitRecordLines and
 * FormatRecordFile turn a file's bytes into lines and back. Placeholders fill empty positions on
 * writing and read back as "".
 */
#include "transfer_records.h"

namespace {
const char kPlaceholder[] = "\x01";

// A run of TABs, or a TAB at either end, yields no field: "a", TAB, TAB, "b", TAB gives the two
// fields a and b. An empty value must therefore be written as a placeholder, or the fields after
// it would shift left.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == '\t') ++i;
        if (i >= line.size()) break;
        std::size_t end = line.find('\t', i);
        if (end == std::string::npos) end = line.size();
        fields.push_back(line.substr(i, end - i));
        i = end;
    }
    return fields;
}

bool ParseCrc(const std::string& text, std::uint32_t* out) {
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so v never goes beyond ten times the 32-bit limit plus 9:
        // "4294967295" passes, "4294967296" fails, and leading zeros are allowed up to 20
        // characters.
        if (v > 0xFFFFFFFFu) return false;
    }
    *out = static_cast<std::uint32_t>(v);
    return true;
}
}  // namespace

int RecordFieldCount(const std::string& line) { return static_cast<int>(SplitFields(line).size()); }

std::string GetRecordField(const std::string& line, int index) {
    if (index < 0) return std::string();
    std::vector<std::string> fields = SplitFields(line);
    if (static_cast<std::size_t>(index) >= fields.size()) return std::string();
    const std::string& f = fields[static_cast<std::size_t>(index)];
    return f == kPlaceholder ? std::string() : f;
}

std::string SetRecordField(const std::string& line, int index, const std::string& value) {
    if (index < 0) return line;
    std::vector<std::string> fields = SplitFields(line);
    while (fields.size() <= static_cast<std::size_t>(index)) fields.push_back(kPlaceholder);
    std::string clean = value;
    for (char& c : clean)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    fields[static_cast<std::size_t>(index)] = clean.empty() ? std::string(kPlaceholder) : clean;
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out.push_back('\t');
        out += fields[i];
    }
    return out;
}

std::vector<std::string> SplitRecordLines(const std::string& content, bool completeOnly, int* incomplete) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t nl = content.find('\n', start);
        if (nl == std::string::npos) {
            if (completeOnly) {
                if (incomplete) ++*incomplete;
                break;
            }
            // Lines of any length are kept whole; one trailing control byte is cut.
            std::string line = content.substr(start);
            // The line is not empty here, because start is below content.size(). Bytes 10 to 31
            // count as control bytes, so a trailing CR, for one, is cut.
            unsigned char last = static_cast<unsigned char>(line.back());
            if (last >= 10 && last <= 31) line.pop_back();
            lines.push_back(line);
            break;
        }
        std::string line = content.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();  // CR LF is one line end
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

bool ParseRecord(const std::string& line, TransferRecord* out) {
    // Built in a local so that *out stays untouched when the record is rejected. The agent name
    // and the time may be empty.
    TransferRecord r;
    r.deviceId = GetRecordField(line, kRecDeviceId);
    r.agentName = GetRecordField(line, kRecAgent);
    r.file = GetRecordField(line, kRecFile);
    r.time = GetRecordField(line, kRecTime);
    if (r.deviceId.empty() || r.file.empty() || !ParseCrc(GetRecordField(line, kRecCrc), &r.crc)) return false;
    *out = r;
    return true;
}

std::string FormatRecordFile(const std::vector<std::string>& lines) {
    std::string content;
    for (const std::string& line : lines) {
        content += line;
        // Every line gets its line end, the last one included, so a reader using completeOnly
        // keeps all of them.
        content += "\r\n";
    }
    return content;
}
