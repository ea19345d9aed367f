// The format of the transfer records Status.txt and Stack.txt of the exchange folder, as the
// service writes them: one record a line, each line ended by CR LF, fields separated by TABs
// (a run of TABs counts as one), a field that is the single byte 0x01 a placeholder for an
// empty value. The service writes them; the component, the exchange-folder reader and the soak
// read them, each with its own rules on top.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr char kStatusFileName[] = "Status.txt";  // one record a device: its default upload
constexpr char kStackFileName[] = "Stack.txt";    // the named uploads

// The fields of a record, by position.
enum RecordField { kRecDeviceId = 0, kRecAgent = 1, kRecFile = 2, kRecTime = 3, kRecCrc = 4, kRecFields = 5 };

struct TransferRecord {
    std::string deviceId;
    std::string agentName;
    std::string file;        // relative to the exchange folder, e.g. PPC1\To1C.zip
    std::string time;        // e.g. 2026-12-11 09-30-05
    std::uint32_t crc = 0;
};

// How many fields the line has (placeholders count).
int RecordFieldCount(const std::string& line);
// Field `index` of a line; "" when missing or a placeholder.
std::string GetRecordField(const std::string& line, int index);
// The line with field `index` set, missing fields before it filled with placeholders. An empty
// value is stored as a placeholder too, so that the fields after it keep their positions; a
// TAB or line end inside the value becomes a space.
std::string SetRecordField(const std::string& line, int index, const std::string& value);

// The lines of a record file's bytes, line ends removed (LF or CR LF). With `completeOnly` a
// last line without its line end is left out (the writer may be at it) and counted in
// *incomplete (when given); otherwise it is kept without one trailing control character.
std::vector<std::string> SplitRecordLines(const std::string& content, bool completeOnly, int* incomplete = nullptr);
// A whole record: a device identifier, a file and a CRC of unsigned decimal digits only.
bool ParseRecord(const std::string& line, TransferRecord* out);
// The bytes of a record file holding `lines`.
std::string FormatRecordFile(const std::vector<std::string>& lines);
