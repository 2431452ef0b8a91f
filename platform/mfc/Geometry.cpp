#include "platform/mfc/Geometry.h"

#include <cstdlib>

int MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0) return -1;
  const std::int64_t prod = static_cast<std::int64_t>(nNumber) * nNumerator;
  std::int64_t q = prod / nDenominator;
  const std::int64_t r = prod % nDenominator;
  // Round half away from zero.
  if (2 * std::llabs(r) >= std::llabs(static_cast<std::int64_t>(nDenominator)))
    q += ((prod < 0) != (nDenominator < 0)) ? -1 : 1;
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int>(q);
}

BOOL CRect::UnionRect(const CRect& a, const CRect& b) {
  const bool ea = a.IsRectEmpty(), eb = b.IsRectEmpty();
  if (ea && eb) {
    SetRectEmpty();
    return FALSE;
  }
  if (ea) {
    *this = b;
  } else if (eb) {
    *this = a;
  } else {
    *this = CRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                  std::max(a.bottom, b.bottom));
  }
  return TRUE;
}

BOOL CRect::IntersectRect(const CRect& a, const CRect& b) {
  CRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom));
  if (a.IsRectEmpty() || b.IsRectEmpty() || r.IsRectEmpty()) {
    SetRectEmpty();
    return FALSE;
  }
  *this = r;
  return TRUE;
}
