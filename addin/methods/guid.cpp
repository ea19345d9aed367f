// GUID methods: new identifiers, their text, the compact code form and single bytes.
#include "methods.h"

#include <objbase.h>

#include "util/guid_code.h"

void CallCreateGUID(CAddIn&, CallParams&, VARIANT* result) {
  GUID id = {};
  // If creation fails, the value-initialized GUID is used, so a text is still returned.
  if (FAILED(CoCreateGuid(&id))) id = GUID();
  SetResultString(result, GuidText(id));
}

void CallGUIDGetCode(CAddIn&, CallParams& params, VARIANT* result) {
  std::wstring text;
  // Only text of exactly 36 characters is parsed; any other length, or a non-string, gives an
  // empty string.
  if (!params.GetString(0, text) || text.size() != 36) {
    SetResultString(result, std::wstring());
    return;
  }
  SetResultString(result, GuidToCode(ParseGuidText(text)));
}

void CallGUIDGetFromCode(CAddIn&, CallParams& params, VARIANT* result) {
  std::wstring code;
  SetResultString(result, params.GetString(0, code) ? GuidText(GuidFromCode(code)) : std::wstring());
}

void CallGUIDGetSub(CAddIn&, CallParams& params, VARIANT* result) {
  std::wstring text;
  if (!params.GetString(0, text)) {
    SetResultString(result, std::wstring());
    return;
  }
  long index = 0, value = 0;
  params.GetLong(1, index);  // a parameter of another type counts as 0
  params.GetLong(2, value);
  // The parsed GUID, with one byte set by GuidWithByte, comes back as text in the same form
  // CreateGUID returns.
  SetResultString(result, GuidText(GuidWithByte(ParseGuidText(text), index, value)));
}
