// 1C's From1C.zip is taken only when it is whole: a file that does not yet end in a zip's end
// record is neither announced nor sent. (A file replaced during a download is kept: see
// DataReplacedDuringTheDownloadIsKept.)
#include "protocol/zip_end.h"
#include "session_fixture.h"

namespace {
// An end record whose comment is `comment`, its length field `commentLength`.
std::string EndRecord(const std::string& comment, std::size_t commentLength) {
    std::string r("PK\x05\x06", 4);
    r += std::string(16, '\x01');
    r += static_cast<char>(commentLength & 0xFF);
    r += static_cast<char>(commentLength >> 8);
    return r + comment;
}
}  // namespace

TEST(ZipEnd, OnlyAFileEndingInItsEndRecordIsWhole) {
    TempDir dir;
    const std::string body = RandomBytes(3000, 5), whole = body + EndRecord("note", 4);
    const struct {
        const char* what;
        std::string bytes;
        bool isWhole;
    } cases[] = {
        {"empty", "", false},
        {"shorter than a record", EndRecord("", 0).substr(0, 21), false},
        {"the record alone", EndRecord("", 0), true},
        {"with its comment", whole, true},
        {"comment longer than its length", body + EndRecord("notes", 4), false},
        {"comment shorter than its length", body + EndRecord("not", 4), false},
        {"cut inside the record", whole.substr(0, whole.size() - 10), false},
        {"the first part only", whole.substr(0, 1000), false},
        {"a record followed by data", EndRecord("", 0) + body, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "From1C.zip", c.bytes);
        ZipEnd end;
        ASSERT_EQ(ReadZipEnd(dir / "From1C.zip", &end), c.isWhole);
        if (c.isWhole) {
            EXPECT_EQ(end.size, c.bytes.size());
            EXPECT_EQ(end.record, c.bytes.substr(c.bytes.rfind("PK\x05\x06")));
        }
    }
    ZipEnd none;
    EXPECT_FALSE(ReadZipEnd(dir / "missing.zip", &none));
}

// 1C has written the first part of From1C.zip: the handheld hears of no data, a download gets
// nothing and the file stays; once 1C has finished it, it is announced, sent and deleted.
TEST_F(SessionTest, From1CBeingWrittenIsNeitherAnnouncedNorSent) {
    const std::string data = ZipBytes(9000, 61);
    WriteFile(In1("From1C.zip"), data.substr(0, 5000));
    {
        RawClient c(server->Port());
        EXPECT_EQ(Welcomed(c), StatusFrame(220, "0,0,0 No data file from 1C"));
        c.Send(StatusFrame(211, "0,0,0,2048"));
        EXPECT_EQ(c.ReceiveStatus(), StatusFrame(214, "0,0,0,0"));
        EXPECT_TRUE(c.Closed());
    }
    std::string log = Log();
    EXPECT_TRUE(SameBytes(ReadFile(In1("From1C.zip")), data.substr(0, 5000)));
    EXPECT_FALSE(Exists(In1("From1C_trans.zip")));
    EXPECT_TRUE(Has(log, "From1C.zip is not a whole zip yet and is not announced")) << log;
    EXPECT_TRUE(Has(log, "From1C.zip is not a whole zip yet and is not sent")) << log;
    EXPECT_FALSE(Has(log, " OUT " + std::string(kDeviceA) + " Agent A PPC1\\From1C.zip ")) << log;

    WriteFile(In1("From1C.zip"), data);
    auto h = Connected();
    EXPECT_EQ(h->Announced().dataSize, 9000u);
    ASSERT_TRUE(h->Download(ex / "local.zip", 2048, false, 0)) << h->error;
    EXPECT_TRUE(h->End());
    server->WaitIdle();
    EXPECT_TRUE(SameBytes(ReadFile(ex / "local.zip"), data));
    EXPECT_FALSE(Exists(In1("From1C.zip")));
}
