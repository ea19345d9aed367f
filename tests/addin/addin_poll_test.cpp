// The component's poll linked in directly: a tick with nothing new looks up no device's file,
// a changed row has only its own device's files looked up, and what changes on disk without
// Status.txt changing is neither announced nor lost.
#include <zlib.h>

#include "server/server_link.h"

#include "addin_fixture.h"
#include "exchange_folder.h"

namespace {
const std::string kIds[] = {"5E1F0000-0000-4000-8000-000000000001", "5E1F0000-0000-4000-8000-000000000002",
                            "5E1F0000-0000-4000-8000-000000000003"};
const std::string kTime = "2026-12-10 09-15-30";
const std::string kZipA("PK\x05\x06" + std::string(18, '\0') + "A");
const std::string kZipB("PK\x05\x06" + std::string(18, '\0') + "BB");

std::string Crc(const std::string& bytes) {
  return std::to_string(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
std::wstring Dir(int n) { return L"PPC" + std::to_wstring(n + 1); }

class PollCost : public ::testing::Test {
 public:  // the cases' changes reach the folder
  void SetUp() override {
    connection = HostConnection::Create(HostOptions());
    link.asyncEvent = connection;
    link.exchangeDir = exchange.Path() + L"\\";
    link.serverEnabled = TRUE;
    for (int n = 0; n < 3; ++n) {
      DeviceRecord* d = static_cast<DeviceRecord*>(link.devices.Add());
      ASSERT_NE(nullptr, d);
      *d = DeviceRecord();
      CLSIDFromString(Wide("{" + kIds[n] + "}").c_str(), &d->deviceId);
      Dir(n).copy(d->directory, 63);
    }
  }
  void TearDown() override { connection->Release(); }
  // Status.txt with a row for every device: device n's row records `crcs[n]`.
  void WriteStatus(const std::string (&crcs)[3]) {
    std::string rows;
    for (int n = 0; n < 3; ++n)
      rows += RecordLine(kIds[n], "A", "PPC" + std::to_string(n + 1) + "\\To1C.zip", kTime, crcs[n]);
    ASSERT_TRUE(exchange.Write(L"Status.txt", rows));
  }
  void Deliver(int n, const std::string& bytes) { ASSERT_TRUE(exchange.Write(Dir(n) + L"\\To1C.zip", bytes)); }
  // The record this tick announced; empty for none.
  std::wstring Tick() {
    link.Poll();
    return NextAnnouncement(*connection, 0);
  }
  std::wstring Announced(int n, const std::string& zip) { return Wide(kIds[n]) + L" " + Wide(Crc(zip)); }
  std::wstring Of(const std::wstring& record) {
    if (record.empty()) return record;
    std::wstring crc = record.substr(record.size() - 11, 10);
    return record.substr(1, 36) + L" " + crc.substr(crc.find_first_not_of(L'0'));
  }
  bool HasData(int n) {
    std::wstring record = link.InfoByIndex(n);
    return record.find(L"To1C.zip") != std::wstring::npos || record.find(L"report.dat") != std::wstring::npos;
  }
  void ChangedRowAmongWaitingOnes(void (*change)(PollCost&));

  ExchangeFolder exchange{L"poll"};
  HostConnection* connection = nullptr;
  ServerLink link;
};

TEST_F(PollCost, TicksWithNothingNewLookUpNoFile) {
  WriteStatus({Crc(kZipA), Crc(kZipA), Crc(kZipA)});  // every row's file already taken by 1C
  EXPECT_EQ(L"", Tick());
  const unsigned long scanned = link.rowLookups;
  EXPECT_EQ(3u, scanned);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(L"", Tick());
  EXPECT_FALSE(HasData(0));
  EXPECT_EQ(scanned, link.rowLookups);

  // The same bytes written again are no change; a new record is, and only its device's file
  // is looked up.
  WriteStatus({Crc(kZipA), Crc(kZipA), Crc(kZipA)});
  EXPECT_EQ(L"", Tick());
  EXPECT_EQ(scanned, link.rowLookups);
  Deliver(1, kZipB);
  WriteStatus({Crc(kZipA), Crc(kZipB), Crc(kZipA)});
  EXPECT_EQ(Announced(1, kZipB), Of(Tick()));
  EXPECT_EQ(scanned + 1, link.rowLookups);
}

// Devices 1 and 3 have uploads waiting for 1C; then device 2's rows change. Only device 2 is
// looked up again; device 3 is still announced until 1C has processed it, device 1 (processed)
// is not announced again, and then device 2's new data is announced with its CRC.
void PollCost::ChangedRowAmongWaitingOnes(void (*change)(PollCost&)) {
  Deliver(0, kZipA);
  Deliver(2, kZipA);
  WriteStatus({Crc(kZipA), "0", Crc(kZipA)});
  EXPECT_EQ(Announced(0, kZipA), Of(Tick()));
  link.ProcessDone(link.devices.RecordAt(0)->deviceId);
  EXPECT_FALSE(exchange.Exists(L"PPC1\\To1C.zip"));

  const unsigned long before = link.rowLookups;
  change(*this);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Announced(2, kZipA), Of(Tick()));
  EXPECT_EQ(before + 1, link.rowLookups);
  EXPECT_TRUE(HasData(1));
  link.ProcessDone(link.devices.RecordAt(2)->deviceId);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Announced(1, kZipB), Of(Tick()));
  EXPECT_FALSE(HasData(0));
  EXPECT_FALSE(HasData(2));
}

TEST_F(PollCost, ANewUploadInStatusIsSeenAlone) {
  ChangedRowAmongWaitingOnes([](PollCost& t) {
    t.Deliver(1, kZipB);
    t.WriteStatus({Crc(kZipA), Crc(kZipB), Crc(kZipA)});
  });
}

TEST_F(PollCost, AStackDeliveryStandingInIsSeenAlone) {
  ChangedRowAmongWaitingOnes([](PollCost& t) {
    ASSERT_TRUE(t.exchange.Write(L"PPC2\\report.dat", kZipB));
    ASSERT_TRUE(t.exchange.Write(L"Stack.txt", RecordLine(kIds[1], "A", "PPC2\\report.dat", kTime, Crc(kZipB))));
  });
}

// After a tick that announced device 1's upload A, the disk changes but neither Status.txt
// nor Stack.txt: A is announced again only while it is still the file of its record, and a
// newer upload is announced once recorded.
TEST_F(PollCost, ChangesBesideTheRecordsAreNotAnnouncedWronglyNorLost) {
  const struct {
    const char* name;
    void (*change)(PollCost&);
    bool stillA;
  } cases[] = {
      {"nothing", [](PollCost&) {}, true},
      {"1C deletes the file itself", [](PollCost& t) { t.exchange.Remove(L"PPC2\\To1C.zip"); }, false},
      {"the service renames B in before its record", [](PollCost& t) { t.Deliver(1, kZipB); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deliver(1, kZipA);
    WriteStatus({"0", Crc(kZipA), "0"});
    EXPECT_EQ(Announced(1, kZipA), Of(Tick()));
    c.change(*this);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(c.stillA ? Announced(1, kZipA) : L"", Of(Tick()));
    EXPECT_EQ(c.stillA, HasData(1));
    WriteStatus({"0", "0", "0"});  // a fresh start for the next case
    link.ProcessDone(link.devices.RecordAt(1)->deviceId);
  }
  Deliver(1, kZipA);
  WriteStatus({"0", Crc(kZipA), "0"});
  EXPECT_EQ(Announced(1, kZipA), Of(Tick()));
  link.ProcessDone(link.devices.RecordAt(1)->deviceId);
  EXPECT_FALSE(exchange.Exists(L"PPC2\\To1C.zip"));
  Deliver(1, kZipB);
  EXPECT_EQ(L"", Of(Tick()));
  WriteStatus({"0", Crc(kZipB), "0"});
  EXPECT_EQ(Announced(1, kZipB), Of(Tick()));
}

// 1C deletes an announced file itself: the tick that finds it gone announces the next waiting
// device at once.
TEST_F(PollCost, AFileGoneBesideItsRecordCostsTheOthersNoTick) {
  Deliver(0, kZipA);
  Deliver(2, kZipA);
  WriteStatus({Crc(kZipA), "0", Crc(kZipA)});
  EXPECT_EQ(Announced(0, kZipA), Of(Tick()));
  exchange.Remove(L"PPC1\\To1C.zip");
  EXPECT_EQ(Announced(2, kZipA), Of(Tick()));
  EXPECT_FALSE(HasData(0));
}

// A file put back under its record, which no record change tells of, is found by the scan
// that runs every rescanMs; a changed filter is applied at once.
TEST_F(PollCost, RescanAndFilterChangesLookAgain) {
  WriteStatus({"0", "0", Crc(kZipA)});
  EXPECT_EQ(L"", Tick());
  Deliver(2, kZipA);
  EXPECT_EQ(L"", Tick());
  link.rescanMs = 50;
  Sleep(100);
  EXPECT_EQ(Announced(2, kZipA), Of(Tick()));

  link.AddFilterId(link.devices.RecordAt(0)->deviceId);
  EXPECT_FALSE(HasData(2));
  link.ClearFilter();
  EXPECT_TRUE(HasData(2));
}
}  // namespace
