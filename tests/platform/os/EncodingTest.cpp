#include <gtest/gtest.h>

#include "platform/os/CaseMap.h"
#include "platform/os/Encoding.h"

using kv::os::BytesToWide;
using kv::os::WideToBytes;

TEST(Encoding, RoundTripsEveryByteSequence) {
  const std::string cases[] = {
      "plain.txt",
      "gr\xc3\xbcn.txt",         // valid two-byte UTF-8
      "\xf0\x9f\x98\x80 smile",  // four-byte UTF-8
      "bad\xff\xfe.bin",         // bytes that are never UTF-8
      "trunc\xe2\x82",           // cut-off sequence at the end
      "\xed\xb2\x80surrogate",   // an encoded surrogate is invalid UTF-8
      "\xc0\xafoverlong",        // overlong form of '/'
      std::string("nul\0inside", 10),
  };
  for (const auto& bytes : cases) {
    std::wstring w = BytesToWide(bytes);
    EXPECT_EQ(WideToBytes(w), bytes) << "case: " << bytes;
  }
}

TEST(Encoding, DecodesValidUtf8AndEscapesInvalidBytes) {
  EXPECT_EQ(BytesToWide("gr\xc3\xbcn"), L"gr\u00fcn");
  std::wstring w = BytesToWide("a\xff");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(static_cast<unsigned>(w[1]), 0xDCFFu);
}

TEST(Encoding, Utf16RoundTrip) {
  std::wstring w = L"x\u00e4\U0001F600y";
  std::u16string u = kv::os::WideToUtf16(w);
  EXPECT_EQ(u.size(), 5u);
  EXPECT_EQ(kv::os::Utf16ToWide(u), w);
}

TEST(CaseMap, SimpleMappingIndependentOfLocale) {
  EXPECT_EQ(kv::os::ToLower(L"ReadMe.TXT"), L"readme.txt");
  EXPECT_EQ(kv::os::ToLower(L"\u00c4\u00d6\u00dc"), L"\u00e4\u00f6\u00fc");
  EXPECT_EQ(kv::os::ToUpper(L"gr\u00fcn"), L"GR\u00dcN");
  // Simple mapping keeps the length: sharp s stays one character.
  EXPECT_EQ(kv::os::ToUpper(L"\u00df"), L"\u00df");
  EXPECT_EQ(kv::os::ToLower(L"\u0130").size(), 1u);
}
