/*
 * Builds a throwaway exchange folder on disk and the table that the device views are expected to
 * show for it. BuildExchangeFixture writes a UTF-16 config.xml listing six devices, their folders
 * and one stray folder, connection stamps, waiting files, Status.txt and Stack.txt records, and
 * two log files, some of them deliberately cut short. FixtureRecord and WriteFixtureFile are
 * reused by tests that rewrite single files afterwards. FixtureTable must be called after
 * BuildExchangeFixture with the same `now`, because it reads a file modification time from the
 * built folder.
 */
#include "exchange_fixture.h"

#include <cstdio>
#include <ctime>

#include "platform/codepage.h"
#include "platform/files.h"
#include "exchange_state.h"

// Indexed by FixtureDevice; the three arrays must stay in the same order as the enum and as
// config.xml.
const char* const kFixtureIds[kFixtureDevices] = {
    "11111111-1111-1111-1111-111111111111", "22222222-2222-2222-2222-222222222222",
    "33333333-3333-3333-3333-333333333333", "44444444-4444-4444-4444-444444444444",
    "55555555-5555-5555-5555-555555555555", "66666666-6666-6666-6666-666666666666"};
const char* const kFixtureAgents[kFixtureDevices] = {"Иванов", "Петров", "Сидоров", "Кузнецов", "Смирнов", "Попов"};
const char* const kFixtureFolders[kFixtureDevices] = {"PPC1", "PPC2", "PPC3", "PPC4", "PPC5", "PPC6"};
const char* const kFixtureUnconfigured = "OLD7";

bool WriteFixtureFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = FileOpen(path, "wb");
    if (!f) return false;
    // A short write still falls through to fclose; fclose sits left of && so the file is closed
    // whatever `ok` is, and the result is true only if every byte was written and the close
    // succeeded.
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// device must be below kFixtureDevices, as it indexes the arrays unchecked. For example,
// kBothWays, "To1C.zip", 305419896 gives the PPC3 identifier, Сидоров, PPC3\To1C.zip, the fixed
// stamp and 305419896, separated by tabs and ended by CR LF.
std::string FixtureRecord(int device, const std::string& file, std::uint32_t crc) {
    return std::string(kFixtureIds[device]) + "\t" + kFixtureAgents[device] + "\t" + kFixtureFolders[device] + "\\" +
           file + "\t2026-12-11 09-30-05\t" + std::to_string(crc) + "\r\n";
}

namespace {
// config.xml as the control panel's template writes it: UTF-16 LE with a byte-order mark.
std::string Utf16File(const std::string& ansi) {
    // U+FEFF first, so the file opens with the bytes FF FE.
    std::u16string text = u"\xFEFF" + AnsiToUtf16(ansi);
    std::string bytes;
    for (char16_t c : text) {
        // Low byte before high byte (little endian): 'A' (0x0041) becomes 41 00.
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

std::string Device(const std::string& exchange, int device) { return JoinPath(exchange, kFixtureFolders[device]); }

// The stamp reads "identifier|agent|seconds".
void Connected(const std::string& exchange, int device, std::int64_t when) {
    WriteFixtureFile(JoinPath(Device(exchange, device), "LastConnectionTime"),
                     std::string(kFixtureIds[device]) + "|" + kFixtureAgents[device] + "|" + std::to_string(when));
}
}  // namespace

std::int64_t FixtureLocalMoment(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies to that date, so a summer moment is
    // not shifted by an hour.
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

std::string FixtureLocalText(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm = {};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char text[32];
    // strftime returns 0 if the text does not fit; an empty string is returned then. The 19
    // characters always fit in 32.
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) ? text : "";
}

void BuildExchangeFixture(const std::string& folder, std::int64_t now) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<VeloraServer VERSION=\"1.0\">\r\n"
                      "\t<ServerConfig PortExternal=\"5555\" />\r\n";
    for (int i = 0; i < kFixtureDevices; ++i)
        xml += std::string("\t<PPC DEVICE_ID=\"") + kFixtureIds[i] + "\" PSEUDONIM=\"" + kFixtureAgents[i] +
               "\" DIRECTORY=\"" + kFixtureFolders[i] + "\" />\r\n";
    xml += "</VeloraServer>\r\n";
    // The device folders are created below this one, so it has to exist first.
    CreateFolderTree(folder);
    WriteFixtureFile(JoinPath(folder, "config.xml"), Utf16File(xml));
    for (int i = 0; i < kFixtureDevices; ++i) CreateFolder(Device(folder, i));
    CreateFolder(JoinPath(folder, kFixtureUnconfigured));

    // kNeverConnected gets no stamp, and kPartial is dated three days back so it does not count as
    // connected today.
    for (int i : {kIdleToday, kBothWays, kLocked, kNamed}) Connected(folder, i, now);
    Connected(folder, kPartial, now - 3 * 86400);

    WriteFixtureFile(JoinPath(Device(folder, kBothWays), "From1C.zip"), std::string(kFixtureFrom1CSize, 'f'));
    WriteFixtureFile(JoinPath(Device(folder, kBothWays), "To1C.zip"), std::string(kFixtureTo1CSize, 't'));
    WriteFixtureFile(JoinPath(Device(folder, kPartial), "download.tmp"), std::string(kFixturePartialSize, 'p'));
    WriteFixtureFile(JoinPath(Device(folder, kPartial), "CRC"), std::to_string(kFixturePartialCrc));
    WriteFixtureFile(JoinPath(Device(folder, kLocked), "lock"), "");
    WriteFixtureFile(JoinPath(Device(folder, kNamed), "report.dat"), std::string(kFixtureNamedSize, 'r'));

    // The idle device's upload was taken by 1C: its record stays, its file is gone.
    std::string status = FixtureRecord(kIdleToday, "To1C.zip", 1) + FixtureRecord(kBothWays, "To1C.zip", kFixtureTo1CCrc);
    // The named device's record is being written: its CRC 99 has reached the disk as "9" so
    // far, and no line end yet.
    WriteFixtureFile(JoinPath(Device(folder, kNamed), "To1C.zip"), "x");
    // The record ends in "99\r\n"; dropping the last 3 characters leaves the CRC as "9" with no
    // line end.
    std::string cut = FixtureRecord(kNamed, "To1C.zip", 99);
    WriteFixtureFile(JoinPath(folder, "Status.txt"), status + cut.substr(0, cut.size() - 3));
    // Only report.dat exists in the folder, so the taken.dat record must not appear as a waiting
    // upload.
    WriteFixtureFile(JoinPath(folder, "Stack.txt"),
                     FixtureRecord(kNamed, "report.dat", kFixtureNamedCrc) + FixtureRecord(kNamed, "taken.dat", 5));

    // The service's log as it writes it: the device with both ways was replaced twice, the later
    // time in log.txt; the idle device once, before the log was rotated; the locked one's line
    // is still being written.
    auto replaced = [](const char* stamp, std::string id, std::uint32_t crc, std::uint64_t size) {
        // The line layout the reader's log parser expects: stamp, address, IN, identifier,
        // message, CRC and size, then CR LF.
        return std::string(stamp) + " 192.168.0.5:4012 IN " + id + " To1C.zip replaced before 1C took it: CRC " +
               std::to_string(crc) + " size " + std::to_string(size) + "\r\n";
    };
    WriteFixtureFile(JoinPath(folder, "log.1.txt"),
                     "2026-12-10 17-59-58 Service started\r\n" +
                         replaced("2026-12-10 18-00-00", kFixtureIds[kIdleToday], 7, 300) +
                         replaced("2026-12-10 18-05-00", kFixtureIds[kBothWays], 9, 200));
    // Without its CR LF this line is still being written, so the locked device gets no
    // replacement.
    std::string cutLine = replaced("2026-12-11 10-00-00", kFixtureIds[kLocked], 8, 100);
    WriteFixtureFile(JoinPath(folder, "log.txt"),
                     replaced("2026-12-11 09-31-00", kFixtureIds[kBothWays], 11, 400) +
                         "2026-12-11 09-31-01 192.168.0.5:4012 IN " + kFixtureIds[kBothWays] + " Upload of 400 bytes\r\n" +
                         cutLine.substr(0, cutLine.size() - 2));
}

std::vector<std::vector<std::string>> FixtureTable(const std::string& folder, std::int64_t now, RowLanguage language) {
    bool ru = language == RowLanguage::Russian;
    FileItem from1C;
    // The From1C.zip time is the moment the fixture wrote the file, so it is read back here rather
    // than derived from `now`.
    GetFileItem(JoinPath(JoinPath(folder, "PPC3"), "From1C.zip"), &from1C);
    const std::string today = FixtureLocalText(now), before = FixtureLocalText(now - 3 * 86400),
                      made = FixtureLocalText(FileTimeToUnix(from1C.lastWriteTime)), e;
    const std::string never = ru ? "никогда" : "never", yes = ru ? "да" : "yes",
                      stray = ru ? "(нет в config.xml)" : "(not in config.xml)";
    std::vector<std::string> titles =
        ru ? std::vector<std::string>{"Агент", "Идентификатор КПК", "Папка", "Подключение", "Из 1С, байт",
                                      "Из 1С, время", "Для 1С", "Для 1С, байт", "Для 1С, CRC", "Именованные",
                                      "Недокачано, байт", "Недокачано, CRC", "Блокировка 1С", "Заменено до 1С"}
           : std::vector<std::string>{"Agent", "Device ID", "Folder", "Last connection", "From 1C, bytes",
                                      "From 1C, time", "For 1C", "For 1C, bytes", "For 1C, CRC", "Named uploads",
                                      "Partial, bytes", "Partial, CRC", "1C lock", "Replaced before 1C"};
    const std::string bytes = ru ? " байт" : " bytes";
    // Rows in morning order: PPC1 and PPC4 (not connected today), then PPC2, PPC6, PPC3, PPC5 by
    // agent name, then OLD7. PPC3 shows CRC 11 from log.txt, not the earlier CRC 9 from log.1.txt,
    // and the other numbers repeat the size and CRC constants of the header.
    return {
        titles,
        {kFixtureAgents[0], kFixtureIds[0], "PPC1", never, e, e, e, e, e, e, e, e, e, e},
        {kFixtureAgents[3], kFixtureIds[3], "PPC4", before, e, e, e, e, e, e, "20480", "4000000000", e, e},
        {kFixtureAgents[1], kFixtureIds[1], "PPC2", today, e, e, e, e, e, e, e, e, e,
         "2026-12-10 18-00-00, CRC 7, 300" + bytes},
        {kFixtureAgents[5], kFixtureIds[5], "PPC6", today, e, e, e, e, e, "report.dat (120)", e, e, e, e},
        {kFixtureAgents[2], kFixtureIds[2], "PPC3", today, "1000", made, "To1C.zip", "500", "305419896", e, e, e, e,
         "2026-12-11 09-31-00, CRC 11, 400" + bytes},
        {kFixtureAgents[4], kFixtureIds[4], "PPC5", today, e, e, e, e, e, e, e, e, yes, e},
        {stray, e, "OLD7", e, e, e, e, e, e, e, e, e, e, e},
    };
}
