#pragma once
// Points, sizes and rectangles in pixels, with the framework's names and
// rules: a rectangle runs from left/top (inside) to right/bottom (outside),
// and one without width or height is empty.
#include <algorithm>
#include <cstdint>

#include "platform/mfc/AfxTypes.h"

// value * numerator / denominator with 64-bit intermediate, rounded half away
// from zero; -1 for a zero denominator, as the system call does.
int MulDiv(int nNumber, int nNumerator, int nDenominator);

struct CPoint {
  LONG x = 0;
  LONG y = 0;
  constexpr CPoint() = default;
  constexpr CPoint(LONG px, LONG py) : x(px), y(py) {}
  constexpr bool operator==(const CPoint&) const = default;
};

struct CSize {
  LONG cx = 0;
  LONG cy = 0;
  constexpr CSize() = default;
  constexpr CSize(LONG w, LONG h) : cx(w), cy(h) {}
  constexpr bool operator==(const CSize&) const = default;
};

struct CRect {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;

  constexpr CRect() = default;
  constexpr CRect(LONG l, LONG t, LONG r, LONG b) : left(l), top(t), right(r), bottom(b) {}
  constexpr CRect(CPoint pt, CSize sz) : left(pt.x), top(pt.y), right(pt.x + sz.cx), bottom(pt.y + sz.cy) {}
  constexpr bool operator==(const CRect&) const = default;

  constexpr LONG Width() const { return right - left; }
  constexpr LONG Height() const { return bottom - top; }
  constexpr CSize Size() const { return CSize(Width(), Height()); }
  constexpr CPoint TopLeft() const { return CPoint(left, top); }
  constexpr CPoint BottomRight() const { return CPoint(right, bottom); }
  constexpr BOOL IsRectEmpty() const { return (right <= left || bottom <= top) ? TRUE : FALSE; }
  constexpr BOOL IsRectNull() const { return (left == 0 && top == 0 && right == 0 && bottom == 0) ? TRUE : FALSE; }
  constexpr BOOL PtInRect(CPoint pt) const {
    return (pt.x >= left && pt.x < right && pt.y >= top && pt.y < bottom) ? TRUE : FALSE;
  }
  constexpr void SetRect(LONG l, LONG t, LONG r, LONG b) { left = l, top = t, right = r, bottom = b; }
  constexpr void SetRectEmpty() { SetRect(0, 0, 0, 0); }
  constexpr void OffsetRect(LONG dx, LONG dy) { left += dx, right += dx, top += dy, bottom += dy; }
  constexpr void InflateRect(LONG dx, LONG dy) { left -= dx, right += dx, top -= dy, bottom += dy; }
  constexpr void DeflateRect(LONG dx, LONG dy) { InflateRect(-dx, -dy); }
  constexpr void DeflateRect(LONG l, LONG t, LONG r, LONG b) { left += l, top += t, right -= r, bottom -= b; }
  // The smallest rectangle holding both; empty operands are ignored, and two
  // empty ones give an empty rectangle (all zero). FALSE when the result is empty.
  BOOL UnionRect(const CRect& a, const CRect& b);
  // The overlap; all zero and FALSE when there is none.
  BOOL IntersectRect(const CRect& a, const CRect& b);
};
