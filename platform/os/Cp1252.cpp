#include "platform/os/Cp1252.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace kv::os {

namespace {

// 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr wchar_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

bool IsCombiningMark(wchar_t ch) {
  if (ch < 0x300) return false;
  return u_getCombiningClass(static_cast<UChar32>(ch)) != 0 ||
         u_charType(static_cast<UChar32>(ch)) == U_NON_SPACING_MARK;
}

// The precomposed form of base + mark, or 0 when Unicode has none.
wchar_t Compose(wchar_t base, wchar_t mark) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
  if (U_FAILURE(err) || !nfc) return 0;
  UChar32 c = nfc->composePair(static_cast<UChar32>(base), static_cast<UChar32>(mark));
  return c < 0 ? 0 : static_cast<wchar_t>(c);
}

}  // namespace

wchar_t Cp1252ToWideChar(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80];
  return static_cast<wchar_t>(byte);
}

bool WideCharToCp1252(wchar_t ch, unsigned char& byte) {
  if ((ch >= 0 && ch < 0x80) || (ch >= 0xA0 && ch <= 0xFF)) {
    byte = static_cast<unsigned char>(ch);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == ch) {
      byte = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  }
  return false;
}

std::wstring Cp1252ToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (char b : bytes) out.push_back(Cp1252ToWideChar(static_cast<unsigned char>(b)));
  return out;
}

std::string WideToCp1252(std::wstring_view text, char defaultChar, bool* usedDefault) {
  std::string out;
  out.reserve(text.size());
  bool replaced = false;
  unsigned char b = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t ch = text[i];
    if (i + 1 < text.size() && IsCombiningMark(text[i + 1])) {
      const wchar_t composed = Compose(ch, text[i + 1]);
      if (composed != 0 && WideCharToCp1252(composed, b)) {
        out.push_back(static_cast<char>(b));
        ++i;
        continue;
      }
    }
    if (WideCharToCp1252(ch, b)) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(defaultChar);
      replaced = true;
    }
  }
  if (usedDefault) *usedDefault = replaced;
  return out;
}

}  // namespace kv::os
