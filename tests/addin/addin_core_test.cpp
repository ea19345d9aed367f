// The add-in's own parts, linked into the test: its array, registration script, timer,
// parameter reading and the texts it keeps in its fields.
#include <thread>

#include "com/addin.h"
#include "com/call_params.h"
#include "map9/map9_link.h"
#include "map9/map9_request.h"
#include "com/error_text.h"
#include "com/method_table.h"
#include "util/my_din_array.h"
#include "com/registry_script.h"
#include "schedule/schedule_list.h"
#include "server/server_config.h"
#include "server/server_link.h"

#include "addin_fixture.h"

namespace {
// Returns -1, 0 or 1 in the way qsort and bsearch expect. The `x > y` result converts to 1 or 0,
// so nothing is subtracted and extreme values cannot overflow: 50 against 10 gives 1, and 10
// against 50 gives -1.
int CompareInts(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y;
}

TEST(MyDinArrayTest, GrowsRemovesSortsAndSearches) {
  MyDinArray array;
  // As the test reads the arguments: room for 2 elements at first, growth in steps of 3, elements
  // of int size. Nothing can be added until Reset succeeds, as the uninitialised array at the end
  // shows.
  array.Initialize(2, 3, sizeof(int));
  ASSERT_TRUE(array.Reset());
  EXPECT_EQ(2u, array.Capacity());
  const int values[] = {50, 10, 40, 30, 20, 60};
  for (int v : values) {
    int* slot = static_cast<int*>(array.Add());
    ASSERT_NE(nullptr, slot);
    *slot = v;
  }
  EXPECT_EQ(6u, array.Count());
  // Six adds fill the first 2 slots, grow to 5 on the third add, then to 8 on the sixth.
  EXPECT_EQ(8u, array.Capacity());  // 2, then steps of 3
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(values[i], *static_cast<int*>(array.At(i)));
  EXPECT_EQ(nullptr, array.At(6));
  // Removal shifts the later elements down, so 40 moves from index 2 to index 1.
  array.RemoveAt(1);  // 10
  // An index past the end is ignored, so the count stays at 5.
  array.RemoveAt(99);
  EXPECT_EQ(5u, array.Count());
  EXPECT_EQ(40, *static_cast<int*>(array.At(1)));
  // Search is run only after Sort, because it looks for the key with the same comparator and needs
  // ordered elements.
  array.Sort(CompareInts);
  const int sorted[] = {20, 30, 40, 50, 60};
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(sorted[i], *static_cast<int*>(array.At(i)));
  int key = 40, absent = 10;
  // Search returns a pointer into the array's own storage, so it equals At(2) and is not a copy of
  // the key.
  EXPECT_EQ(array.At(2), array.Search(&key, CompareInts));
  EXPECT_EQ(nullptr, array.Search(&absent, CompareInts));
  array.RemoveAt(4);  // the last one
  EXPECT_EQ(4u, array.Count());
  // Reset empties the array and shrinks it back to the starting room of 2, not the 8 it had grown
  // to.
  ASSERT_TRUE(array.Reset());
  EXPECT_EQ(0u, array.Count());
  EXPECT_EQ(2u, array.Capacity());
  EXPECT_EQ(nullptr, array.Search(&key, CompareInts));

  MyDinArray uninitialised;
  EXPECT_FALSE(uninitialised.Reset());
  EXPECT_EQ(nullptr, uninitialised.Add());
}

// The registration script carried by the module, as registration reads it.
std::wstring EmbeddedScript() {
  // With a null module the lookup searches the module that started the process. A missing resource
  // yields an empty script.
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(102), L"REGISTRY");
  if (!found) return std::wstring();
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  // Resource data carries no terminator, so the length comes from SizeofResource.
  std::string text(bytes, SizeofResource(nullptr, found));
  return std::wstring(text.begin(), text.end());  // the script is ASCII
}

TEST(RegistryScriptTest, EmbeddedScriptHasTheComponentsKeys) {
  // The substituted path holds an apostrophe, to show that expansion keeps it intact inside a
  // single-quoted value.
  std::wstring script = ExpandRegistryScript(EmbeddedScript(), {{L"MODULE", L"C:\\it's\\VeloraAddIn.dll"}});
  std::vector<RegistryScriptRoot> roots;
  std::wstring error;
  ASSERT_TRUE(ParseRegistryScript(script, roots, error)) << std::string(error.begin(), error.end());
  ASSERT_EQ(1u, roots.size());
  EXPECT_EQ(HKEY_CLASSES_ROOT, roots[0].root);
  const auto& keys = roots[0].keys;
  ASSERT_EQ(3u, keys.size());
  EXPECT_EQ(L"AddIn.AddInObject.1", keys[0].name);
  EXPECT_EQ(L"AddIn.AddInObject", keys[1].name);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(L"AddInObject Class", keys[i].values.at(0).text);
    EXPECT_EQ(L"CLSID", keys[i].subkeys.at(0).name);
    EXPECT_EQ(L"{04024C31-0E7B-11d1-A486-004095E1DAEA}", keys[i].subkeys[0].values.at(0).text);
  }
  // This third top-level key is NoRemove, so unregistering keeps it and removes only what is below
  // it.
  EXPECT_TRUE(keys[2].noRemove);
  const RegistryScriptKey& clsid = keys[2].subkeys.at(0);
  // The class key is ForceRemove, so registering replaces any subkeys left from an earlier
  // registration.
  EXPECT_TRUE(clsid.forceRemove);
  EXPECT_EQ(L"{04024C31-0E7B-11d1-A486-004095E1DAEA}", clsid.name);
  ASSERT_EQ(3u, clsid.subkeys.size());
  EXPECT_EQ(L"AddIn.AddInObject.1", clsid.subkeys[0].values.at(0).text);
  EXPECT_EQ(L"AddIn.AddInObject", clsid.subkeys[1].values.at(0).text);
  const RegistryScriptKey& server = clsid.subkeys[2];
  EXPECT_EQ(L"InprocServer32", server.name);
  ASSERT_EQ(2u, server.values.size());
  EXPECT_EQ(L"C:\\it's\\VeloraAddIn.dll", server.values[0].text);  // quote survives expansion
  EXPECT_EQ(L"ThreadingModel", server.values[1].name);
  EXPECT_EQ(L"both", server.values[1].text);
}

TEST(RegistryScriptTest, BadScriptsAreRefusedWhole) {
  // Each script breaks a different rule of the grammar: an unknown root, an unclosed brace, an
  // unterminated quote, an unknown type letter, an unquoted value, a non-numeric d value, a
  // misplaced val, and a key with no braces.
  const wchar_t* bad[] = {
      L"HKXX { a }",
      L"HKCR { a = s 'x' ",
      L"HKCR { a = s 'unterminated }",
      L"HKCR { a = q 'x' }",
      L"HKCR { a = s x }",
      L"HKCR { a = d 'abc' }",
      L"HKCR { a { val = s 'x' } }",
      L"HKCR a",
  };
  for (const wchar_t* script : bad) {
    std::vector<RegistryScriptRoot> roots;
    std::wstring error;
    EXPECT_FALSE(ParseRegistryScript(script, roots, error)) << std::string(script, script + wcslen(script));
    EXPECT_FALSE(error.empty());
    // Roots stay empty even where earlier keys parsed, so a partly read script never reaches
    // registration.
    EXPECT_TRUE(roots.empty());
  }
}

// Looks only under HKEY_CURRENT_USER, where the registration test below writes.
bool KeyExists(const wchar_t* path) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A missing value or a non-string value gives "(none)". A null name reads the key's default value.
// The size is passed in bytes, so 256 wide characters means 512.
std::wstring ValueOf(const wchar_t* path, const wchar_t* name) {
  wchar_t data[256] = {};
  DWORD size = sizeof(data);
  if (RegGetValueW(HKEY_CURRENT_USER, path, name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return L"(none)";
  return data;
}

// The test writes under HKEY_CURRENT_USER, so it needs no administrator rights.
TEST(RegistryScriptTest, RegistersAndRemovesAsMarked) {
  const wchar_t* base = L"Software\\VeloraRegistryScriptTest";
  std::vector<RegistryScriptRoot> roots;
  std::wstring error;
  ASSERT_TRUE(ParseRegistryScript(
      L"HKCU { NoRemove Software { NoRemove VeloraRegistryScriptTest {\n"
      L"  Kept = s 'kept' { ForceRemove Fresh = s 'new' { val Mode = s 'both' val Size = d '0x20' } }\n"
      L"  Delete Stale\n"
      L"} } }",
      roots, error));
  // Clears anything left from an earlier run, so the keys created next are the only ones present.
  RegDeleteTreeW(HKEY_CURRENT_USER, base);
  HKEY stale;
  // Stale is created here for Delete to remove.
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\VeloraRegistryScriptTest\\Stale", 0, nullptr, 0, KEY_WRITE, nullptr,
                  &stale, nullptr);
  RegCloseKey(stale);
  HKEY junk;
  // Junk is placed under Fresh so that ForceRemove has something to wipe.
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\VeloraRegistryScriptTest\\Kept\\Fresh\\Junk", 0, nullptr, 0,
                  KEY_WRITE, nullptr, &junk, nullptr);
  RegCloseKey(junk);

  ASSERT_EQ(S_OK, RegisterScript(roots));
  EXPECT_EQ(L"kept", ValueOf(L"Software\\VeloraRegistryScriptTest\\Kept", nullptr));
  EXPECT_EQ(L"new", ValueOf(L"Software\\VeloraRegistryScriptTest\\Kept\\Fresh", nullptr));
  EXPECT_EQ(L"both", ValueOf(L"Software\\VeloraRegistryScriptTest\\Kept\\Fresh", L"Mode"));
  // The d value '0x20' is expected as a REG_DWORD of 32.
  DWORD size = 0, sizeBytes = sizeof(size);
  EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, L"Software\\VeloraRegistryScriptTest\\Kept\\Fresh",
                                        L"Size", RRF_RT_REG_DWORD, nullptr, &size, &sizeBytes));
  EXPECT_EQ(0x20u, size);
  EXPECT_FALSE(KeyExists(L"Software\\VeloraRegistryScriptTest\\Kept\\Fresh\\Junk"));  // ForceRemove
  EXPECT_FALSE(KeyExists(L"Software\\VeloraRegistryScriptTest\\Stale"));             // Delete

  // Kept and everything below it go away. The NoRemove keys above it stay.
  ASSERT_EQ(S_OK, UnregisterScript(roots));
  EXPECT_FALSE(KeyExists(L"Software\\VeloraRegistryScriptTest\\Kept"));
  EXPECT_TRUE(KeyExists(base));  // NoRemove
  EXPECT_TRUE(KeyExists(L"Software"));
  EXPECT_EQ(S_OK, UnregisterScript(roots));  // nothing left to remove is no error
  RegDeleteTreeW(HKEY_CURRENT_USER, base);
}

class CountingServerLink : public ServerLink {
 public:
  // Counts calls instead of polling, so tests can see when the timer reaches the link.
  void Poll() override { ++polls; }
  int polls = 0;
};

class CountingSchedules : public ScheduleList {
 public:
  void Check() override { ++checks; }
  int checks = 0;
};

// The component as 1C holds it, created directly from the linked code.
class CoreAddIn : public ::testing::Test {
 protected:
  // Init must succeed before any test touches the fields it sets.
  void SetUp() override {
    connection = HostConnection::Create(HostOptions());
    addIn = new CAddIn();
    ASSERT_EQ(S_OK, addIn->Init(connection));
  }
  // The teardown is skipped for an object a test has already released; such a test sets addIn to
  // null. The connection is always released.
  void TearDown() override {
    if (addIn) {
      addIn->Done();
      addIn->Release();
    }
    connection->Release();
  }
  CAddIn* addIn = nullptr;
  HostConnection* connection = nullptr;
};

TEST_F(CoreAddIn, InitSetsTheFieldsAndCurrentAddIn) {
  EXPECT_EQ(addIn, currentAddIn);
  // 131072 bytes is 128 × 1024.
  EXPECT_EQ(131072u, addIn->fileBufferSize);
  EXPECT_EQ(TRUE, addIn->copyWindowVisible);
  ASSERT_NE(nullptr, addIn->serverLink);
  ASSERT_NE(nullptr, addIn->schedules);
  ASSERT_NE(nullptr, addIn->map9Link);
  EXPECT_EQ(static_cast<IAsyncEvent*>(connection), addIn->serverLink->asyncEvent);
  EXPECT_EQ(static_cast<IAsyncEvent*>(connection), addIn->schedules->asyncEvent);
  EXPECT_EQ(12u, addIn->zipFiles.ElementSize());
  EXPECT_EQ(8u, addIn->zipFiles.Capacity());
  EXPECT_EQ(376u, addIn->schedules->ElementSize());
  EXPECT_EQ(4u, addIn->schedules->Capacity());

  // A second object becomes current; destroying it makes the first one current again.
  CAddIn* second = new CAddIn();
  // Construction alone leaves the first object current. Only Init makes the second one current.
  EXPECT_EQ(addIn, currentAddIn);
  // Init also succeeds with no connection at all.
  ASSERT_EQ(S_OK, second->Init(nullptr));
  EXPECT_EQ(second, currentAddIn);
  second->Done();
  second->Release();
  EXPECT_EQ(addIn, currentAddIn);

  // Done hands no released sink on to the companions.
  addIn->Done();
  // After Done, neither companion keeps the connection's event sink, so neither can raise an event
  // through a released connection.
  EXPECT_EQ(nullptr, addIn->serverLink->asyncEvent);
  EXPECT_EQ(nullptr, addIn->map9Link->EventSink());
}

TEST_F(CoreAddIn, TimerServesPollingAndSchedules) {
  CountingServerLink* link = new CountingServerLink();
  CountingSchedules* schedules = new CountingSchedules();
  // The original companions are freed before the counting ones take their place.
  delete addIn->serverLink;
  delete addIn->schedules;
  addIn->serverLink = link;
  addIn->schedules = schedules;

  ASSERT_TRUE(addIn->StartAddInTimer(30));
  UINT_PTR first = addIn->timerId;
  EXPECT_NE(0u, first);
  // A call while the timer runs returns true and keeps both the identifier and the 30 ms interval;
  // the 5000 ms is not applied.
  EXPECT_TRUE(addIn->StartAddInTimer(5000));  // a running timer keeps its interval
  EXPECT_EQ(first, addIn->timerId);
  // Timer ticks come through the thread's message queue, so they arrive only while messages are
  // pumped.
  PumpMessages(300);
  EXPECT_GT(addIn->timerTicks, 2u);
  // The timer ticks, but Poll runs only while serverEnabled is set.
  EXPECT_EQ(0, link->polls);  // polling is off, and there is no schedule
  EXPECT_EQ(0, schedules->checks);

  link->serverEnabled = TRUE;
  schedules->Add();
  PumpMessages(300);
  EXPECT_GT(link->polls, 2);
  EXPECT_EQ(0, schedules->checks);  // the schedules have their own timer
  ASSERT_TRUE(addIn->StartScheduleTimer(30));
  // The schedule timer is a second timer with its own identifier, so both run at the same time.
  EXPECT_NE(addIn->timerId, addIn->scheduleTimerId);
  int polls = link->polls;
  PumpMessages(300);
  EXPECT_GT(schedules->checks, 2);
  EXPECT_GT(link->polls, polls + 2);

  // StopTimer stops both; a later start makes a fresh one.
  SAFEARRAY* none = nullptr;
  // The existing comment above calls this method StopTimer. Afterwards, both identifiers read
  // zero.
  EXPECT_EQ(S_OK, addIn->CallAsProc(4, &none));
  EXPECT_EQ(0u, addIn->timerId);
  EXPECT_EQ(0u, addIn->scheduleTimerId);
  unsigned long ticks = addIn->timerTicks, checks = addIn->scheduleTicks;
  PumpMessages(200);
  // The tick counters hold still while messages are pumped, so the timers were killed and not just
  // forgotten.
  EXPECT_EQ(ticks, addIn->timerTicks);
  EXPECT_EQ(checks, addIn->scheduleTicks);
  ASSERT_TRUE(addIn->StartAddInTimer(30));
  ASSERT_TRUE(addIn->StartScheduleTimer(30));
  PumpMessages(200);
  EXPECT_GT(addIn->timerTicks, ticks);
  EXPECT_GT(addIn->scheduleTicks, checks);

  // Done kills them too.
  addIn->Done();
  EXPECT_EQ(0u, addIn->timerId);
  EXPECT_EQ(0u, addIn->scheduleTimerId);
  ticks = addIn->timerTicks, checks = addIn->scheduleTicks;
  PumpMessages(200);
  EXPECT_EQ(ticks, addIn->timerTicks);
  EXPECT_EQ(checks, addIn->scheduleTicks);
}

TEST_F(CoreAddIn, ReleasedObjectsTimerStops) {
  ASSERT_TRUE(addIn->StartAddInTimer(20));
  ASSERT_TRUE(addIn->StartScheduleTimer(20));
  UINT_PTR id = addIn->timerId, checks = addIn->scheduleTimerId;
  // The object is released with its timers still running. The release alone must kill them and
  // clear currentAddIn.
  addIn->Release();  // without Done, as a host that crashed out would
  addIn = nullptr;
  EXPECT_EQ(nullptr, currentAddIn);
  PumpMessages(200);  // no tick may reach the freed object
  // The timers themselves are gone: a second kill of their identifiers fails.
  EXPECT_FALSE(KillTimer(nullptr, id));
  EXPECT_FALSE(KillTimer(nullptr, checks));
}

// Each object polls its own link, so a tick must find the object that owns that timer rather than
// currentAddIn.
TEST_F(CoreAddIn, TwoObjectsEachKeepTheirOwnTimer) {
  CountingServerLink* firstLink = new CountingServerLink();
  delete addIn->serverLink;
  addIn->serverLink = firstLink;
  firstLink->serverEnabled = TRUE;
  ASSERT_TRUE(addIn->StartAddInTimer(20));

  CAddIn* second = new CAddIn();
  ASSERT_EQ(S_OK, second->Init(connection));
  CountingServerLink* secondLink = new CountingServerLink();
  delete second->serverLink;
  second->serverLink = secondLink;
  secondLink->serverEnabled = TRUE;
  ASSERT_TRUE(second->StartAddInTimer(20));
  // Two timers with distinct identifiers run side by side.
  EXPECT_NE(addIn->timerId, second->timerId);
  PumpMessages(300);
  EXPECT_GT(firstLink->polls, 2);  // each timer serves its own object, not the newest one
  EXPECT_GT(secondLink->polls, 2);

  // Releasing the newer object stops its timer only: the older one polls on.
  second->Done();
  second->Release();
  EXPECT_EQ(addIn, currentAddIn);
  ASSERT_NE(0u, addIn->timerId);
  int polls = firstLink->polls;
  PumpMessages(300);
  EXPECT_GT(firstLink->polls, polls + 2);
}

// A Map9 request's strings come from another program's memory: each is taken up to
// 1,048,576 characters, and a longer one (however it ends) makes no request.
TEST(Map9Request, EachStringIsBounded) {
  // The bound is 2^20 characters.
  const size_t bound = 1048576;
  const struct {
    size_t name, data;
    bool taken;
  } cases[] = {{bound, 3, true}, {3, bound, true}, {bound + 1, 3, false}, {3, bound + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.name) + " " + std::to_string(c.data));
    // The strings use non-ASCII characters, so a byte count cannot pass for a character count.
    std::u16string memory = FormatMap9Request(std::u16string(c.name, u'н'), std::u16string(c.data, u'д'));
    // Eight zero characters follow the request, so any terminator the parser looks for after the
    // last string is present.
    memory.append(8, u'\0');
    std::u16string name, data;
    // The size passed is in bytes: two per char16_t.
    EXPECT_EQ(c.taken, ParseMap9Request(memory.data(), memory.size() * 2, name, data));
    if (c.taken) EXPECT_EQ(c.data, data.size());
  }
}

TEST_F(CoreAddIn, LastCryptoErrorIsTheTextOfCode56) {
  // Before any failure, the text for code 56 is empty.
  EXPECT_EQ(L"", ErrDescription(*addIn, 56));
  wcscpy(addIn->lastCryptoError, L"Ключ не найден");
  EXPECT_EQ(L"Ключ не найден", ErrDescription(*addIn, 56));
  // A field filled to the brim is read within its bounds.
  for (wchar_t& c : addIn->lastCryptoError) c = L'ж';
  EXPECT_EQ(std::wstring(256, L'ж'), ErrDescription(*addIn, 56));
}

// The table the reference lists each method's codes from: every row names a method of the
// component, its codes ascend, and each has a text of CeErrDescription except 99, which
// CeFileExists alone answers.
TEST(MethodCodesTest, EachRowIsAMethodWithCodesThatHaveTexts) {
  ASSERT_GT(MethodCodesCount(), 0u);
  for (size_t i = 0; i < MethodCodesCount(); ++i) {
    const MethodCodes& row = MethodCodesAt(i);
    bool named = false;
    // A row may name a method by either of the two names that MethodNames gives.
    for (long m = 0; m < kMethodCount; ++m) named = named || MethodNames(m).first == row.method || MethodNames(m).second == row.method;
    EXPECT_TRUE(named) << row.method;
    // Lookup by name must find this very row, not merely an equal one.
    EXPECT_EQ(&row, MethodCodesOf(row.method));
    ASSERT_TRUE(row.codes[0].meaning) << row.method;
    // A row holds at most 12 codes. The first code with a null meaning ends the list.
    for (size_t c = 0; c < 12 && row.codes[c].meaning; ++c) {
      if (c > 0) EXPECT_LT(row.codes[c - 1].code, row.codes[c].code) << row.method;
      if (row.codes[c].code != 99) EXPECT_TRUE(HasOwnText(row.codes[c].code)) << row.method << " " << row.codes[c].code;
    }
  }
  // Code 99 has no text of its own.
  EXPECT_FALSE(HasOwnText(99));
  // A name with no row gives null.
  EXPECT_EQ(nullptr, MethodCodesOf(L"GpsDistance"));
}

TEST(CallParamsTest, ReadsTypesAndWritesOutputsBack) {
  VARIANT variable;
  VariantInit(&variable);
  V_VT(&variable) = VT_I4;
  V_I4(&variable) = 1;
  std::vector<Variant> args = {Variant(L"строка"), Variant(5L), Variant(2.5), Variant()};
  // Elements 0–3 hold a string, a long, a double and an empty value.
  SAFEARRAY* array = MakeParamArray(args);
  VARIANT reference;
  VariantInit(&reference);
  V_VT(&reference) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&reference) = &variable;
  LONG index = 3;
  // Element 3 becomes a reference to a local VARIANT, so a write-back through it lands in that
  // variable.
  SafeArrayPutElement(array, &index, &reference);
  {
    CallParams params(&array);
    EXPECT_EQ(4, params.Count());
    std::wstring text;
    long number = 0;
    double real = 0;
    EXPECT_TRUE(params.GetString(0, text));
    EXPECT_EQ(L"строка", text);
    // A string is not read as a long.
    EXPECT_FALSE(params.GetLong(0, number));
    EXPECT_TRUE(params.GetLong(1, number));
    EXPECT_EQ(5, number);
    EXPECT_TRUE(params.GetDouble(1, real));
    EXPECT_TRUE(params.GetDouble(2, real));
    EXPECT_EQ(2.5, real);
    EXPECT_FALSE(params.GetLong(2, number));
    EXPECT_EQ(VT_I4, params.Type(3));  // read through the reference
    // GetText turns the long 5 into the text "5".
    EXPECT_TRUE(params.GetText(1, text));
    EXPECT_EQ(L"5", text);
    // Index 4 is past the end, so it reads as VT_EMPTY. Index -1 gives null.
    EXPECT_EQ(VT_EMPTY, params.Type(4));
    EXPECT_EQ(nullptr, params.Get(-1));
    EXPECT_FALSE(params.GetString(9, text));

    Variant out(L"результат");
    // SetOut replaces element 1 itself, not only a copy held by params.
    EXPECT_TRUE(params.SetOut(1, *out.Get()));
    EXPECT_TRUE(params.SetOut(3, *Variant(42L).Get()));
    // Index 4 is past the end, so the write is refused.
    EXPECT_FALSE(params.SetOut(4, *out.Get()));
    EXPECT_TRUE(params.GetString(1, text));
    EXPECT_EQ(L"результат", text);
  }
  VARIANT element;
  VariantInit(&element);
  index = 1;
  // The element is read back from the array after params has gone, to check that the new value
  // stayed in the array.
  SafeArrayGetElement(array, &index, &element);
  EXPECT_EQ(VT_BSTR, V_VT(&element));
  VariantClear(&element);
  EXPECT_EQ(VT_I4, V_VT(&variable));  // the referenced variable received the value
  EXPECT_EQ(42, V_I4(&variable));
  SafeArrayDestroy(array);

  CallParams none(nullptr);
  EXPECT_EQ(0, none.Count());

  // An array built with SafeArrayAllocDescriptor: FADF_VARIANT without a stored type.
  SAFEARRAY* bare = nullptr;
  ASSERT_EQ(S_OK, SafeArrayAllocDescriptor(1, &bare));
  // The array is set up by hand as an array of VARIANTs with no stored element type.
  bare->fFeatures = FADF_VARIANT;
  bare->cbElements = sizeof(VARIANT);
  bare->rgsabound[0].lLbound = 0;
  bare->rgsabound[0].cElements = 2;
  ASSERT_EQ(S_OK, SafeArrayAllocData(bare));
  VARTYPE stored = VT_EMPTY;
  // SafeArrayGetVartype fails on this array, so the parameter code must not depend on it.
  EXPECT_NE(S_OK, SafeArrayGetVartype(bare, &stored));  // what the reading has to cope with
  index = 1;
  ASSERT_EQ(S_OK, SafeArrayPutElement(bare, &index, Variant(L"второй").Get()));
  {
    CallParams params(&bare);
    EXPECT_EQ(2, params.Count());
    std::wstring text;
    EXPECT_TRUE(params.GetString(1, text));
    EXPECT_EQ(L"второй", text);
    EXPECT_TRUE(params.SetOut(0, *Variant(7L).Get()));
  }
  index = 0;
  SafeArrayGetElement(bare, &index, &element);
  EXPECT_EQ(VT_I4, V_VT(&element));
  SafeArrayDestroy(bare);
  EXPECT_FALSE(none.SetOut(0, *Variant(1L).Get()));
}
}  // namespace

namespace {
// Builds the argument array, runs the method as a procedure, and destroys whatever array is left
// afterwards.
void CallServerProc(CAddIn* addIn, long method, std::vector<Variant> args) {
  SAFEARRAY* array = ParamArray(args);
  EXPECT_EQ(S_OK, addIn->CallAsProc(method, &array));
  if (array) SafeArrayDestroy(array);
}
const long kEnableServer = 47, kDisableServer = 48;
}  // namespace

TEST_F(CoreAddIn, EnableServerIntervalAndTheSharedTimer) {
  ServerLink* link = addIn->serverLink;
  struct {
    Variant interval;
    LONG used;
  } cases[] = {{Variant(250L), 250}, {Variant(50L), 5000}, {Variant(99L), 5000}, {Variant(100L), 100},
               {Variant(L"250"), 5000}, {Variant(), 5000}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.interval.Text());
    CallServerProc(addIn, kEnableServer, {c.interval});
    EXPECT_EQ(c.used, link->pollInterval);
    // Even a defaulted interval starts the shared timer.
    EXPECT_NE(0u, addIn->timerId);
    EXPECT_EQ(TRUE, link->serverEnabled);
    CallServerProc(addIn, kDisableServer, {});
    EXPECT_EQ(0u, addIn->timerId);
    EXPECT_EQ(FALSE, link->serverEnabled);
  }
  // 50 ms is refused: no tick within a second.
  CallServerProc(addIn, kEnableServer, {Variant(50L)});
  // The request for 50 ms became 5000 ms, so no tick comes within the 1000 ms pumped below.
  unsigned long ticks = addIn->timerTicks;
  PumpMessages(1000);
  EXPECT_EQ(ticks, addIn->timerTicks);
  CallServerProc(addIn, kDisableServer, {});

  // A schedule's timer leaves polling its own interval, and polling's end leaves the schedules theirs.
  *static_cast<Schedule*>(addIn->schedules->Add()) = Schedule();  // a disabled schedule
  // The schedule timer is started first. Enabling polling must then start a separate timer rather
  // than reuse it.
  ASSERT_TRUE(addIn->StartScheduleTimer());
  UINT_PTR checks = addIn->scheduleTimerId;
  CallServerProc(addIn, kEnableServer, {Variant(100L)});
  EXPECT_NE(0u, addIn->timerId);
  EXPECT_NE(checks, addIn->timerId);
  EXPECT_EQ(100, link->pollInterval);
  EXPECT_EQ(TRUE, link->serverEnabled);
  ticks = addIn->timerTicks;
  PumpMessages(600);
  EXPECT_GT(addIn->timerTicks, ticks + 2);
  CallServerProc(addIn, kDisableServer, {});
  EXPECT_EQ(0u, addIn->timerId);
  // Disabling polling kills only its own timer. The schedule timer keeps its identifier.
  EXPECT_EQ(checks, addIn->scheduleTimerId);
  EXPECT_EQ(FALSE, link->serverEnabled);
}

namespace {
// A parser that loads any file into a document without a root element.
class RootlessDocument : public XmlDocument {
 public:
  // Each setting is accepted so that Load is reached.
  XmlResult SetAsync(bool) override { return kXmlOk; }
  XmlResult SetValidateOnParse(bool) override { return kXmlOk; }
  XmlResult SetResolveExternals(bool) override { return kXmlOk; }
  // Load reports success for any path without reading the file.
  XmlResult Load(const std::u16string&, bool* loaded) override {
    *loaded = true;
    return kXmlOk;
  }
  // Returns kXmlFalse with no element: a loaded document with no root.
  XmlResult GetDocumentElement(std::unique_ptr<XmlElement>* out) override {
    out->reset();
    return kXmlFalse;
  }
  // Returns failure with no error object, so the reader cannot take its message from a parse
  // error.
  XmlResult GetParseError(std::unique_ptr<XmlParseError>* out) override {
    out->reset();
    return kXmlFail;
  }
};
// This factory is handed to ReadServerConfig in place of a real parser.
XmlResult CreateRootless(std::unique_ptr<XmlDocument>* out) {
  out->reset(new RootlessDocument);
  return kXmlOk;
}

// Presses OK on the first message box titled `title` and returns its text.
std::wstring AnswerMessageBox(const wchar_t* title, DWORD ms) {
  // Polls every 50 ms until `ms` runs out. "#32770" is the window class of standard dialogs.
  for (DWORD waited = 0; waited < ms; waited += 50) {
    if (HWND box = FindWindowW(L"#32770", title)) {
      wchar_t text[256] = {};
      // Control 0xFFFF holds a message box's text.
      GetDlgItemTextW(box, 0xFFFF, text, 256);
      // The message is posted rather than sent, so this thread does not wait on the dialog's
      // thread.
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      return text;
    }
    Sleep(50);
  }
  return L"<no message box>";
}
}  // namespace

TEST(ServerConfig, DocumentWithoutRootElementIsShownAndGivesNoDevices) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"velora-rootless\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  // An empty config.xml is enough, since the rootless parser never reads it.
  HANDLE file = CreateFileW((folder + L"config.xml").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);

  DeviceList devices;
  // One device is in the list beforehand, to show that a failed read empties it.
  ASSERT_NE(nullptr, devices.Add());
  std::wstring shown;
  // ReadServerConfig blocks in a modal message box, so a second thread has to answer it.
  std::thread answer([&] { shown = AnswerMessageBox(L"Velora Server", 10000); });
  ReadServerConfig(folder, devices, nullptr, CreateRootless);
  // The join must come before `shown` is read, since the thread writes it.
  answer.join();
  EXPECT_EQ(L"Неправильная структура XML-документа!", shown);
  EXPECT_EQ(0u, devices.Count());
  DeleteFileW((folder + L"config.xml").c_str());
  RemoveDirectoryW(folder.c_str());
}
