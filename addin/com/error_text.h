// Texts of the add-in's result codes (CeErrDescription / ErrDescription).
#pragma once
#include <string>

class CAddIn;

// Result codes that every method group shares.
enum AddInResult : long {
  kResultOk = 0,
  kResultGeneralError = 100,  // general failure, or a companion object missing
  kResultWrongParamType = 111,
};

std::wstring ErrDescription(const CAddIn& addIn, long code);

// The codes one method answers, each with its meaning for that method.
struct CodeMeaning {
  long code;
  const wchar_t* meaning;
};
struct MethodCodes {
  const wchar_t* method;  // the Latin name
  CodeMeaning codes[12];  // in ascending order, ended by an entry without a meaning
};

const MethodCodes* MethodCodesOf(const std::wstring& latinName);  // null for a method without codes
size_t MethodCodesCount();
const MethodCodes& MethodCodesAt(size_t index);
// True when ErrDescription has a text of its own for the code (not "Неизвестная ошибка").
bool HasOwnText(long code);
