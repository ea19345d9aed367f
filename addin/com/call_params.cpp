/*
 * Copies the host's one-dimensional SAFEARRAY of VARIANT into a vector this object owns, one
 * VARIANT per element, with by-reference elements read through their reference. It also keeps the
 * array pointer and lower bound so that SetOut can write back. Every getter goes through Get,
 * which checks the 0-based index. They accept only exact VARIANT types, except GetDouble, which
 * also takes VT_I4, and GetText, which converts any convertible type. SetOut writes to the host
 * first and refreshes the local copy only when that succeeds.
 */
#include "com/call_params.h"

CallParams::CallParams(SAFEARRAY** host) {
  // Every early return leaves array null and values empty, so Count is 0, every getter reports a
  // missing parameter and SetOut refuses.
  if (!host || !*host) return;
  SAFEARRAY* a = *host;
  if (SafeArrayGetDim(a) != 1) return;
  // An array made with SafeArrayAllocDescriptor carries FADF_VARIANT without a stored
  // type, and SafeArrayGetVartype refuses it: its feature flags and element size say enough.
  VARTYPE type = VT_EMPTY;
  bool variants = SUCCEEDED(SafeArrayGetVartype(a, &type))
                      ? type == VT_VARIANT
                      : (a->fFeatures & FADF_VARIANT) != 0 && a->cbElements == sizeof(VARIANT);
  if (!variants) return;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(a, 1, &lower)) || FAILED(SafeArrayGetUBound(a, 1, &upper))) return;
  // An empty array, for example bounds 0..-1, is treated as no parameters; array stays null.
  if (upper < lower) return;
  array = a;
  lowerBound = lower;
  // Bounds 1..3 give 3 values stored at indices 0..2; lowerBound maps index 0 back to element 1.
  values.reserve(size_t(upper - lower + 1));
  for (LONG i = lower; i <= upper; ++i) {
    VARIANT element, copy;
    VariantInit(&element);
    VariantInit(&copy);
    // An element that cannot be read, or whose reference cannot be followed, is stored as
    // VT_EMPTY, so position i still matches element lowerBound + i.
    if (SUCCEEDED(SafeArrayGetElement(a, &i, &element))) {
      // A by-reference element (a 1C variable) is read through its reference.
      if (FAILED(VariantCopyInd(&copy, &element))) VariantInit(&copy);
      // SafeArrayGetElement handed back a copy that this loop owns, so it is freed once copy holds
      // the dereferenced value.
      VariantClear(&element);
    }
    values.push_back(copy);
  }
}

CallParams::~CallParams() {
  // Each stored value owns its own BSTR or interface reference, released here; the host's array is
  // not touched.
  for (VARIANT& v : values) VariantClear(&v);
}

const VARIANT* CallParams::Get(long i) const {
  if (i < 0 || i >= Count()) return nullptr;
  return &values[size_t(i)];
}

VARTYPE CallParams::Type(long i) const {
  const VARIANT* v = Get(i);
  return v ? V_VT(v) : VARTYPE(VT_EMPTY);
}

bool CallParams::GetString(long i, std::wstring& out) const {
  const VARIANT* v = Get(i);
  if (!v || V_VT(v) != VT_BSTR) return false;
  // The length comes from SysStringLen, so embedded null characters are kept.
  out.assign(V_BSTR(v) ? V_BSTR(v) : L"", V_BSTR(v) ? SysStringLen(V_BSTR(v)) : 0);
  return true;
}

bool CallParams::GetLong(long i, long& out) const {
  const VARIANT* v = Get(i);
  if (!v || V_VT(v) != VT_I4) return false;
  out = V_I4(v);
  return true;
}

bool CallParams::GetDouble(long i, double& out) const {
  const VARIANT* v = Get(i);
  if (!v) return false;
  // A VT_I4 widens exactly: 7 becomes 7.0.
  if (V_VT(v) == VT_R8) out = V_R8(v);
  else if (V_VT(v) == VT_I4) out = V_I4(v);
  else return false;
  return true;
}

bool CallParams::GetText(long i, std::wstring& out) const {
  const VARIANT* v = Get(i);
  if (!v || V_VT(v) == VT_EMPTY || V_VT(v) == VT_NULL) return false;
  if (V_VT(v) == VT_BSTR) return GetString(i, out);
  VARIANT text;
  VariantInit(&text);
  // The standard conversion rules turn numbers and dates into text; an object or other
  // unconvertible value returns false and leaves out untouched.
  if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(v), 0, VT_BSTR))) return false;
  // Unlike GetString, this copy stops at the first null character.
  out.assign(V_BSTR(&text) ? V_BSTR(&text) : L"");
  VariantClear(&text);
  return true;
}

bool CallParams::SetOut(long i, const VARIANT& value) {
  if (!array || i < 0 || i >= Count()) return false;
  // i is 0-based and the host's index adds the lower bound, so lowerBound 1 and i 0 give index 1.
  LONG index = lowerBound + i;
  VARIANT element;
  VariantInit(&element);
  bool written = false;
  if (SUCCEEDED(SafeArrayGetElement(array, &index, &element)) &&
      V_VT(&element) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&element)) {
    // A by-reference element: the value goes to the variable it refers to.
    written = SUCCEEDED(VariantCopy(V_VARIANTREF(&element), const_cast<VARIANT*>(&value)));
  } else {
    // A plain element is replaced in place; SafeArrayPutElement frees the old VARIANT and stores a
    // copy of value.
    written = SUCCEEDED(SafeArrayPutElement(array, &index, const_cast<VARIANT*>(&value)));
  }
  // This frees only the copy that was read out; for a by-reference element that copy is just the
  // pointer, not the variable it points to.
  VariantClear(&element);
  if (!written) return false;
  // The local copy changes only after the host accepted the value, so Get never shows a value the
  // host lacks.
  VariantClear(&values[size_t(i)]);
  VariantCopy(&values[size_t(i)], const_cast<VARIANT*>(&value));
  return true;
}

void SetResultLong(VARIANT* result, long value) {
  if (!result) return;
  // VariantInit only resets the type to VT_EMPTY, so old content is overwritten, not freed.
  VariantInit(result);
  V_VT(result) = VT_I4;
  V_I4(result) = value;
}

void SetResultDouble(VARIANT* result, double value) {
  if (!result) return;
  VariantInit(result);
  V_VT(result) = VT_R8;
  V_R8(result) = value;
}

void SetResultString(VARIANT* result, const std::wstring& value) {
  if (!result) return;
  VariantInit(result);
  V_VT(result) = VT_BSTR;
  // A failed allocation leaves a null BSTR, which GetString reads as the empty string.
  V_BSTR(result) = SysAllocStringLen(value.data(), UINT(value.size()));
}
