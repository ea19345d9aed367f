/*
 * Interprets a subset of 1C 7.7's module language against a hosted component. Tokenize turns lines
 * into tokens, Parser builds the module variables, the routine table and the main block, and
 * Module1C::Impl walks that tree. Property and method access on the component's object goes
 * through HostComponent, while ФС and "Текст" are served by file_objects. Behaviour that is not
 * reproduced throws Unsure, which Eval, Condition and Execute turn into a RuntimeError with a line
 * number. After the main block, Run hands the component's events to ОбработкаВнешнегоСобытия until
 * the count or the time runs out.
 */
#include "module1c.h"

#include <cfloat>
#include <cmath>
#include <cwchar>
#include <cwctype>
#include <map>

#include "file_objects.h"

namespace {
// Lower case for Latin and Cyrillic letters, whatever the C library's locale.
wchar_t LowerChar(wchar_t c) {
  // Only ASCII A–Z, Cyrillic А–Я and Ё are folded. 0x410–0x42F maps to 0x430–0x44F by adding 32; Ё
  // (0x401) is handled on its own because ё (0x451) lies outside that run.
  if (c >= L'A' && c <= L'Z') return wchar_t(c + 32);
  if (c >= 0x410 && c <= 0x42F) return wchar_t(c + 32);
  if (c == 0x401) return 0x451;
  return c;
}

std::wstring Lower(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& c : out) c = LowerChar(c);
  return out;
}

// Any character at 0x80 or above may start a name, so Cyrillic names work without a C locale. The
// same test also admits every other non-ASCII symbol.
bool IsNameStart(wchar_t c) { return c >= 0x80 || std::iswalpha(c) || c == L'_'; }
bool IsNameChar(wchar_t c) { return IsNameStart(c) || std::iswdigit(c); }

std::wstring BaseName(const std::wstring& path) {
  // Cuts after the last backslash, slash or drive colon: "C:\x\A.dll" gives "A.dll", and a path
  // with none of them is returned whole.
  size_t slash = path.find_last_of(L"\\/:");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// 1C's values: a number, a string, the component's object, a "Текст" object, or nothing yet.
struct Value {
  // kind says which field is meaningful: number for kNumber, text for kString, lines for kText.
  // kObject carries no data, because there is only one component.
  enum Kind { kEmpty, kNumber, kString, kObject, kText } kind = kEmpty;
  double number = 0;
  std::wstring text;
  std::vector<std::wstring> lines;  // of a "Текст" object

  static Value Number(double n) {
    Value v;
    v.kind = kNumber;
    v.number = n;
    return v;
  }
  static Value String(const std::wstring& s) {
    Value v;
    v.kind = kString;
    v.text = s;
    return v;
  }
  static Value Object() {
    Value v;
    v.kind = kObject;
    return v;
  }
  static Value Text() {
    Value v;
    v.kind = kText;
    return v;
  }
};

// What host1c cannot be sure 1C does is refused rather than guessed, so that an example that
// runs here cannot rely on a guess. The message says what to write instead.
struct Unsure {
  std::wstring message;
};

// A number as Сообщить and Строка show it: whole numbers as they are, fractions with the
// digits they have (1C keeps decimal numbers, so 0.1 + 0.2 shows 0.3). A fraction that needs
// more than 9 decimal places is shown by 1C to the precision of the expression, which host1c
// does not follow: such a number is refused, to be rounded with Окр first.
std::wstring NumberText(double n) {
  wchar_t buffer[64];
  // Whole numbers below 1e15 in magnitude print without decimals. The n == 0 test turns -0 into 0,
  // so it never shows as "-0".
  if (n == std::floor(n) && std::fabs(n) < 1e15) {
    swprintf(buffer, 64, L"%.0f", n == 0 ? 0.0 : n);
    return buffer;
  }
  if (std::isfinite(n) && std::fabs(n) < 1e15) {
    // Tries 1 to 9 decimals and keeps the first that reads back within a few ulps. 0.1 + 0.2
    // (0.30000000000000004) reads back from "0.3" within 8·DBL_EPSILON, so it shows as 0.3.
    for (int digits = 1; digits <= 9; ++digits) {
      swprintf(buffer, 64, L"%.*f", digits, n);
      double back = wcstod(buffer, nullptr);
      if (std::fabs(back - n) <= 8 * DBL_EPSILON * std::max(1.0, std::fabs(n))) return buffer;
    }
  }
  // Infinities, NaN, magnitudes of 1e15 or more and fractions needing more than nine places all
  // end here. %.12g only shapes the message.
  swprintf(buffer, 64, L"%.12g", n);
  throw Unsure{std::wstring(L"the number ") + buffer +
               L" has more decimal places than host1c shows as 1C would: round it with Окр(Число, Знаков)"};
}

const wchar_t* KindName(const Value& v) {
  switch (v.kind) {
    case Value::kNumber: return L"a number";
    case Value::kString: return L"a string";
    case Value::kObject: return L"the component's object";
    case Value::kText: return L"a Текст object";
    default: return L"a variable without a value";
  }
}

std::wstring AsString(const Value& v) {
  switch (v.kind) {
    case Value::kNumber: return NumberText(v.number);
    case Value::kString: return v.text;
    default: throw Unsure{std::wstring(KindName(v)) + L" is not turned into text here: give it a value first"};
  }
}

// A string to a number as 1C converts it: blanks around the number are ignored, text that does
// not begin like a number is 0 ("abc" is 0). A string that begins with a number and goes on
// with something else ("12abc", "1e5") is refused: 1C's reading of it is not reproduced.
double StringNumber(const std::wstring& text) {
  // Trims white space at both ends, then accepts only an optional sign, digits and at most one
  // point, with at least one digit overall. " 12 " gives 12 and "-.5" gives -0.5; "abc" gives 0;
  // "." and "-" are refused.
  size_t i = 0, end = text.size();
  while (i < end && std::iswspace(text[i])) ++i;
  while (end > i && std::iswspace(text[end - 1])) --end;
  if (i == end) return 0;
  wchar_t first = text[i];
  bool numberLike = std::iswdigit(first) || first == L'-' || first == L'+' || first == L'.';
  if (!numberLike) return 0;
  size_t at = i;
  if (text[at] == L'-' || text[at] == L'+') ++at;
  size_t digits = 0;
  while (at < end && std::iswdigit(text[at])) ++at, ++digits;
  if (at < end && text[at] == L'.') {
    ++at;
    while (at < end && std::iswdigit(text[at])) ++at, ++digits;
  }
  if (digits == 0 || at != end)
    throw Unsure{L"the string \"" + text + L"\" is not a plain number: host1c does not guess how 1C converts it"};
  return wcstod(text.substr(i, end - i).c_str(), nullptr);
}

double AsNumber(const Value& v) {
  if (v.kind == Value::kNumber) return v.number;
  if (v.kind == Value::kString) return StringNumber(v.text);
  throw Unsure{std::wstring(KindName(v)) + L" is not a number"};
}

// 1C 7.7 has no boolean type: a condition is a number (non-zero is true), and a string in a
// condition is converted to a number first, so "abc" is false.
bool IsTrue(const Value& v) {
  // Empty values, the component's object and "Текст" objects throw here rather than counting as
  // false.
  if (v.kind == Value::kNumber || v.kind == Value::kString) return AsNumber(v) != 0;
  throw Unsure{std::wstring(KindName(v)) + L" in a condition: a condition is a number"};
}

// A whole number goes to the component as VT_I4, any other as VT_R8, as 1C passes them.
Variant ToVariant(const Value& v) {
  switch (v.kind) {
    case Value::kNumber:
      // Whole numbers within the signed 32-bit range go as VT_I4: 5 goes as VT_I4, while 5.5 and
      // 3e9 go as VT_R8. Empty, object and "Текст" values go as an empty Variant.
      if (v.number == std::floor(v.number) && std::fabs(v.number) <= 2147483647.0) return Variant(long(v.number));
      return Variant(v.number);
    case Value::kString: return Variant(v.text);
    default: return Variant();
  }
}

// Works on a copy so that the in-place conversion leaves the caller's Variant unchanged. Empty and
// null give an empty Value and a BSTR gives a string. Anything else becomes a number, and the
// function returns false only when that conversion to VT_R8 fails.
bool FromVariant(const Variant& in, Value& out) {
  Variant copy = in;
  VARIANT* v = copy.Get();
  if (V_VT(v) == VT_EMPTY || V_VT(v) == VT_NULL) {
    out = Value();
    return true;
  }
  if (V_VT(v) == VT_BSTR) {
    out = Value::String(copy.String());
    return true;
  }
  if (FAILED(VariantChangeType(v, v, 0, VT_R8))) return false;
  out = Value::Number(V_R8(v));
  return true;
}

// ---- tokens

struct Token {
  enum Kind { kName, kNumber, kString, kPunct, kEnd } kind;
  std::wstring text;  // names as written; punctuation as one or two characters
  int line;
};

// Every token carries its 1-based source line. The end token takes the last line's number, so
// errors at the end of the module point there.
bool Tokenize(const std::vector<std::wstring>& lines, std::vector<Token>& tokens, std::wstring& error) {
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::wstring& s = lines[n];
    int line = int(n + 1);
    size_t i = 0;
    while (i < s.size()) {
      wchar_t c = s[i];
      // Blanks and a stray byte-order-mark character (U+FEFF) are skipped, and // drops the rest
      // of the line.
      if (std::iswspace(c) || c == 0xFEFF) {
        ++i;
      } else if (c == L'/' && i + 1 < s.size() && s[i + 1] == L'/') {
        break;
      } else if (c == L'"') {
        std::wstring text;
        for (++i;; ++i) {
          if (i >= s.size()) {
            error = L"line " + std::to_wstring(line) + L": unterminated string";
            return false;
          }
          // A doubled quote inside a string stands for one quote: "a""b" gives a"b. A string
          // cannot run past the end of its line.
          if (s[i] == L'"') {
            if (i + 1 < s.size() && s[i + 1] == L'"') {
              text += L'"';
              ++i;
              continue;
            }
            ++i;
            break;
          }
          text += s[i];
        }
        tokens.push_back({Token::kString, text, line});
      } else if (std::iswdigit(c)) {
        size_t start = i;
        while (i < s.size() && std::iswdigit(s[i])) ++i;
        // A point joins the number only when a digit follows it, so "1." is the number 1 and then
        // a '.' token. ".5" becomes '.' and then 5, because numbers start only with a digit.
        if (i + 1 < s.size() && s[i] == L'.' && std::iswdigit(s[i + 1])) {
          ++i;
          while (i < s.size() && std::iswdigit(s[i])) ++i;
        }
        tokens.push_back({Token::kNumber, s.substr(start, i - start), line});
      } else if (IsNameStart(c)) {
        size_t start = i;
        while (i < s.size() && IsNameChar(s[i])) ++i;
        tokens.push_back({Token::kName, s.substr(start, i - start), line});
      } else if (std::wstring(L"()[],;.=+-*/%<>").find(c) != std::wstring::npos) {
        std::wstring text(1, c);
        // Only <>, <= and >= are joined into two-character tokens; every other symbol is a token
        // of its own.
        if (i + 1 < s.size() && ((c == L'<' && (s[i + 1] == L'>' || s[i + 1] == L'=')) || (c == L'>' && s[i + 1] == L'=')))
          text += s[++i];
        ++i;
        tokens.push_back({Token::kPunct, text, line});
      } else {
        error = L"line " + std::to_wstring(line) + L": unexpected character '" + std::wstring(1, c) + L"'";
        return false;
      }
    }
  }
  tokens.push_back({Token::kEnd, L"", lines.empty() ? 1 : int(lines.size())});
  return true;
}

// Keywords in both languages, to one Russian spelling.
const std::map<std::wstring, std::wstring>& Keywords() {
  // Keys are lower case, and Keyword lowers a name before looking it up, so keywords match in any
  // letter case.
  static const std::map<std::wstring, std::wstring> table = {
      {L"если", L"если"},           {L"if", L"если"},
      {L"тогда", L"тогда"},         {L"then", L"тогда"},
      {L"иначеесли", L"иначеесли"}, {L"elsif", L"иначеесли"},
      {L"иначе", L"иначе"},         {L"else", L"иначе"},
      {L"конецесли", L"конецесли"}, {L"endif", L"конецесли"},
      {L"пока", L"пока"},           {L"while", L"пока"},
      {L"цикл", L"цикл"},           {L"do", L"цикл"},
      {L"конеццикла", L"конеццикла"}, {L"enddo", L"конеццикла"},
      {L"процедура", L"процедура"}, {L"procedure", L"процедура"},
      {L"конецпроцедуры", L"конецпроцедуры"}, {L"endprocedure", L"конецпроцедуры"},
      {L"функция", L"функция"},     {L"function", L"функция"},
      {L"конецфункции", L"конецфункции"}, {L"endfunction", L"конецфункции"},
      {L"возврат", L"возврат"},     {L"return", L"возврат"},
      {L"перем", L"перем"},         {L"var", L"перем"},
      {L"и", L"и"},                 {L"and", L"и"},
      {L"или", L"или"},             {L"or", L"или"},
      {L"не", L"не"},               {L"not", L"не"},
      {L"знач", L"знач"},           {L"val", L"знач"},
      {L"экспорт", L"экспорт"},     {L"export", L"экспорт"},
      {L"далее", L"далее"},         {L"forward", L"далее"},
  };
  return table;
}

std::wstring Keyword(const Token& t) {
  // Empty for tokens that are not names and for names that are not keywords. Callers use the empty
  // result to tell identifiers from keywords.
  if (t.kind != Token::kName) return L"";
  auto k = Keywords().find(Lower(t.text));
  return k == Keywords().end() ? L"" : k->second;
}

// ---- syntax tree

struct Expr {
  // kCall is a call by bare name (a routine or a builtin), kMethod a call after a dot, and kMember
  // a property read. literal is set only for kLiteral; kUnary uses only left.
  enum Kind { kLiteral, kVariable, kMember, kCall, kMethod, kUnary, kBinary } kind;
  int line = 0;
  Value literal;
  std::wstring name, op;  // variable, member, procedure or method name; operator
  std::unique_ptr<Expr> left, right;  // object of a member or method; operands
  std::vector<std::unique_ptr<Expr>> args;
};

struct Stmt;
using Block = std::vector<std::unique_ptr<Stmt>>;

struct Stmt {
  // For kIf, blocks has one entry more than conditions when there is an Иначе branch. kWhile uses
  // only conditions[0] and blocks[0].
  enum Kind { kAssign, kCall, kIf, kWhile, kReturn } kind;
  int line = 0;
  std::unique_ptr<Expr> target, value;  // kAssign: target, value; kCall: value; kReturn: value
  std::vector<std::unique_ptr<Expr>> conditions;  // kIf: one per branch; kWhile: one
  std::vector<Block> blocks;                      // kIf: one per condition, then the else
};

struct Routine {
  std::wstring name;
  bool function = false;
  int line = 0;
  std::vector<std::wstring> params;
  std::vector<bool> byValue;  // Знач: the procedure works on a copy; otherwise on the caller's variable
  std::vector<std::wstring> locals;  // Перем at the start of the body
  Block body;
};

// The language's own procedures and functions that a module may call.
bool IsBuiltin(const std::wstring& lowerName) {
  // Names are compared lower-cased. Being listed only lets the parser accept the call; Builtin
  // checks the argument count and does the work.
  static const wchar_t* const names[] = {
      L"сообщить", L"message", L"загрузитьвнешнююкомпоненту", L"loadaddin", L"создатьобъект", L"createobject",
      L"строка",   L"string",  L"число",                      L"number",    L"окр",           L"round",
      L"стрдлина", L"strlen",  L"лев",                        L"left",      L"прав",          L"right",
      L"сред",     L"mid",     L"найти",                      L"find"};
  for (const wchar_t* name : names)
    if (lowerName == name) return true;
  return false;
}

class Parser {
 public:
  // Keeps a reference to the tokens, which must outlive the parser.
  Parser(const std::vector<Token>& t) : tokens(t) {}
  std::wstring error;

  // A module as 1C 7.7 reads it: the module's variables first, then its procedures and
  // functions, then the statements of the main program. A procedure is known from its
  // definition or its declaration with Далее on; a call to one known only further down is
  // refused, as 1C refuses it.
  bool Module(std::vector<std::wstring>& moduleVars, std::map<std::wstring, Routine>& routines, Block& main) {
    // The section only moves forward, from variables to procedures to main statements; going back
    // to an earlier section is refused.
    enum { kVariables, kProcedures, kMain } section = kVariables;
    while (!AtEnd()) {
      std::wstring k = Keyword(Peek());
      if (k == L"перем") {
        if (section != kVariables)
          return Fail(L"Перем comes before the module's procedures and statements");
        if (!Variables(moduleVars)) return false;
      } else if (k == L"процедура" || k == L"функция") {
        if (section == kMain) return Fail(L"a procedure after the module's statements: procedures come before them");
        section = kProcedures;
        if (!Procedure(routines)) return false;
      } else {
        section = kMain;
        if (!Statement(main)) return false;
      }
    }
    // Once the whole module has been read, a Далее declaration that never got a body is an error,
    // reported at the declaration's line.
    for (const auto& k : known)
      if (!k.second.defined) {
        error = L"line " + std::to_wstring(k.second.line) + L": " + k.second.name + L" is declared with Далее but never defined";
        return false;
      }
    return true;
  }

 private:
  // What a routine looked like when first seen. It is used to match a later definition against its
  // Далее declaration and to accept calls made before the body exists.
  struct Known {
    std::wstring name;
    bool function = false;
    size_t params = 0;
    bool defined = false;
    int line = 0;
  };

  // Перем Имя [Экспорт], ...;
  bool Variables(std::vector<std::wstring>& names) {
    // Skips Перем. Names are stored lower-cased, and Экспорт after a name is accepted and ignored.
    ++at;
    for (;;) {
      if (Peek().kind != Token::kName || !Keyword(Peek()).empty()) return Fail(L"a variable name is expected");
      names.push_back(Lower(Next().text));
      if (Keyword(Peek()) == L"экспорт") ++at;
      if (!IsPunct(L",")) break;
      ++at;
    }
    return Expect(L";");
  }

  // Процедура Имя([Знач] А, ...) [Экспорт] Далее | [Экспорт] [Перем ...;] statements КонецПроцедуры
  bool Procedure(std::map<std::wstring, Routine>& routines) {
    Routine routine;
    // Next() consumes Процедура or Функция; the routine's line is the line of its name.
    routine.function = Keyword(Next()) == L"функция";
    routine.line = Peek().line;
    if (Peek().kind != Token::kName || !Keyword(Peek()).empty()) return Fail(L"a procedure name is expected");
    routine.name = Next().text;
    if (!Expect(L"(")) return false;
    while (!IsPunct(L")")) {
      bool byValue = Keyword(Peek()) == L"знач";
      if (byValue) ++at;
      if (Peek().kind != Token::kName || !Keyword(Peek()).empty()) return Fail(L"a parameter name is expected");
      routine.params.push_back(Lower(Next().text));
      routine.byValue.push_back(byValue);
      if (IsPunct(L",")) ++at;
      else if (!IsPunct(L")")) return Fail(L"',' or ')' expected");
    }
    ++at;
    if (Keyword(Peek()) == L"экспорт") ++at;
    std::wstring key = Lower(routine.name);
    auto before = known.find(key);
    // A second definition is refused. A definition after Далее must agree in kind and in parameter
    // count; parameter names and Знач are not compared.
    if (before != known.end()) {
      if (before->second.defined) return Fail(L"the procedure " + routine.name + L" is defined twice");
      if (before->second.function != routine.function || before->second.params != routine.params.size())
        return Fail(routine.name + L" differs from its declaration with Далее");
    }
    // The entry is created or updated before the body is parsed, so calls inside the body and
    // later calls both find it.
    Known& entry = known[key];
    entry.name = routine.name;
    entry.function = routine.function;
    entry.params = routine.params.size();
    entry.line = routine.line;
    if (Keyword(Peek()) == L"далее") {
      // A second Далее for the same name is refused; the ';' after Далее is optional.
      if (before != known.end()) return Fail(L"the procedure " + routine.name + L" is declared twice");
      ++at;
      if (IsPunct(L";")) ++at;
      return true;
    }
    entry.defined = true;  // known inside its own body: it may call itself
    while (Keyword(Peek()) == L"перем")
      if (!Variables(routine.locals)) return false;
    std::wstring end = routine.function ? L"конецфункции" : L"конецпроцедуры";
    inRoutine = true;
    // inRoutine lets Возврат through and changes the Перем message. Statements leaves the end
    // keyword unread, and the ++at below skips it.
    bool ok = Statements(routine.body, {end});
    inRoutine = false;
    if (!ok) return false;
    ++at;
    // Routines are keyed lower-cased, matching the lookup Builtin does at run time.
    routines[key] = std::move(routine);
    return true;
  }

  // Reads past the end clamp to the final end token, and Next never moves beyond it, so indexing
  // stays inside tokens.
  const Token& Peek(size_t ahead = 0) const { return tokens[std::min(at + ahead, tokens.size() - 1)]; }
  const Token& Next() { return tokens[at < tokens.size() - 1 ? at++ : at]; }
  bool AtEnd() const { return Peek().kind == Token::kEnd; }
  bool IsPunct(const wchar_t* p) const { return Peek().kind == Token::kPunct && Peek().text == p; }
  bool Fail(const std::wstring& message) {
    const Token& t = Peek();
    error = L"line " + std::to_wstring(t.line) + L": " + message +
            (t.kind == Token::kEnd ? L" (at the end)" : L" (at '" + t.text + L"')");
    return false;
  }
  // Consumes the punctuation when it matches; otherwise it records an error at the current token.
  bool Expect(const wchar_t* p) {
    if (!IsPunct(p)) return Fail(std::wstring(L"'") + p + L"' expected");
    ++at;
    return true;
  }
  bool ExpectKeyword(const wchar_t* k) {
    if (Keyword(Peek()) != k) return Fail(std::wstring(L"'") + k + L"' expected");
    ++at;
    return true;
  }
  // Statements up to one of the `ends` keywords (left unread).
  bool Statements(Block& block, const std::vector<std::wstring>& ends) {
    for (;;) {
      while (IsPunct(L";")) ++at;
      // When the module ends before a closing keyword, the first keyword in ends is reported as
      // the expected one.
      if (AtEnd()) return Fail(L"'" + ends.front() + L"' expected");
      std::wstring k = Keyword(Peek());
      for (const auto& e : ends)
        if (k == e) return true;
      if (!Statement(block)) return false;
    }
  }
  // Called after every statement; stray ';' tokens before the next statement are skipped by
  // Statements.
  bool EndOfStatement() {
    if (IsPunct(L";")) {
      ++at;
      return true;
    }
    // 1C lets the last statement before an end keyword go without ';'.
    std::wstring k = Keyword(Peek());
    if (AtEnd() || k == L"иначе" || k == L"иначеесли" || k == L"конецесли" || k == L"конеццикла" ||
        k == L"конецпроцедуры" || k == L"конецфункции")
      return true;
    return Fail(L"';' expected");
  }

  bool Statement(Block& block) {
    if (IsPunct(L";")) {
      ++at;
      return true;
    }
    auto stmt = std::make_unique<Stmt>();
    stmt->line = Peek().line;
    std::wstring k = Keyword(Peek());
    if (k == L"если") {
      ++at;
      stmt->kind = Stmt::kIf;
      // Each Если or ИначеЕсли adds a condition and its block. Next() then consumes the keyword
      // that ended the block, and an Иначе block is followed by КонецЕсли, which ++at consumes.
      for (;;) {
        auto condition = Expression();
        if (!condition || !ExpectKeyword(L"тогда")) return false;
        stmt->conditions.push_back(std::move(condition));
        stmt->blocks.emplace_back();
        if (!Statements(stmt->blocks.back(), {L"конецесли", L"иначе", L"иначеесли"})) return false;
        std::wstring next = Keyword(Next());
        if (next == L"иначеесли") continue;
        if (next == L"иначе") {
          stmt->blocks.emplace_back();
          if (!Statements(stmt->blocks.back(), {L"конецесли"})) return false;
          ++at;
        }
        break;
      }
    } else if (k == L"пока") {
      ++at;
      stmt->kind = Stmt::kWhile;
      auto condition = Expression();
      if (!condition || !ExpectKeyword(L"цикл")) return false;
      stmt->conditions.push_back(std::move(condition));
      stmt->blocks.emplace_back();
      if (!Statements(stmt->blocks.back(), {L"конеццикла"})) return false;
      ++at;
    } else if (k == L"перем") {
      return Fail(inRoutine ? L"Перем comes at the start of a procedure, before its statements"
                            : L"Перем comes before the module's procedures and statements");
    } else if (k == L"возврат") {
      if (!inRoutine) return Fail(L"Возврат outside a procedure or function");
      ++at;
      stmt->kind = Stmt::kReturn;
      // Возврат takes a value unless ';' or a keyword such as КонецФункции follows it.
      if (!IsPunct(L";") && Keyword(Peek()).empty()) {
        stmt->value = Expression();
        if (!stmt->value) return false;
      }
    } else if (!k.empty()) {
      return Fail(L"a statement cannot start with " + Peek().text);
    } else {
      // Postfix, not Expression, is read first, so a following '=' means assignment rather than
      // comparison. Without '=', the expression must be a call.
      auto expr = Postfix();
      if (!expr) return false;
      if (IsPunct(L"=")) {
        if (expr->kind != Expr::kVariable && expr->kind != Expr::kMember)
          return Fail(L"only a variable or a property can be assigned");
        ++at;
        stmt->kind = Stmt::kAssign;
        stmt->target = std::move(expr);
        stmt->value = Expression();
        if (!stmt->value) return false;
      } else if (expr->kind == Expr::kCall || expr->kind == Expr::kMethod) {
        stmt->kind = Stmt::kCall;
        stmt->value = std::move(expr);
      } else {
        return Fail(L"a statement is a call or an assignment");
      }
    }
    block.push_back(std::move(stmt));
    return EndOfStatement();
  }

  // The line of a binary node is the operator's line, which is where its runtime errors are
  // reported.
  std::unique_ptr<Expr> Binary(const std::wstring& op, std::unique_ptr<Expr> l, std::unique_ptr<Expr> r, int line) {
    auto e = std::make_unique<Expr>();
    e->kind = Expr::kBinary;
    e->op = op;
    e->left = std::move(l);
    e->right = std::move(r);
    e->line = line;
    return e;
  }

  // Precedence from loosest to tightest: Или, И, Не, comparisons, + and -, then *, / and %, unary
  // signs, and postfix. Every level is left-associative, so 10 - 3 - 2 is (10 - 3) - 2 = 5.
  std::unique_ptr<Expr> Expression() { return Or(); }
  std::unique_ptr<Expr> Or() {
    auto l = And();
    while (l && Keyword(Peek()) == L"или") {
      int line = Next().line;
      auto r = And();
      if (!r) return nullptr;
      l = Binary(L"или", std::move(l), std::move(r), line);
    }
    return l;
  }
  std::unique_ptr<Expr> And() {
    auto l = Not();
    while (l && Keyword(Peek()) == L"и") {
      int line = Next().line;
      auto r = Not();
      if (!r) return nullptr;
      l = Binary(L"и", std::move(l), std::move(r), line);
    }
    return l;
  }
  std::unique_ptr<Expr> Not() {
    if (Keyword(Peek()) == L"не") {
      auto e = std::make_unique<Expr>();
      e->kind = Expr::kUnary;
      e->op = L"не";
      e->line = Next().line;
      e->left = Not();
      // Не applies to the whole comparison that follows it: Не А = 1 reads as Не (А = 1).
      return e->left ? std::move(e) : nullptr;
    }
    return Comparison();
  }
  std::unique_ptr<Expr> Comparison() {
    auto l = Sum();
    // Comparisons chain left to right: 1 < 2 < 3 compares the 1 that 1 < 2 answers with 3.
    while (l && Peek().kind == Token::kPunct &&
           (Peek().text == L"=" || Peek().text == L"<>" || Peek().text == L"<" || Peek().text == L">" ||
            Peek().text == L"<=" || Peek().text == L">=")) {
      const Token& t = Next();
      auto r = Sum();
      if (!r) return nullptr;
      l = Binary(t.text, std::move(l), std::move(r), t.line);
    }
    return l;
  }
  std::unique_ptr<Expr> Sum() {
    auto l = Product();
    while (l && (IsPunct(L"+") || IsPunct(L"-"))) {
      const Token& t = Next();
      auto r = Product();
      if (!r) return nullptr;
      l = Binary(t.text, std::move(l), std::move(r), t.line);
    }
    return l;
  }
  std::unique_ptr<Expr> Product() {
    auto l = Unary();
    while (l && (IsPunct(L"*") || IsPunct(L"/") || IsPunct(L"%"))) {
      const Token& t = Next();
      auto r = Unary();
      if (!r) return nullptr;
      l = Binary(t.text, std::move(l), std::move(r), t.line);
    }
    return l;
  }
  std::unique_ptr<Expr> Unary() {
    if (IsPunct(L"-") || IsPunct(L"+")) {
      auto e = std::make_unique<Expr>();
      e->kind = Expr::kUnary;
      e->op = Peek().text;
      e->line = Next().line;
      e->left = Unary();
      return e->left ? std::move(e) : nullptr;
    }
    return Postfix();
  }
  // Called with '(' as the current token. Arguments are comma-separated expressions, none of which
  // may be omitted.
  bool Arguments(std::vector<std::unique_ptr<Expr>>& args) {
    ++at;  // (
    if (IsPunct(L")")) {
      ++at;
      return true;
    }
    for (;;) {
      auto a = Expression();
      if (!a) return false;
      args.push_back(std::move(a));
      if (IsPunct(L",")) {
        ++at;
        continue;
      }
      return Expect(L")");
    }
  }
  std::unique_ptr<Expr> Postfix() {
    auto e = std::make_unique<Expr>();
    const Token& t = Peek();
    e->line = t.line;
    if (t.kind == Token::kNumber) {
      e->kind = Expr::kLiteral;
      e->literal = Value::Number(wcstod(Next().text.c_str(), nullptr));
      return e;
    }
    if (t.kind == Token::kString) {
      e->kind = Expr::kLiteral;
      e->literal = Value::String(Next().text);
      return e;
    }
    if (IsPunct(L"(")) {
      ++at;
      auto inner = Expression();
      if (!inner || !Expect(L")")) return nullptr;
      return inner;
    }
    // Keywords cannot be values. A missing operand, as in "А = ;", also fails here.
    if (t.kind != Token::kName || !Keyword(t).empty()) {
      Fail(L"a value is expected");
      return nullptr;
    }
    e->name = Next().text;
    e->kind = Expr::kVariable;
    if (IsPunct(L"(")) {
      e->kind = Expr::kCall;
      std::wstring key = Lower(e->name);
      // A bare-name call must reach a builtin or a routine already defined or declared with Далее,
      // since known holds only routines parsed so far.
      if (!known.count(key) && !IsBuiltin(key)) {
        Fail(L"Процедура или функция с указанным именем не определена (" + e->name +
             L"): a procedure defined further down is called after its declaration with Далее");
        return nullptr;
      }
      if (!Arguments(e->args)) return nullptr;
    }
    // A chain such as К.А.Б nests left to right: each member holds the expression before it as its
    // object.
    while (IsPunct(L".")) {
      ++at;
      if (Peek().kind != Token::kName) {
        Fail(L"a method or property name is expected after '.'");
        return nullptr;
      }
      auto member = std::make_unique<Expr>();
      member->line = Peek().line;
      member->name = Next().text;
      member->left = std::move(e);
      member->kind = Expr::kMember;
      if (IsPunct(L"(")) {
        member->kind = Expr::kMethod;
        if (!Arguments(member->args)) return nullptr;
      }
      e = std::move(member);
    }
    return e;
  }

  const std::vector<Token>& tokens;
  size_t at = 0;
  std::map<std::wstring, Known> known;  // procedures and functions declared so far
  bool inRoutine = false;
};

// A runtime failure with the line it is reported at. Run catches it, prints it and ends the
// module.
struct RuntimeError {
  int line;
  std::wstring message;
};

// Thrown by Возврат and caught by Invoke, which leaves the routine's body with the value.
struct ReturnSignal {
  Value value;
};
}  // namespace

struct Module1C::Impl {
  HostComponent& component;
  std::wstring dllName;
  std::function<void(const std::wstring&)> out;
  // Names from the parser. moduleVars holds their values, which Run creates empty before the main
  // block.
  std::vector<std::wstring> moduleVarNames;
  std::map<std::wstring, Routine> routines;
  Block main;
  std::map<std::wstring, Value> moduleVars;
  // Set by ЗагрузитьВнешнююКомпоненту. Creating the component's object needs it to be true.
  bool loaded = false;

  // The variables of the code that runs: the main body's or a procedure's own.
  struct Frame {
    std::map<std::wstring, Value> locals;
  };
  // The frame of the code running now. Run points it at the main body's frame, and Invoke swaps it
  // for each call.
  Frame* frame = nullptr;

  Impl(HostComponent& c, const std::wstring& d, std::function<void(const std::wstring&)> o)
      : component(c), dllName(d), out(std::move(o)) {}

  [[noreturn]] void Throw(int line, const std::wstring& message) { throw RuntimeError{line, message}; }

  // A name is looked up in the current frame first and then among the module variables. A
  // procedure therefore never sees the main body's own variables.
  Value* Find(const std::wstring& name) {
    std::wstring key = Lower(name);
    auto local = frame->locals.find(key);
    if (local != frame->locals.end()) return &local->second;
    auto global = moduleVars.find(key);
    return global == moduleVars.end() ? nullptr : &global->second;
  }

  // An unknown name becomes a local of the current frame, so assigning to an undeclared name
  // inside a procedure does not create a module variable.
  void Assign(const std::wstring& name, const Value& value) {
    Value* slot = Find(name);
    if (slot) *slot = value;
    else frame->locals[Lower(name)] = value;
  }

  // Member access on anything but the component's object stops with 1C's message for a missing
  // field.
  void NeedObject(const Value& v, int line, const std::wstring& member) {
    if (v.kind != Value::kObject) Throw(line, L"Поле агрегатного объекта не обнаружено (" + member + L"): not an object");
  }

  // ФС.Метод(...) and the methods of a "Текст" object held in a variable.
  bool CallFileObject(const Expr& e, Value* result) {
    // Only a plain variable before the dot can be ФС or a "Текст" object. A variable named ФС that
    // holds another value goes on to the component path.
    if (e.left->kind != Expr::kVariable) return false;
    Value* held = Find(e.left->name);
    std::wstring object = Lower(e.left->name), method = Lower(e.name);
    std::vector<std::wstring> args;
    if (held && held->kind == Value::kText) {
      // All arguments are turned into strings before the method is chosen, so an empty argument
      // fails even for a method with a misspelled name.
      for (const auto& a : e.args) args.push_back(AsString(Eval(*a)));
      if ((method == L"добавитьстроку" || method == L"addline") && args.size() == 1) {
        held->lines.push_back(args[0]);
      } else if ((method == L"записать" || method == L"write") && args.size() == 1) {
        if (!WriteTextLines(args[0], held->lines)) Throw(e.line, L"Текст.Записать: cannot write " + args[0]);
      } else if ((method == L"открыть" || method == L"open") && args.size() == 1) {
        if (!ReadTextLines(args[0], &held->lines)) Throw(e.line, L"Текст.Открыть: cannot read " + args[0]);
      } else if ((method == L"количествострок" || method == L"linecount") && args.empty()) {
        *result = Value::Number(double(held->lines.size()));
        return true;
      } else if ((method == L"получитьстроку" || method == L"getline") && args.size() == 1) {
        // Lines are numbered from 1; a number outside the text gives the empty string.
        double n = AsNumber(Value::String(args[0]));
        *result = Value::String(n >= 1 && n <= double(held->lines.size()) ? held->lines[size_t(n) - 1] : L"");
        return true;
      } else {
        Throw(e.line, L"Метод не найден (Текст." + e.name + L")");
      }
      *result = Value();
      return true;
    }
    if (held || (object != L"фс" && object != L"fs")) return false;
    for (const auto& a : e.args) args.push_back(AsString(Eval(*a)));
    double answer = 0;
    std::wstring error;
    if (!CallFileSystem(method, args, &answer, &error)) Throw(e.line, error);
    *result = Value::Number(answer);
    return true;
  }

  Value CallComponent(const Expr& e, bool wantResult) {
    Value handled;
    // ФС and "Текст" calls are handled first and never reach the component.
    if (CallFileObject(e, &handled)) return handled;
    Value object = Eval(*e.left);
    NeedObject(object, e.line, e.name);
    std::vector<Variant> args;
    for (const auto& a : e.args) args.push_back(ToVariant(Eval(*a)));
    // A copy of the arguments is kept so that the method's changes to them can be detected.
    std::vector<Variant> before = args;
    Variant result;
    std::wstring error;
    long method = component.FindMethod(e.name);
    if (method < 0) Throw(e.line, L"Метод не найден (" + e.name + L")");
    BOOL hasResult = FALSE;
    component.Extender()->HasRetVal(method, &hasResult);
    // A method used inside an expression must report a result, as in 1C. Called as a statement,
    // its result is dropped.
    if (wantResult && !hasResult) Throw(e.line, L"Процедура не возвращает значение (" + e.name + L")");
    HRESULT hr = component.CallByName(e.name, args, result, &error);
    // E_INVALIDARG with a message shows that message; any other failure shows the HRESULT in hex.
    if (hr == E_INVALIDARG && !error.empty()) Throw(e.line, error);
    if (FAILED(hr)) {
      wchar_t code[16];
      swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
      Throw(e.line, e.name + L" failed with " + code);
    }
    // What the method wrote into a parameter goes back to the variable passed there.
    for (size_t i = 0; i < e.args.size() && i < args.size(); ++i) {
      if (e.args[i]->kind != Expr::kVariable) continue;
      // An argument is written back only when its type or text changed, and only when a plain
      // variable was passed.
      if (args[i].Type() == before[i].Type() && args[i].Text() == before[i].Text()) continue;
      Value written;
      if (!FromVariant(args[i], written)) Throw(e.line, L"a value of an unknown type came back from " + e.name);
      Assign(e.args[i]->name, written);
    }
    Value value;
    // A result is read only when the method has one and the call answered exactly S_OK; otherwise
    // the call gives an empty value.
    if (hasResult && hr == S_OK && !FromVariant(result, value))
      Throw(e.line, e.name + L" answered a value of an unknown type");
    return value;
  }

  // Evaluates the object expression first, so an error there is reported before any property
  // lookup.
  Value Property(const Expr& e) {
    Value object = Eval(*e.left);
    NeedObject(object, e.line, e.name);
    long prop = component.FindProp(e.name);
    if (prop < 0) Throw(e.line, L"Поле агрегатного объекта не обнаружено (" + e.name + L")");
    Variant v;
    Value value;
    // Only S_OK counts as a successful read.
    if (component.GetProp(prop, v) != S_OK || !FromVariant(v, value))
      Throw(e.line, L"the property " + e.name + L" cannot be read");
    return value;
  }

  Value Builtin(const Expr& e, bool wantResult) {
    std::wstring name = Lower(e.name);
    auto routine = routines.find(name);
    // Routines are looked up first, so a routine named like a builtin takes its place.
    if (routine != routines.end()) return CallRoutine(routine->second, e, wantResult);
    std::vector<Value> args;
    for (const auto& a : e.args) args.push_back(Eval(*a));
    auto need = [&](size_t min, size_t max) {
      if (args.size() < min || args.size() > max) Throw(e.line, L"wrong number of parameters for " + e.name);
    };
    if (name == L"сообщить" || name == L"message") {
      need(1, 2);
      // A second argument to Сообщить is accepted and ignored.
      out(AsString(args[0]));
      return Value();
    }
    if (name == L"загрузитьвнешнююкомпоненту" || name == L"loadaddin") {
      need(1, 1);
      // Loading succeeds only when the file name matches the DLL host1c loaded, compared without
      // directory and case-insensitively: "c:\bin\A.DLL" matches "A.dll".
      loaded = Lower(BaseName(AsString(args[0]))) == Lower(BaseName(dllName));
      if (!loaded) out(L"Ошибка загрузки внешней компоненты " + AsString(args[0]) + L" (host1c loaded " + dllName + L")");
      return Value::Number(loaded ? 1 : 0);
    }
    if (name == L"создатьобъект" || name == L"createobject") {
      need(1, 1);
      std::wstring wanted = AsString(args[0]);
      // "Текст" objects need no loaded component. The component's object needs the load and the
      // name "AddIn." followed by the extension name the component reports, in any letter case.
      if (Lower(wanted) == L"текст" || Lower(wanted) == L"text") return Value::Text();
      std::wstring expected = L"AddIn." + component.ExtensionName();
      if (!loaded) Throw(e.line, L"Неудачная попытка создания объекта (" + wanted + L"): the component is not loaded");
      if (Lower(wanted) != Lower(expected))
        Throw(e.line, L"Неудачная попытка создания объекта (" + wanted + L"): the component registers " + expected);
      return Value::Object();
    }
    if (name == L"строка" || name == L"string") {
      need(1, 1);
      return Value::String(AsString(args[0]));
    }
    if (name == L"число" || name == L"number") {
      need(1, 1);
      return Value::Number(AsNumber(args[0]));
    }
    if (name == L"окр" || name == L"round") {
      need(1, 2);
      // Rounds half away from zero at 10^digits. Окр(1.25, 1) scales to 12.5, rounds to 13 and
      // gives 1.3; Окр(-2.5) gives -3; Окр(1234, -2) gives 1200.
      double scale = std::pow(10.0, args.size() == 2 ? std::floor(AsNumber(args[1])) : 0.0);
      double n = AsNumber(args[0]) * scale;
      return Value::Number((n < 0 ? -std::floor(-n + 0.5) : std::floor(n + 0.5)) / scale);
    }
    if (name == L"стрдлина" || name == L"strlen") {
      need(1, 1);
      return Value::Number(double(AsString(args[0]).size()));
    }
    if (name == L"лев" || name == L"left" || name == L"прав" || name == L"right") {
      need(2, 2);
      std::wstring s = AsString(args[0]);
      // The count is clamped to 0..length and cut to a whole number: Лев("abc", 5) gives "abc" and
      // Прав("abc", 2) gives "bc".
      size_t n = size_t(std::max(0.0, std::min(double(s.size()), AsNumber(args[1]))));
      return Value::String(name == L"лев" || name == L"left" ? s.substr(0, n) : s.substr(s.size() - n));
    }
    if (name == L"сред" || name == L"mid") {
      need(2, 3);
      std::wstring s = AsString(args[0]);
      // A start below 1 counts as 1, and a start past the end gives "". Without a count the rest
      // of the string is taken: Сред("abcdef", 2, 3) gives "bcd".
      double from = std::max(1.0, AsNumber(args[1]));
      if (from > double(s.size())) return Value::String(L"");
      size_t count = args.size() == 3 ? size_t(std::max(0.0, AsNumber(args[2]))) : std::wstring::npos;
      return Value::String(s.substr(size_t(from) - 1, count));
    }
    if (name == L"найти" || name == L"find") {
      need(2, 2);
      size_t at = AsString(args[0]).find(AsString(args[1]));
      // Positions are 1-based and 0 means not found: Найти("abc", "c") gives 3.
      return Value::Number(at == std::wstring::npos ? 0 : double(at + 1));
    }
    Throw(e.line, L"Процедура или функция с указанным именем не определена (" + e.name + L")");
  }

  // Parameters are passed as 1C passes them: a variable given for a parameter without Знач is
  // the procedure's to change, and gets what the procedure left in it.
  Value CallRoutine(const Routine& routine, const Expr& e, bool wantResult) {
    if (wantResult && !routine.function) Throw(e.line, L"Процедура не возвращает значение (" + e.name + L")");
    // Fewer arguments than parameters is allowed; the missing parameters start empty.
    if (e.args.size() > routine.params.size()) Throw(e.line, L"too many parameters for " + e.name);
    Frame inner;
    // Arguments are evaluated in the caller's frame before Invoke switches to the callee's frame.
    for (size_t i = 0; i < routine.params.size(); ++i)
      inner.locals[routine.params[i]] = i < e.args.size() ? Eval(*e.args[i]) : Value();
    // Перем locals are created empty. A local with a parameter's name keeps the parameter's value,
    // because operator[] does not overwrite an existing entry.
    for (const auto& name : routine.locals) inner.locals[name];
    Value result = Invoke(routine, inner);
    // After the body, and also after a Возврат, a parameter without Знач passed as a plain
    // variable gives its final value back to that variable.
    for (size_t i = 0; i < e.args.size(); ++i)
      if (!routine.byValue[i] && e.args[i]->kind == Expr::kVariable) Assign(e.args[i]->name, inner.locals[routine.params[i]]);
    return result;
  }

  Value Invoke(const Routine& routine, Frame& inner) {
    // The caller's frame is restored on every exit, including errors passing through, so an error
    // in a nested call leaves frame pointing at the caller.
    Frame* outer = frame;
    frame = &inner;
    Value result;
    try {
      Execute(routine.body);
    } catch (ReturnSignal& r) {
      result = r.value;
    } catch (...) {
      frame = outer;
      throw;
    }
    frame = outer;
    return result;
  }

  // As in 1C, the first operand's type decides: a string compares the other as text, a number
  // as a number. Strings are compared for equality only: 1C's order of strings (and whether it
  // counts trailing blanks) is not reproduced, so host1c refuses what would depend on it.
  static bool Compare(const std::wstring& op, const Value& l, const Value& r) {
    // Equal strings give 0 and different ones 1, which is enough for = and <>; numbers give -1, 0
    // or 1.
    int c = 0;
    if (l.kind == Value::kString) {
      std::wstring a = l.text, b = AsString(r);
      if (op != L"=" && op != L"<>") throw Unsure{L"strings are compared with = and <> only: 1C's order of strings is not reproduced"};
      if (a != b && TrimRight(a) == TrimRight(b))
        throw Unsure{L"the strings \"" + a + L"\" and \"" + b + L"\" differ in trailing blanks only: host1c does not guess 1C's answer"};
      c = a == b ? 0 : 1;
    } else if (l.kind == Value::kNumber) {
      double a = l.number, b = AsNumber(r);
      c = a < b ? -1 : a > b ? 1 : 0;
    } else {
      throw Unsure{std::wstring(KindName(l)) + L" cannot be compared"};
    }
    return op == L"=" ? c == 0 : op == L"<>" ? c != 0 : op == L"<" ? c < 0 : op == L">" ? c > 0 : op == L"<=" ? c <= 0 : c >= 0;
  }

  // Removes trailing spaces only, not tabs. It is used to spot strings that differ only in those
  // spaces.
  static std::wstring TrimRight(std::wstring text) {
    while (!text.empty() && text.back() == L' ') text.pop_back();
    return text;
  }

  // An Unsure raised while evaluating becomes a RuntimeError at the line of the innermost Eval
  // that wraps it.
  Value Eval(const Expr& e) {
    try {
      return Evaluate(e);
    } catch (Unsure& unsure) {
      Throw(e.line, unsure.message);
    }
  }

  Value Evaluate(const Expr& e) {
    switch (e.kind) {
      case Expr::kLiteral: return e.literal;
      case Expr::kVariable: {
        Value* v = Find(e.name);
        if (!v) Throw(e.line, L"Переменная не определена (" + e.name + L")");
        return *v;
      }
      case Expr::kMember: return Property(e);
      case Expr::kMethod: return CallComponent(e, true);
      case Expr::kCall: return Builtin(e, true);
      case Expr::kUnary: {
        // Не, and the operands of И and Или, go through Condition, so they accept only numbers or
        // strings and answer 1 or 0.
        if (e.op == L"не") return Value::Number(Condition(*e.left) ? 0 : 1);
        Value v = Eval(*e.left);
        if (v.kind != Value::kNumber) throw Unsure{std::wstring(L"a sign before ") + KindName(v)};
        return Value::Number(e.op == L"-" ? -v.number : v.number);
      }
      case Expr::kBinary: {
        // И and Или stop early: the right side is not evaluated when the left already decides.
        if (e.op == L"и") return Value::Number(Condition(*e.left) && Condition(*e.right) ? 1 : 0);
        if (e.op == L"или") return Value::Number(Condition(*e.left) || Condition(*e.right) ? 1 : 0);
        Value l = Eval(*e.left), r = Eval(*e.right);
        bool arithmetic = e.op == L"+" || e.op == L"-" || e.op == L"*" || e.op == L"/" || e.op == L"%";
        // Every non-arithmetic binary operator left here is a comparison, answered as 1 or 0.
        if (!arithmetic) return Value::Number(Compare(e.op, l, r) ? 1 : 0);
        // The left operand's type decides: a string adds the other as text; a number takes the
        // other as a number.
        if (l.kind == Value::kString) {
          if (e.op != L"+") throw Unsure{L"'" + e.op + L"' after a string: only + (joining) is taken from a string"};
          return Value::String(l.text + AsString(r));
        }
        if (l.kind != Value::kNumber) throw Unsure{L"'" + e.op + L"' after " + KindName(l)};
        double a = l.number, b = AsNumber(r);
        if (e.op == L"+") return Value::Number(a + b);
        if (e.op == L"-") return Value::Number(a - b);
        if (e.op == L"*") return Value::Number(a * b);
        // Division and remainder by zero stop with Деление на 0 before either is computed; +, -
        // and * have already returned.
        if (b == 0) Throw(e.line, L"Деление на 0");
        // % is 1C's remainder: the sign of the dividend, as C's fmod.
        if (e.op == L"%") return Value::Number(std::fmod(a, b));
        return Value::Number(a / b);
      }
    }
    return Value();
  }

  // Gives the statement's line to an Unsure that escapes outside any Eval, for example from a
  // builtin converting its arguments when the builtin is called as a statement.
  void Execute(const Block& block) {
    for (const auto& s : block) {
      try {
        ExecuteOne(*s);
      } catch (Unsure& unsure) {
        Throw(s->line, unsure.message);
      }
    }
  }

  // The value is evaluated first. IsTrue's refusal of empty values and objects is then reported at
  // the condition's line.
  bool Condition(const Expr& e) {
    Value v = Eval(e);
    try {
      return IsTrue(v);
    } catch (Unsure& unsure) {
      Throw(e.line, unsure.message);
    }
  }

  void ExecuteOne(const Stmt& statement) {
    const Stmt* s = &statement;
    {
      switch (s->kind) {
        case Stmt::kAssign: {
          Value v = Eval(*s->value);
          if (s->target->kind == Expr::kVariable) {
            Assign(s->target->name, v);
          } else {
            Value object = Eval(*s->target->left);
            NeedObject(object, s->line, s->target->name);
            long prop = component.FindProp(s->target->name);
            if (prop < 0) Throw(s->line, L"Поле агрегатного объекта не обнаружено (" + s->target->name + L")");
            if (component.SetProp(prop, ToVariant(v)) != S_OK)
              Throw(s->line, L"the component did not set " + s->target->name);
          }
          break;
        }
        case Stmt::kCall:
          if (s->value->kind == Expr::kMethod) CallComponent(*s->value, false);
          else Builtin(*s->value, false);
          break;
        case Stmt::kIf: {
          size_t i = 0;
          for (; i < s->conditions.size(); ++i)
            if (Condition(*s->conditions[i])) break;
          // The first true condition picks its block. When none is true, the Иначе block runs if
          // there is one, because its index equals the number of conditions.
          if (i < s->blocks.size()) Execute(s->blocks[i]);
          break;
        }
        // The condition is evaluated again before each pass, and nothing limits the number of
        // passes.
        case Stmt::kWhile:
          while (Condition(*s->conditions[0])) Execute(s->blocks[0]);
          break;
        case Stmt::kReturn:
          // Caught by Invoke of the enclosing routine; the parser admits Возврат only inside
          // routines.
          throw ReturnSignal{s->value ? Eval(*s->value) : Value()};
      }
    }
  }

  // Prints "line N: message" and answers the module-error code.
  int Fail(const RuntimeError& error) {
    out(L"line " + std::to_wstring(error.line) + L": " + error.message);
    return kModuleError;
  }
};

// A line counts as 1C's language when, cut at its first // and lower-cased, it contains either
// loader name. Only the Russian spellings are checked.
bool IsModule1C(const std::vector<std::wstring>& lines) {
  for (const auto& line : lines) {
    std::wstring lower = Lower(line.substr(0, line.find(L"//")));
    if (lower.find(L"загрузитьвнешнююкомпоненту") != std::wstring::npos || lower.find(L"создатьобъект") != std::wstring::npos)
      return true;
  }
  return false;
}

Module1C::Module1C(HostComponent& component, const std::wstring& dllName, std::function<void(const std::wstring&)> out)
    : impl(new Impl(component, dllName, std::move(out))) {}

Module1C::~Module1C() = default;

int Module1C::Run(const std::vector<std::wstring>& lines, const WaitOptions& wait) {
  std::vector<Token> tokens;
  std::wstring error;
  if (!Tokenize(lines, tokens, error)) {
    impl->out(error);
    return kModuleError;
  }
  Parser parser(tokens);
  // The parser fills the Impl's module variable names, routines and main block directly.
  if (!parser.Module(impl->moduleVarNames, impl->routines, impl->main)) {
    impl->out(parser.error);
    return kModuleError;
  }
  // Module variables are created empty before anything runs, so both the main body and the
  // routines can assign them.
  for (const auto& name : impl->moduleVarNames) impl->moduleVars[name];
  Impl::Frame body;
  // The main block's own variables live in this frame rather than among the module variables, so
  // routines cannot see them.
  impl->frame = &body;
  try {
    impl->Execute(impl->main);
  } catch (RuntimeError& e) {
    return impl->Fail(e);
  }

  // Events reach the handler while 1C is idle: here, after the module's statements.
  auto handler = impl->routines.find(L"обработкавнешнегособытия");
  // The handler is found by its lower-cased Russian name. Without a handler or a connection, Run
  // ends after the main block.
  HostConnection* connection = impl->component.Connection();
  if (handler == impl->routines.end() || !connection) return kModuleOk;
  if (handler->second.params.size() != 3) {
    impl->out(L"line " + std::to_wstring(handler->second.line) +
              L": ОбработкаВнешнегоСобытия takes three parameters (Источник, Событие, Данные)");
    return kModuleError;
  }
  DWORD start = GetTickCount();
  long handled = 0;
  // With wait.events at 0 the loop runs until the time budget is spent; otherwise it stops once
  // that many events are handled. The budget starts when the main block ends and includes the
  // handler's own run time.
  while (wait.events == 0 || handled < wait.events) {
    DWORD spent = GetTickCount() - start;
    HostEvent event;
    // DWORD subtraction keeps spent correct across GetTickCount's wrap-around. A wait.ms of 0
    // means no event is handled.
    if (spent >= wait.ms || !WaitForEvent(*connection, wait.ms - spent, event)) break;
    Impl::Frame frame;
    const auto& params = handler->second.params;
    // Each event gets a fresh frame: the Перем locals start empty, and the three parameters
    // receive the event's source, message and data as strings.
    for (const auto& name : handler->second.locals) frame.locals[name];
    frame.locals[params[0]] = Value::String(event.source);
    frame.locals[params[1]] = Value::String(event.message);
    frame.locals[params[2]] = Value::String(event.data);
    // An event counts as handled before the handler runs, so a failing handler ends Run with its
    // own error rather than a too-few-events result.
    ++handled;
    try {
      impl->Invoke(handler->second, frame);
    } catch (RuntimeError& e) {
      return impl->Fail(e);
    }
  }
  // Falling short of --events reports how many events arrived and within what time, and then
  // answers kModuleTooFewEvents.
  if (wait.events > 0 && handled < wait.events) {
    impl->out(L"host1c: " + std::to_wstring(handled) + L" of " + std::to_wstring(wait.events) + L" events within " +
              std::to_wstring(wait.ms) + L" ms");
    return kModuleTooFewEvents;
  }
  return kModuleOk;
}
