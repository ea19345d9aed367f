// The host emulator's script, run in-process and as the host1c program.
#include <memory>

#include "addin_fixture.h"
#include "module1c.h"
#include "script.h"

namespace {
// Runs host-emulator scripts against the fixture's component. The ScriptRunner is made on the
// first Run and serves every later Run of the same test, while output is cleared before each Run.
class Script : public AddInTest {
 protected:
  // Returns the runner's result code; the callback appends each printed line with a newline, which
  // Printed then searches.
  int Run(const std::vector<std::wstring>& lines) {
    output.clear();
    if (!runner)
      runner.reset(new ScriptRunner(component, [this](const std::wstring& line) { output += line + L"\n"; }));
    return runner->Run(lines);
  }
  // A substring search, so an expected text may span several printed lines or be part of one.
  bool Printed(const std::wstring& text) const { return output.find(text) != std::wstring::npos; }
  const std::map<std::wstring, Variant>& Variables() const { return runner->Variables(); }
  // The BSTRs are freed right after ExternalEvent returns, so anything the connection keeps from
  // them past the call has to be a copy.
  void Raise(const wchar_t* source, const wchar_t* message, const wchar_t* data) {
    BSTR s = SysAllocString(source), m = SysAllocString(message), d = SysAllocString(data);
    connection->ExternalEvent(s, m, d);
    SysFreeString(s);
    SysFreeString(m);
    SysFreeString(d);
  }
  std::unique_ptr<ScriptRunner> runner;
  std::wstring output;
};

// Both comment forms are skipped, print writes several values separated by spaces, and a string's
// doubled quotes are echoed as written. Calls answering S_FALSE are reported, yet the script still
// ends with kScriptOk.
TEST_F(Script, CallsPropertiesAndVariables) {
  EXPECT_EQ(kScriptOk, Run({
                           L"# a comment line",
                           L"print IsEnabled",
                           L"Включить()   // enables",
                           L"print IsEnabled, Включен, \"текст \"\"в кавычках\"\"\"",
                           L"t = КпкОписаниеОшибки(3)",
                           L"print t",
                           L"CeCpyWinVisible = 0",
                           L"print CeCpyWinVisible",
                           L"n = 5",
                           L"print n, 2.5",
                           L"StartTimer()",
                           L"IsEnabled = \"да\"",
                       }))
      << output;
  // Each executed line is echoed after "> ", and its values follow indented by two spaces; before
  // Включить, IsEnabled prints 0.
  EXPECT_TRUE(Printed(L"> print IsEnabled\n  0\n"));
  EXPECT_TRUE(Printed(L"  1 1 \"текст \"\"в кавычках\"\"\"\n"));
  // An assignment prints the variable with its value in quotes.
  EXPECT_TRUE(Printed(L"  t = \"Подключение не инициализировано\"\n"));
  EXPECT_TRUE(Printed(L"> print CeCpyWinVisible\n  0\n"));
  EXPECT_TRUE(Printed(L"  5 2.5\n"));
  // S_FALSE is reported with the statement's verb and name, and the script goes on.
  EXPECT_TRUE(Printed(L"did not carry out StartTimer (S_FALSE)"));
  EXPECT_TRUE(Printed(L"did not set IsEnabled (S_FALSE)"));
  // The function's string result stays in the runner's variables after the run.
  EXPECT_EQ(L"Подключение не инициализировано", Variables().at(L"t").String());
}

TEST_F(Script, DefaultsFillMissingParameters) {
  // VlsEnableServer's interval defaults to 5000; CeErrDescription has no default.
  EXPECT_EQ(kScriptOk, Run({L"VlsEnableServer()"})) << output;
  // With no default, a missing parameter fails the run at its line.
  EXPECT_EQ(kScriptError, Run({L"CeErrDescription()"}));
  EXPECT_TRUE(Printed(L"line 1: missing parameter 1 of CeErrDescription")) << output;
}

TEST_F(Script, ErrorsStopTheScript) {
  struct Case {
    const wchar_t* line;
    const wchar_t* message;
  } cases[] = {
      {L"NoSuchMethod()", L"unknown method NoSuchMethod"},
      {L"Enable(1)", L"too many parameters for Enable: it takes 0"},
      {L"print nothing", L"unknown name nothing"},
      {L"print \"open", L"unterminated string"},
      {L"Enable() extra", L"unexpected text after ')'"},
      {L"CeErrDescription(3", L"',' or ')' expected"},
      {L"wait soon", L"wait takes a time in milliseconds"},
      {L"x = 99999999999", L"number out of range"},
      {L"5 = x", L"a statement starts with a name"},
  };
  for (const Case& c : cases) {
    // Each case is a two-line script; the second line would echo "> Enable()" if the run went on
    // past the error.
    EXPECT_EQ(kScriptError, Run({c.line, L"Enable()"})) << c.line;
    EXPECT_TRUE(Printed(std::wstring(L"line 1: ") + c.message)) << output;
    EXPECT_FALSE(Printed(L"> Enable()\n")) << "the script stops at the failing line";
  }
}

TEST_F(Script, EventsAndWaiting) {
  // With a buffer depth of 4, an event raised before the script runs is still shown by the later
  // waitevent.
  connection->SetEventBufferDepth(4);
  // An event that arrives before the wait is shown by it.
  Raise(L"VLServer", L"NewDataFromServer", L"\"данные\"");
  EXPECT_EQ(kScriptOk, Run({L"waitevent 1000"})) << output;
  // Source, message and data are each printed in quotes, with the data's own quotes doubled.
  EXPECT_TRUE(Printed(L"event \"VLServer\" \"NewDataFromServer\" \"\"\"данные\"\"\"\n")) << output;
  // waitevent returns kScriptNoEvent only after its full wait; the 190 ms bound leaves room for
  // GetTickCount's coarse steps.
  DWORD start = GetTickCount();
  EXPECT_EQ(kScriptNoEvent, Run({L"waitevent 200"}));
  EXPECT_TRUE(Printed(L"no event within 200 ms"));
  EXPECT_GE(GetTickCount() - start, 190u);
  // wait, events, reinit and print each run without an error.
  EXPECT_EQ(kScriptOk, Run({L"wait 50", L"events", L"reinit", L"print IsEnabled"})) << output;
}

// Modules in 1C's own language.
class Module : public Script {
 protected:
  // Splits at each '\n' into lines, e.g. "A\nB" gives "A" then "B" because substr with npos takes
  // the rest; a trailing '\n' adds an empty last line. A fresh Module1C per call means module
  // variables never carry from one run to the next, and the fixed DLL path is the one its load
  // messages report.
  int RunModule(const std::wstring& text, WaitOptions wait = WaitOptions()) {
    std::vector<std::wstring> lines;
    size_t at = 0;
    for (;;) {
      size_t end = text.find(L'\n', at);
      lines.push_back(text.substr(at, end == std::wstring::npos ? end : end - at));
      if (end == std::wstring::npos) break;
      at = end + 1;
    }
    output.clear();
    Module1C module(component, L"C:\\Program Files\\Velora\\VeloraAddIn.dll",
                    [this](const std::wstring& line) { output += line + L"\n"; });
    return module.Run(lines, wait);
  }
  // Each module, with `before` in front, stops with its message and runs nothing after it.
  struct Stop {
    const wchar_t* code;
    const wchar_t* message;
  };
  void ExpectEachStops(const std::wstring& before, std::initializer_list<Stop> stops) {
    for (const Stop& c : stops) {
      EXPECT_EQ(kModuleError, RunModule(before + c.code + L"\nСообщить(\"ПРОДОЛЖЕНО\");")) << c.code;
      EXPECT_NE(std::wstring::npos, output.find(c.message)) << c.code << "\n" << output;
      EXPECT_EQ(std::wstring::npos, output.find(L"ПРОДОЛЖЕНО")) << c.code;
    }
  }
};

const wchar_t kLoad[] =
    L"Перем Компонента;\n"
    L"ЗагрузитьВнешнююКомпоненту(\"VeloraAddIn.dll\");\n"
    L"Компонента = СоздатьОбъект(\"AddIn.CeDataExch\");\n";

// A creation call counts only outside a comment, whatever the line's place in the module.
TEST_F(Module, RunsTheLanguageAroundTheComponent) {
  EXPECT_TRUE(IsModule1C({L"// СоздатьОбъект in a comment", L"К = СоздатьОбъект(\"AddIn.CeDataExch\");"}));
  EXPECT_FALSE(IsModule1C({L"Enable()", L"// СоздатьОбъект(\"AddIn.CeDataExch\")"}));
  // Names are matched without regard to case, as with "компонента". Trace: the loop ends with Н =
  // 4 and Сумма = 10, so ИначеЕсли runs; Удвоить(2.25) gives 4.5; the English If prints nothing
  // since CeCpyWinVisible was set to 0 and 7 / 2 is 3.5.
  EXPECT_EQ(kModuleOk, RunModule(L"Перем Компонента;\n"
                                 L"Функция Удвоить(Знач Х)\n"
                                 L"  Возврат Х * 2;\n"
                                 L"КонецФункции\n"
                                 L"Процедура Показать(Текст)\n"
                                 L"  Сообщить(\"> \" + Текст);\n"
                                 L"КонецПроцедуры\n"
                                 L"ЗагрузитьВнешнююКомпоненту(\"VeloraAddIn.dll\");\n"
                                 L"Компонента = СоздатьОбъект(\"AddIn.CeDataExch\");\n"
                                 L"Компонента.Включить();\n"
                                 L"Сообщить(\"Включен: \" + Компонента.IsEnabled);\n"
                                 L"компонента.ВидимоеОкноКпр = 0;\n"
                                 L"Н = 0; Сумма = 0;\n"
                                 L"Пока Н < 4 Цикл Н = Н + 1; Сумма = Сумма + Н КонецЦикла;\n"
                                 L"Если Сумма = 9 Тогда Показать(\"9\") ИначеЕсли Сумма = 10 И НЕ Н <> 4 Тогда\n"
                                 L"  Показать(\"10, \" + Удвоить(2.25) + \", \" + Компонента.CeErrDescription(3));\n"
                                 L"Иначе Показать(\"?\") КонецЕсли;\n"
                                 L"If Компонента.CeCpyWinVisible = 1 Or 7 / 2 <> 3.5 Then Message(\"wrong\"); EndIf;\n"
                                 L"Сообщить(Строка(Число(\"12\") - 20) + Лев(\"абв\", 2) + Сред(\"абв\", 3) + Найти(\"абв\", \"в\"));\n"))
      << output;
  // Last line: Число("12") - 20 is -8, Лев gives "аб", Сред from 3 gives "в", and Найти finds "в"
  // at 3, so "-8абв3".
  EXPECT_EQ(L"Включен: 1\n> 10, 4.5, Подключение не инициализировано\n-8абв3\n", output);
}

// Creating before any load, creating under another ProgID, and a failed load of another DLL, where
// the load returns 0 and names the DLL host1c did load.
TEST_F(Module, TheObjectIsNamedAsTheComponentRegistersIt) {
  struct Case {
    std::wstring text, message;
  } cases[] = {
      {L"К = СоздатьОбъект(\"AddIn.CeDataExch\");", L"line 1: Неудачная попытка создания объекта (AddIn.CeDataExch): the component is not loaded"},
      {L"ЗагрузитьВнешнююКомпоненту(\"VeloraAddIn.dll\");\nК = СоздатьОбъект(\"AddIn.AddInObject\");",
       L"line 2: Неудачная попытка создания объекта (AddIn.AddInObject): the component registers AddIn.CeDataExch"},
      {L"Если ЗагрузитьВнешнююКомпоненту(\"Other.dll\") = 0 Тогда Сообщить(\"нет\") КонецЕсли;\nК = СоздатьОбъект(\"AddIn.CeDataExch\");",
       L"Ошибка загрузки внешней компоненты Other.dll (host1c loaded C:\\Program Files\\Velora\\VeloraAddIn.dll)\nнет\n"
       L"line 2: Неудачная попытка создания объекта (AddIn.CeDataExch): the component is not loaded"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kModuleError, RunModule(c.text)) << c.text;
    EXPECT_EQ(c.message + L"\n", output);
  }
  // The DLL is matched by file name whatever its folder and case, and the ProgID whatever its
  // case.
  EXPECT_EQ(kModuleOk, RunModule(L"ЗагрузитьВнешнююКомпоненту(\"C:\\Base\\veloraaddin.DLL\");\n"
                                 L"К = СоздатьОбъект(\"addin.cedataexch\"); Сообщить(К.Version());"))
      << output;
  EXPECT_EQ(L"1.62.0.0\n", output);
}

TEST_F(Module, MistakesStopTheModuleWithTheirLine) {
  ExpectEachStops(kLoad, {
      {L"Компонента.КпкНетТакого();", L"line 4: Метод не найден (КпкНетТакого)"},
      {L"Х = Компонента.ВлсПроцессЗавершен(\"id\");", L"line 4: Процедура не возвращает значение (ВлсПроцессЗавершен)"},
      {L"Сообщить(Компонента.НетСвойства);", L"line 4: Поле агрегатного объекта не обнаружено (НетСвойства)"},
      {L"Компонента.КпкОписаниеОшибки(1, 2);", L"line 4: too many parameters for КпкОписаниеОшибки: it takes 1"},
      {L"Сообщить(Неизвестная);", L"line 4: Переменная не определена (Неизвестная)"},
      {L"Х = Нет(1);", L"line 4: Процедура или функция с указанным именем не определена (Нет)"},
      {L"Х = 1 / 0;", L"line 4: Деление на 0"},
      {L"Х = Х.Метод();", L"line 4: Переменная не определена (Х)"},
      {L"Х = 1\nУ = 2;", L"line 5: ';' expected (at 'У')"},
      {L"Если 1 Тогда Сообщить(1);", L"line 5: 'конецесли' expected (at the end)"},
      {L"Сообщить(\"открыта);", L"line 4: unterminated string"},
  });
}

// What 1C 7.7 refuses, host1c refuses, and what it cannot be sure of it refuses too, each with
// the line: an example that runs here does not rely on host1c's leniency.
TEST_F(Module, RefusesWhat1C77RefusesWithTheLine) {
  // With an empty `before`, line numbers count from each case's own text.
  ExpectEachStops(L"", {
      // The module's order: variables, procedures, statements.
      {L"Х = 1;\nПерем У;", L"line 2: Перем comes before the module's procedures and statements"},
      {L"Процедура П() КонецПроцедуры\nПерем У;", L"line 2: Перем comes before"},
      {L"Х = 1;\nПроцедура П() КонецПроцедуры", L"line 2: a procedure after the module's statements"},
      {L"Процедура П()\n  Х = 1;\n  Перем У;\nКонецПроцедуры", L"line 3: Перем comes at the start of a procedure"},
      {L"Возврат 1;", L"line 1: Возврат outside a procedure or function"},
      // A procedure further down needs its declaration with Далее.
      {L"Процедура А()\n  Б();\nКонецПроцедуры\nПроцедура Б() КонецПроцедуры",
       L"line 2: Процедура или функция с указанным именем не определена (Б)"},
      {L"Процедура Б() Далее\nХ = 1;", L"line 1: Б is declared with Далее but never defined"},
      {L"Процедура Б(Х) Далее\nПроцедура Б() КонецПроцедуры", L"line 2: Б differs from its declaration with Далее"},
      // Values: the first operand's type decides; what 1C's answer is not sure of is refused.
      {L"Сообщить(1 / 3);", L"line 1: the number 0.333333333333 has more decimal places"},
      {L"Если \"12abc\" Тогда КонецЕсли;", L"line 1: the string \"12abc\" is not a plain number"},
      {L"Х = 2 +\n\"1e5\";", L"line 1: the string \"1e5\" is not a plain number"},
      {L"Если \"б\" < \"а\" Тогда КонецЕсли;", L"line 1: strings are compared with = and <> only"},
      {L"Если \"а \" = \"а\" Тогда КонецЕсли;", L"differ in trailing blanks only"},
      {L"Х = \"5\" - 2;", L"line 1: '-' after a string"},
      {L"Перем У;\nХ = У + 1;", L"line 2: '+' after a variable without a value"},
      {L"Перем У;\nЕсли У Тогда КонецЕсли;", L"line 2: a variable without a value in a condition"},
      {L"Х = -\"1\";", L"line 1: a sign before a string"},
      {L"Процедура П() Сообщить(Х); КонецПроцедуры\nХ = 1;\nП();", L"line 1: Переменная не определена (Х)"},
  });
}

TEST_F(Module, FollowsTheRulesOf1C77) {
  EXPECT_EQ(kModuleOk,
            RunModule(L"Перем Итог;\n"
                      L"Функция Квадрат(Х) Далее\n"
                      L"Процедура Показать(Знач Текст, Счёт)\n"
                      L"  Перем Копия;\n"
                      L"  Копия = Текст; Текст = \"изменён\"; Счёт = Счёт + Квадрат(3);\n"
                      L"  Сообщить(Копия);\n"
                      L"КонецПроцедуры\n"
                      L"Функция Квадрат(Х) Возврат Х * Х; КонецФункции\n"
                      L"Т = \"текст\"; Н = 1;\n"
                      L"Показать(Т, Н);\n"
                      L"Сообщить(Т + \" \" + Н);\n"                                   // Знач kept Т, Н came back
                      L"Если \"abc\" Тогда Сообщить(\"abc\") КонецЕсли;\n"             // "abc" is 0
                      L"Если \" 2 \" И НЕ \"0\" Тогда Сообщить(\"числа\") КонецЕсли;\n"
                      L"Сообщить(\"1\" + 2);\n"                                         // text: 12
                      L"Сообщить(1 + \"2\");\n"                                         // number: 3
                      L"Сообщить(\"\" + (10 = \"10.0\") + (\"10.0\" = 10) + (9 < \"10\"));\n"
                      L"Сообщить(\"\" + 0.1 + \" \" + (0.1 + 0.2) + \" \" + -2.5 + \" \" + 1234567890123 + \" \" + 5545.123456789);\n"
                      L"Сообщить(Окр(1 / 3, 4));\n"))
      << output;
  EXPECT_EQ(L"текст\nтекст 10\nчисла\n12\n3\n101\n0.1 0.3 -2.5 1234567890123 5545.123456789\n0.3333\n", output);
}

// A module that imports a text file reads it line by line through "Текст"; % is 1C's remainder,
// which a module's own random numbers are made with (1C 7.7 has no random function).
TEST_F(Module, ReadsTextFilesAndTakesRemainders) {
  // Lines end with CR LF, then LF alone, then nothing, and all three are read as lines.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring path = std::wstring(temp) + L"velora_host1c_text.txt";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  const char bytes[] = "upload 7\r\n\xE7\xE0\xEA\xE0\xE7 1\nlast";  // CR LF, LF, no end; "заказ" in 1251
  DWORD written = 0;
  WriteFile(file, bytes, DWORD(sizeof bytes - 1), &written, nullptr);
  CloseHandle(file);
  // КоличествоСтрок is 3, since the last line counts without an end. ПолучитьСтроку(9), past the
  // end, gives an empty string, hence "[]".
  EXPECT_EQ(kModuleOk,
            RunModule(L"Т = СоздатьОбъект(\"Текст\");\n"
                      L"Т.Открыть(\"" + path + L"\");\n"
                      L"Н = 1;\n"
                      L"Пока Н <= Т.КоличествоСтрок() Цикл Сообщить(Строка(Н) + \":\" + Т.ПолучитьСтроку(Н)); Н = Н + 1; КонецЦикла;\n"
                      L"Сообщить(\"[\" + Т.ПолучитьСтроку(9) + \"]\");\n"
                      L"Сообщить(\"\" + (17 % 5) + \" \" + (2147483646 * 16807 % 2147483647) + \" \" + (-7 % 3));\n"))
      << output;
  // 2147483646 is -1 modulo 2147483647, so the product leaves 2147483647 - 16807 = 2147466840; the
  // product itself exceeds 32 bits. -7 % 3 gives -1, taking the dividend's sign.
  EXPECT_EQ(L"1:upload 7\n2:заказ 1\n3:last\n[]\n2 2147466840 -1\n", output);
  DeleteFileW(path.c_str());
  // An unreadable file stops the module at its Открыть line.
  ExpectEachStops(L"Т = СоздатьОбъект(\"Текст\");\n",
                  {{L"Т.Открыть(\"C:\\нет\\такого\\файла.txt\");", L"Текст.Открыть: cannot read"}});
}

// Both events are raised before the run, and depth 4 keeps them until the module's statements have
// finished.
TEST_F(Module, TheHandlerGetsEachEventAfterTheStatements) {
  connection->SetEventBufferDepth(4);
  Raise(L"VLServer", L"NewDataFromServer", L"\"данные\"");
  Raise(L"VLShedule", L"Выгрузка", L"");
  std::wstring text = L"Перем Компонента, Счёт;\n"
                      L"Процедура ОбработкаВнешнегоСобытия(Источник, Событие, Данные)\n"
                      L"  Счёт = Счёт + 1;\n"
                      L"  Сообщить(\"\" + Счёт + \" \" + Источник + \" \" + Событие + \" \" + Данные);\n"
                      L"КонецПроцедуры\n"
                      L"ЗагрузитьВнешнююКомпоненту(\"VeloraAddIn.dll\");\n"
                      L"Компонента = СоздатьОбъект(\"AddIn.CeDataExch\");\n"
                      L"Счёт = 0;\n"
                      L"Сообщить(\"first the statements\");\n";
  // The run succeeds once two events have reached the handler within 5000 ms.
  WaitOptions wait;
  wait.events = 2;
  wait.ms = 5000;
  EXPECT_EQ(kModuleOk, RunModule(text, wait)) << output;
  // The handler runs once per event, in the order raised; Счёт is reset by the statements, and
  // empty Данные leaves a trailing space.
  EXPECT_EQ(L"first the statements\n1 VLServer NewDataFromServer \"данные\"\n2 VLShedule Выгрузка \n", output);

  // One event against two wanted: the run waits the full 300 ms, returns kModuleTooFewEvents, and
  // reports the count it got.
  Raise(L"Map9", L"Один", L"");
  wait.ms = 300;
  DWORD start = GetTickCount();
  EXPECT_EQ(kModuleTooFewEvents, RunModule(text, wait)) << output;
  EXPECT_GE(GetTickCount() - start, 290u);
  EXPECT_NE(std::wstring::npos, output.find(L"1 Map9 Один \nhost1c: 1 of 2 events within 300 ms")) << output;
}

// The program: a script file, the profile kept in a file across two runs, exit codes.
TEST(Host1cProgram, RunsScriptsAndKeepsTheProfile) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The profile is deleted first so the first run starts without a stored one.
  std::wstring dir = temp, script = dir + L"velora_host1c_test.txt", profile = dir + L"velora_host1c_test.ini";
  DeleteFileW(profile.c_str());
  HANDLE file = CreateFileW(script.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  // The script file is UTF-8 with a byte-order mark and CR LF line ends.
  const char text[] = u8"\xEF\xBB\xBFВключить()\r\nтекст = ОписаниеОшибки(0)\r\n";
  DWORD written = 0;
  WriteFile(file, text, DWORD(sizeof(text) - 1), &written, nullptr);
  CloseHandle(file);

  // Every run of the program shares one DLL and profile; the script path or -e text is appended to
  // this.
  std::wstring base = L"\"" + Host1cPath() + L"\" --dll \"" + AddInDllPath() + L"\" --profile \"" + profile + L"\" ";
  ProcessResult first = RunProcess(base + L"\"" + script + L"\"");
  EXPECT_EQ(0u, first.exitCode) << first.output;
  EXPECT_NE(std::wstring::npos, first.text.find(L"component CeDataExch, version 2000\n")) << first.output;
  EXPECT_NE(std::wstring::npos, first.text.find(L"  текст = \"Ошибок нет\"\n")) << first.output;

  // This run never calls Включить, yet IsEnabled prints 1, carried over through the profile file
  // the first run wrote.
  ProcessResult second = RunProcess(base + L"-e \"print IsEnabled\"");
  EXPECT_EQ(0u, second.exitCode) << second.output;
  EXPECT_NE(std::wstring::npos, second.text.find(L"> print IsEnabled\n  1\n")) << second.output;

  // Exit code 1 for a failing script, 2 for a component that cannot be loaded, 64 for a bad
  // command line.
  ProcessResult failing = RunProcess(base + L"-e \"Нет()\"");
  EXPECT_EQ(1u, failing.exitCode) << failing.output;
  ProcessResult missing = RunProcess(L"\"" + Host1cPath() + L"\" --dll C:\\nowhere\\none.dll -e \"Enable()\"");
  EXPECT_EQ(2u, missing.exitCode) << missing.output;
  ProcessResult usage = RunProcess(L"\"" + Host1cPath() + L"\" --bogus");
  EXPECT_EQ(64u, usage.exitCode) << usage.output;
  // --list prints each method's number, both names, parameter count, whether it returns a result
  // and any defaults; --no-profile runs it without a profile file.
  ProcessResult list = RunProcess(L"\"" + Host1cPath() + L"\" --no-profile --dll \"" + AddInDllPath() + L"\" --list");
  EXPECT_EQ(0u, list.exitCode);
  EXPECT_NE(std::wstring::npos, list.text.find(L"method 84  ВыбратьЦвет / ChooseColor  (parameters: 1, result)"))
      << list.output;
  EXPECT_NE(std::wstring::npos,
            list.text.find(L"method 47  VlsEnableServer / ВлсВключитьСервер  (parameters: 1, default of parameter 1: 5000)"))
      << list.output;
  DeleteFileW(script.c_str());
  DeleteFileW(profile.c_str());
}

// The command line and the failures before a script runs: the usage, and the failing step in
// words beside the HRESULT.
TEST(Host1cProgram, UsageAndFailuresInWords) {
  // With no arguments the usage prints and the exit code is 64, while --help prints it and exits
  // with 0. Each failure to load names the failing step and its reason, then the HRESULT in hex.
  struct Case {
    const wchar_t* args;
    DWORD exitCode;
    const wchar_t* text;
  } cases[] = {
      {L"", 64, L"usage: host1c [options]"},
      {L"--help", 0, L"exit codes: 0 done"},
      {L"--bogus", 64, L"host1c: unknown option --bogus (host1c --help lists the options)\n"},
      {L"--dll", 64, L"host1c: --dll needs a value"},
      {L"--depth 0 -e \"Enable()\"", 64, L"host1c: the event buffer depth must be at least 1\n"},
      {L"--dll nope.dll -e \"Enable()\"", 2, L"host1c: cannot load nope.dll: the file was not found (0x8007007E)\n"},
      {L"--progid No.Such.Component -e \"Enable()\"", 2,
       L"host1c: cannot find the ProgID No.Such.Component: it is not registered (regsvr32 the DLL, or use --dll) "
       L"(0x800401F3)\n"},
      {L"--dll kernel32.dll -e \"Enable()\"", 2,
       L"host1c: cannot get the class factory from kernel32.dll: the DLL does not export DllGetClassObject "
       L"(0x8007007F)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Only a part of the output is matched, so the rest of the text may change freely.
    ProcessResult r = RunProcess(L"\"" + Host1cPath() + L"\" " + c.args);
    EXPECT_EQ(c.exitCode, r.exitCode) << r.output;
    EXPECT_NE(std::wstring::npos, r.text.find(c.text)) << r.output;
  }
}
}  // namespace
