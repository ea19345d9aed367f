// Frames, CRC-32, device codes, command fields, upload names and result names.
#include <gtest/gtest.h>

#include <cstring>

#include "exchange/upload_name.h"
#include "exchange/crc32.h"
#include "protocol/device_code.h"
#include "protocol/frames.h"
#include "protocol/result_codes.h"
#include "support.h"

// A status is a sign, a three-digit zero-padded code, a space, the text and a closing NUL, so its
// size is the text length plus 6: code 1 with no text gives "+001 \0".
TEST(Frames, StatusMessageBytes) {
    std::string welcome = FormatStatus(110, "Welcome!");
    EXPECT_EQ(welcome, std::string("+110 Welcome!\0", 14));
    std::string reject = FormatStatus(-150, "CRC error! Retransmit block!");
    EXPECT_EQ(reject.substr(0, 5), "-150 ");
    EXPECT_EQ(reject.size(), std::strlen("CRC error! Retransmit block!") + 6);
    EXPECT_EQ(reject.back(), '\0');
    EXPECT_EQ(FormatStatus(1, ""), std::string("+001 \0", 6));
}

// A header is nine digits, a colon, nine digits, a colon and ten digits, 30 characters plus the
// NUL, hence the 31-byte buffer; 305419896 pads to "0305419896".
TEST(Frames, BlockHeaderFormatAndParse) {
    char h[31];
    FormatBlockHeader(1, 2048, 305419896, h);
    EXPECT_STREQ(h, "000000001:000002048:0305419896");
    FormatBlockHeader(0, 0, 0, h);
    EXPECT_STREQ(h, "000000000:000000000:0000000000");
    // 4000000000 fills all ten CRC digits, and the parse must still give back each value
    // unchanged.
    FormatBlockHeader(7, 65536, 4000000000u, h);
    std::uint32_t n = 0, l = 0, c = 0;
    ASSERT_TRUE(ParseBlockHeader(h, n, l, c));
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(l, 65536u);
    EXPECT_EQ(c, 4000000000u);

    // Parsing checks both separator positions: a '-' in place of either colon is refused.
    char bad[31];
    std::memcpy(bad, "000000001-000002048:0305419896", 31);
    EXPECT_FALSE(ParseBlockHeader(bad, n, l, c));
    std::memcpy(bad, "000000001:000002048-0305419896", 31);
    EXPECT_FALSE(ParseBlockHeader(bad, n, l, c));
}

// The check value for "123456789" and a CRC of 0 for no data are zlib's; Crc32Update continues
// from an earlier CRC, so CRCs over 3000 and then 2000 bytes equal the CRC of all 5000.
TEST(Crc, ZlibValues) {
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32("", 0), 0u);
    std::string data = RandomBytes(5000, 1);
    EXPECT_EQ(Crc32Update(Crc32(data.data(), 3000), data.data() + 3000, 2000),
              Crc32(data.data(), data.size()));
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir / "f", data));  // several 2048-byte chunks and a short one
    EXPECT_EQ(FileCrc32(dir / "f"), Crc32(data.data(), data.size()));
    // A missing file gives 0, the same value as an empty file.
    EXPECT_EQ(FileCrc32(dir / "missing"), 0u);
}

// The 36-character text form decodes as it stands, with version 0; the binary form is 16 bytes
// with the first three groups little-endian (FF 19 96 6F reads as 6F9619FF), then a version byte
// and '*', and decodes to uppercase.
TEST(DeviceCode, TextAndBinaryForms) {
    std::uint8_t code[36];
    std::memcpy(code, "6f9619ff-8b86-d011-b42d-00c04fc964ff", 36);
    char id[37];
    int version = -1;
    DecodeDeviceCode(code, id, &version);
    EXPECT_STREQ(id, "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_EQ(version, 0);

    // Windows in-memory layout: little-endian groups, then 8 bytes; version; '*'.
    const std::uint8_t raw[18] = {0xFF, 0x19, 0x96, 0x6F, 0x86, 0x8B, 0x11, 0xD0, 0xB4,
                                  0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF, 21,   '*'};
    // Filling with 0xEE keeps the bytes after the 18 meaningful ones from being zeros.
    std::memset(code, 0xEE, sizeof code);
    std::memcpy(code, raw, sizeof raw);
    DecodeDeviceCode(code, id, &version);
    EXPECT_STREQ(id, "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(version, 21);

    std::uint8_t encoded[36];
    // Braces around the text are accepted, and encoding reproduces the same 18 bytes.
    ASSERT_TRUE(EncodeBinaryDeviceCode("{6f9619ff-8b86-d011-b42d-00c04fc964ff}", 21, encoded));
    EXPECT_EQ(0, std::memcmp(encoded, raw, sizeof raw));
    EXPECT_FALSE(EncodeBinaryDeviceCode("not-a-guid", 22, encoded));
}

// Consecutive commas yield no empty field, and the last field keeps its spaces; a number field
// that is not a number, or a field index past the end, gives 0, and an oversized number saturates
// at 0xFFFFFFFF.
TEST(CommandText, FieldsAndNumbers) {
    std::vector<std::string> f = SplitCommandFields("20480,,123,x1,report.dat extra");
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(CommandNumber(f, 0), 20480u);
    EXPECT_EQ(CommandNumber(f, 1), 123u);  // consecutive commas count as one
    EXPECT_EQ(CommandNumber(f, 2), 0u);    // not a number
    EXPECT_EQ(CommandNumber(f, 7), 0u);    // missing
    EXPECT_EQ(CommandField(f, 3), "report.dat extra");
    EXPECT_EQ(CommandField(f, 9), "");
    EXPECT_EQ(CommandNumber(SplitCommandFields("4000000000"), 0), 4000000000u);
    EXPECT_EQ(CommandNumber(SplitCommandFields("99999999999"), 0), 0xFFFFFFFFu);
}

// Names are refused, in any letter case, if they hold separators or a drive colon, are a dot name,
// or name a reserved device even with an extension or a trailing space. Trailing dots or spaces,
// wildcards, control bytes, the folder's own working and hand-off files, and their ~digit short
// forms are refused too. Lookalikes such as COM10 or lock.txt pass.
TEST(UploadName, RefusesNamesThatLeaveTheFolder) {
    const char* refused[] = {"..\\To1C.zip", "../x", "a/b", "a\\b", "C:x", "C:", "x:stream",
                             "..", ".", "NUL", "nul.txt", "Con", "COM1", "lpt9.dat", "aux ",
                             "name.", "name ", "a*b", "a?b", "a|b", "tab\tname", "lock", "CRC",
                             "Download.tmp", "dwnldclt.tmp", "FROM1C.ZIP", "From1C_trans.zip",
                             "LastConnectionTime", "", "FROM1C~1.ZIP", "LASTCO~1", "downlo~1.tmp",
                             "FR1C3A~1.ZIP", "~1", "Replaced.TMP", "replaced.cpy",
                             // the hand-off's own files: its intent, collected parts, side files
                             "HandOff", "handoff", "report.dat.clt", "report.dat.CLT", "report.dat.new",
                             "To1C.zip.new", "Status.txt.NEW"};
    for (const char* n : refused) EXPECT_FALSE(IsSafeUploadName(n)) << n;
    const char* accepted[] = {"To1C.zip", "report.dat", "отчёт.txt", "COM10", "console.log",
                              "a..b", ".hidden", "lock.txt", "backup~1.zip.old", "long~name.txt",
                              "report.clt.zip", "news", "HandOff.txt"};
    for (const char* n : accepted) EXPECT_TRUE(IsSafeUploadName(n)) << n;
}

// Ok and Aborted give no text, known codes give their name, and any other value gives "Error:"
// followed by the number.
TEST(ResultCodes, Names) {
    EXPECT_EQ(ResultText(Ok), "");
    EXPECT_EQ(ResultText(Aborted), "");
    EXPECT_EQ(ResultText(CRCError), "CRCError");
    EXPECT_EQ(ResultText(DownloadTmpDeny), "DownloadTmpDeny");
    EXPECT_EQ(ResultText(ProtocolError), "ProtocolError");
    EXPECT_EQ(ResultText(42), "Error:42");
}
