#include "platform/mfc/Geometry.h"

#include <gtest/gtest.h>

TEST(Geometry, MulDivRoundsHalfAwayFromZeroAndRefusesZero) {
  struct Case {
    int n, num, den, want;
  } cases[] = {{16, 144, 96, 24}, {12, 144, 96, 18}, {5, 3, 2, 8},  {-5, 3, 2, -8},        {7, 1, 2, 4},
               {-7, 1, 2, -4},    {8, 96, 72, 11},   {1, 1, 0, -1}, {0x40000000, 4, 1, -1}};
  for (const auto& c : cases) EXPECT_EQ(MulDiv(c.n, c.num, c.den), c.want) << c.n << "*" << c.num << "/" << c.den;
}

TEST(Geometry, UnionIgnoresEmptyRectangles) {
  CRect r;
  EXPECT_TRUE(r.UnionRect(CRect(10, 10, 10, 50), CRect(20, 20, 30, 30)));
  EXPECT_EQ(r, CRect(20, 20, 30, 30));
  EXPECT_TRUE(r.UnionRect(CRect(0, 5, 10, 8), CRect(20, 20, 30, 30)));
  EXPECT_EQ(r, CRect(0, 5, 30, 30));
  EXPECT_FALSE(r.UnionRect(CRect(), CRect(3, 3, 3, 9)));
  EXPECT_TRUE(r.IsRectNull());
}

TEST(Geometry, IntersectionOfDisjointRectanglesIsEmpty) {
  CRect r;
  EXPECT_TRUE(r.IntersectRect(CRect(0, 0, 10, 10), CRect(5, 5, 20, 20)));
  EXPECT_EQ(r, CRect(5, 5, 10, 10));
  EXPECT_FALSE(r.IntersectRect(CRect(0, 0, 10, 10), CRect(10, 0, 20, 10)));
  EXPECT_TRUE(r.IsRectNull());
  EXPECT_FALSE(CRect(0, 0, 10, 10).PtInRect(CPoint(10, 5)));
  EXPECT_TRUE(CRect(0, 0, 10, 10).PtInRect(CPoint(0, 9)));
}
