// A module in 1C:Enterprise 7's own language, as far as a programmer's code around the
// component needs it:
//   Перем Компонента;                         module variables (seen by the procedures)
//   Процедура Имя(А, Б) ... КонецПроцедуры     procedures; Функция ... Возврат ... КонецФункции
//   Если ... Тогда ... ИначеЕсли ... Иначе ... КонецЕсли;   Пока ... Цикл ... КонецЦикла;
//   Х = 1; С = "строка " + Х;                  numbers, strings, + - * / %, = <> < > <= >=, И ИЛИ НЕ
//   ЗагрузитьВнешнююКомпоненту("VeloraAddIn.dll")   1 when the file is the loaded component
//   Компонента = СоздатьОбъект("AddIn.CeDataExch")  fails unless the name after "AddIn." is
//                                                   the one RegisterExtensionAs answers
//   Компонента.Метод(...), Компонента.Свойство     calls and properties through the object
//   Сообщить(...), Строка, Число, Окр, СтрДлина, Лев, Прав, Сред, Найти
//   ФС.Метод(...) and СоздатьОбъект("Текст"): ДобавитьСтроку, Записать, Открыть,
//     КоличествоСтрок, ПолучитьСтроку (see file_objects.h)
// A variable passed to a method receives what the method writes back, as in 1C, and so does
// one passed to a procedure's parameter without Знач.
// It is as strict as 1C 7.7 where an example could depend on it, and refuses, with the line,
// what it cannot be sure 1C does:
//   the module's Перем come first, then its procedures, then the main program's statements;
//   a procedure's own Перем come at the start of its body;
//   a procedure is called only after its definition or its declaration with Далее
//     (Процедура Имя(А) Далее);
//   a condition is a number: a string in it is converted as 1C converts it ("abc" is 0);
//   in an operation on two values the first one's type decides (a string joins the other as
//     text, a number takes the other as a number); strings are compared with = and <> only;
//   Сообщить and Строка show a number as 1C does: a fraction with more than 9 decimal places,
//     a string such as "12abc" taken as a number, a variable without a value in an expression
//     are refused.
// Statements outside procedures run first; then, when the module has
//   Процедура ОбработкаВнешнегоСобытия(Источник, Событие, Данные)
// the host waits for the component's events and calls it for each (see WaitOptions).
// Keywords and names are case-insensitive; the English keywords work as well.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_component.h"

struct WaitOptions {
  long events = 0;  // stop once this many events were handled (0: wait the whole time)
  DWORD ms = 0;     // how long to wait; when `events` are not all handled by then, an error
};

enum ModuleResult {
  kModuleOk = 0,
  kModuleError = 1,
  kModuleTooFewEvents = 3,
};

// True for a script written in 1C's language rather than in host1c's statements: one that
// loads the component or creates its object.
bool IsModule1C(const std::vector<std::wstring>& lines);

class Module1C {
 public:
  // `dllName` is the file the component was loaded from (its name is checked by
  // ЗагрузитьВнешнююКомпоненту). `out` receives every line Сообщить shows and every error.
  Module1C(HostComponent& component, const std::wstring& dllName, std::function<void(const std::wstring&)> out);
  ~Module1C();

  int Run(const std::vector<std::wstring>& lines, const WaitOptions& wait);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl;
};
