#include "framework/util/StringHelpers.h"

#include <cstdint>

CString GetObjectKey(const void* pObject) {
  CString key;
  key.Format(L"%012llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pObject)));
  return key;
}

CString FormatIntZeroPadded(int nValue, int nWidth) {
  CString text;
  text.Format(L"%d", nValue);
  if (text.GetLength() < nWidth) text.Insert(0, CString(L'0', nWidth - text.GetLength()));
  return text;
}

int ParseHex(const CString& strText) {
  CString lower(strText);
  lower.MakeLower();
  std::uint32_t value = 0;  // unsigned, so that long texts wrap instead of overflowing
  for (int i = 0; i < lower.GetLength(); ++i) {
    const wchar_t c = lower[i];
    if (c == L' ') continue;
    if (c >= L'0' && c <= L'9') {
      value = value * 16 + static_cast<std::uint32_t>(c - L'0');
    } else if (c >= L'a' && c <= L'f') {
      value = value * 16 + static_cast<std::uint32_t>(c - L'a' + 10);
    } else {
      return -1;
    }
  }
  return static_cast<int>(value);
}

COLORREF ColorFromHex(const CString& strHex) {
  const auto red = static_cast<BYTE>(ParseHex(strHex.Left(2)) & 0xFF);
  const auto green = static_cast<BYTE>(ParseHex(strHex.Mid(2, 2)) & 0xFF);
  const auto blue = static_cast<BYTE>(ParseHex(strHex.Right(2)) & 0xFF);
  return RGB(red, green, blue);
}

void SplitQuotedFields(const CString& strText, CStringArray* pTarget, char chSeparator, int nBlankLimit) {
  if (strText.IsEmpty() || !pTarget) return;
  pTarget->RemoveAll();
  const auto separator = static_cast<wchar_t>(static_cast<unsigned char>(chSeparator));
  CString field;
  int taken = 0;
  bool quoted = false;
  for (int i = 0; i < strText.GetLength(); ++i) {
    const wchar_t c = strText[i];
    if (quoted) {
      if (c == L'"') {
        quoted = false;
      } else {
        field += c;
        ++taken;
      }
    } else if (c == separator || (c == L' ' && taken > nBlankLimit)) {
      pTarget->Add(field);
      field.Empty();
      taken = 0;
    } else if (c == L'"' && taken == 0) {
      quoted = true;
    } else {
      field += c;
      ++taken;
    }
  }
  pTarget->Add(field);
}

CString ReplacePlaceholders(const CString& strText, const CString& a1, const CString& a2, const CString& a3,
                            const CString& a4, const CString& a5, const CString& a6, const CString& a7) {
  // One pass: an argument that itself holds "%2" (a file name, say) is text,
  // not a placeholder for the next argument.
  const CString* args[] = {&a1, &a2, &a3, &a4, &a5, &a6, &a7};
  CString result;
  const int length = strText.GetLength();
  for (int i = 0; i < length; ++i) {
    const wchar_t c = strText[i];
    if (c == L'%' && i + 1 < length && strText[i + 1] >= L'1' && strText[i + 1] <= L'7') {
      result += *args[strText[i + 1] - L'1'];
      ++i;
    } else {
      result += c;
    }
  }
  return result;
}

CString MakeUpperCopy(const CString& strText) {
  CString upper(strText);
  upper.MakeUpper();
  return upper;
}
