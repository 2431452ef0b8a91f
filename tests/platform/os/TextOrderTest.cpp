#include "platform/os/TextOrder.h"

#include <gtest/gtest.h>

using kv::os::CompareUtf16Order;

TEST(TextOrder, OrdersLikeUtf16CodeUnits) {
  struct Case {
    std::wstring a, b;
    int sign;
  } cases[] = {
      {L"a", L"b", -1},
      {L"a", L"ab", -1},
      {L"", L"a", -1},
      {L"same", L"same", 0},
      {L"B", L"a", -1},
      {L"\u00e4", L"z", 1},
      // Above U+FFFF (a lead surrogate in UTF-16) comes before U+E000..U+FFFF ...
      {L"\U0001F600", L"\uFFFD", -1},
      {L"\U0001F600", L"\uE000", -1},
      // ... and before an escaped file-name byte (U+DC80..U+DCFF) ...
      {L"\U0001F600", L"\xDCFF", -1},
      // ... but after everything below U+D800.
      {L"\U00010000", L"\uD7FF", 1},
      {L"\U0001F600", L"\U0001F601", -1},
  };
  for (const auto& c : cases) {
    int r = CompareUtf16Order(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    int back = CompareUtf16Order(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
}
