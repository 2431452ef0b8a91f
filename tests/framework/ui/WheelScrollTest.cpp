#include <gtest/gtest.h>

#include "framework/ui/TreeFormView.h"

TEST(WheelScroll, NotchesLinesPagesAndDpi) {
  struct Case {
    int delta, lines;
    UINT dpi;
    int client, amount;
  } cases[] = {
      {120, 3, 96, 400, -48},                             // away from the user: up by 3 lines of 16 px
      {-120, 3, 96, 400, 48},   {120, 3, 144, 400, -72},  // 24 px lines at 144 DPI
      {240, 1, 96, 400, -32},   {120, 0, 96, 400, 0},     // no lines per notch: nothing scrolls
      {120, -1, 96, 400, -400},                           // a page per notch
      {-120, -1, 96, 300, 300},
  };
  for (const auto& c : cases) {
    const WheelScroll s = ComputeWheelScroll(c.delta, c.lines, c.dpi, c.client);
    EXPECT_EQ(s.amount, c.amount) << c.delta << " " << c.lines << " " << c.dpi;
    EXPECT_EQ(s.remainder, 0);
  }
}

TEST(WheelScroll, SmallDeltasAddUpInsteadOfBeingDropped) {
  // Touchpads send a notch in small steps: ten steps of 12 scroll as far as one notch.
  int carried = 0, total = 0;
  for (int i = 0; i < 10; ++i) {
    const WheelScroll s = ComputeWheelScroll(-12, 3, 96, 400, carried);
    total += s.amount;
    carried = s.remainder;
  }
  EXPECT_EQ(total, 48);
  EXPECT_EQ(carried, 0);
  // A single tiny step moves less than a pixel, but is kept for the next one.
  const WheelScroll tiny = ComputeWheelScroll(-1, 3, 96, 400);
  EXPECT_EQ(tiny.amount, 0);
  EXPECT_NE(tiny.remainder, 0);
  // Pages add up the same way.
  WheelScroll page{};
  for (int i = 0; i < 4; ++i) page = ComputeWheelScroll(30, -1, 96, 250, page.remainder);
  EXPECT_EQ(page.amount, -250);
}
