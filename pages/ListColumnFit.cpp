#include "pages/ListColumnFit.h"

#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/mfc/Geometry.h"

namespace {

int Px(int n, UINT nDpi) { return MulDiv(n, nDpi < 1 ? 96 : static_cast<int>(nDpi), 96); }

// The toolkit's list draws a cell's text 2 pixels into its column and keeps
// 8 pixels of the column free, and 5 pixels after a cell's image; a heading
// keeps 6 pixels on either side. None of them grows with the DPI.
constexpr int kCellFrame = 8;
constexpr int kHeadingFrame = 12;
constexpr int kImageMargin = 5;
// Air between one column's text and the next, at 96 DPI.
constexpr int kAir = 8;
// The gap wanted between a right-aligned text and a left-aligned one in the
// next column, at 96 DPI; the list itself leaves 12 pixels between headings.
constexpr int kLeadingGap = 20;
constexpr int kNaturalHeadingGap = 12;

}  // namespace

std::vector<int> FitListColumns(int nRoom, const std::vector<ListColumnNeed>& needs, int nStretch) {
  const std::size_t n = needs.size();
  std::vector<int> widths(n, 0);
  if (n == 0) return widths;
  const bool hasStretch = nStretch >= 0 && static_cast<std::size_t>(nStretch) < n;
  const auto s = static_cast<std::size_t>(hasStretch ? nStretch : 0);
  std::vector<int> text(n), want(n);
  int sumWant = 0, sumText = 0;
  for (std::size_t i = 0; i < n; ++i) {
    text[i] = std::max({0, needs[i].heading, needs[i].cells});
    want[i] = std::max(text[i], needs[i].design);
    if (hasStretch && i == s) continue;
    sumWant += want[i];
    sumText += text[i];
  }
  if (!hasStretch) {
    // No column gives way: the design and the texts, and what is left to the last.
    widths = want;
    if (sumWant < nRoom) widths[n - 1] += nRoom - sumWant;
    return widths;
  }
  const int heading = std::max(0, needs[s].heading);
  const int whole = text[s];
  if (nRoom - sumWant >= whole) {
    widths = want;
    widths[s] = nRoom - sumWant;
    return widths;
  }
  if (nRoom - sumText >= whole) {
    // The others keep of their design's room what the free column does not need.
    const int keep = nRoom - sumText - whole;
    const int slack = sumWant - sumText;  // > keep, else step 1 had held
    int given = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == s) continue;
      const int extra = static_cast<int>(static_cast<std::int64_t>(want[i] - text[i]) * keep / slack);
      widths[i] = text[i] + extra;
      given += widths[i];
    }
    widths[s] = nRoom - given;
    return widths;
  }
  for (std::size_t i = 0; i < n; ++i) widths[i] = text[i];
  widths[s] = std::max(heading, nRoom - sumText);
  return widths;
}

int ListRowsWidth(const wxListCtrl* pList) { return pList ? std::max(0, pList->GetClientSize().x) : 0; }

int ListHeadingWidth(const wxListCtrl* pList, const wxString& text, UINT nDpi) {
  return pList->GetTextExtent(text).x + kHeadingFrame + Px(kAir, nDpi);
}

int ListCellWidth(const wxListCtrl* pList, const wxString& text, UINT nDpi) {
  return pList->GetTextExtent(text).x + kCellFrame + Px(kAir, nDpi);
}

int WidestListCell(const wxListCtrl* pList, const std::vector<wxString>& texts, UINT nDpi, std::size_t nMeasured) {
  if (!pList || texts.empty() || nMeasured == 0) return 0;
  std::vector<const wxString*> order;
  order.reserve(texts.size());
  for (const wxString& t : texts) order.push_back(&t);
  const std::size_t measured = std::min(nMeasured, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(measured), order.end(),
                    [](const wxString* a, const wxString* b) { return a->length() > b->length(); });
  int widest = 0;
  for (std::size_t i = 0; i < measured; ++i) widest = std::max(widest, ListCellWidth(pList, *order[i], nDpi));
  return widest;
}

ListLeadingGap GetListLeadingGap(const wxListCtrl* pList, UINT nDpi) {
  ListLeadingGap gap;
  if (!pList) return gap;
  const int blank = std::max(1, pList->GetTextExtent("x x").x - pList->GetTextExtent("xx").x);
  const int wanted = std::max(1, Px(kLeadingGap, nDpi) - kNaturalHeadingGap);
  gap.blanks = std::max(1, (wanted + blank - 1) / blank);
  // A heading's text starts 6 pixels into its column, a cell's 2 pixels plus
  // the image and its margin: the image makes up the difference.
  gap.image = std::max(1, gap.blanks * blank + kHeadingFrame / 2 - 2 - kImageMargin);
  gap.extra = gap.image + kImageMargin;
  return gap;
}

void SetListLeadingGap(wxListCtrl* pList, UINT nDpi) {
  if (!pList) return;
  const int w = GetListLeadingGap(pList, nDpi).image;
  wxImageList* images = pList->GetImageList(wxIMAGE_LIST_SMALL);
  int iw = 0, ih = 0;
  if (images && images->GetImageCount() > 0 && images->GetSize(0, iw, ih) && iw == w) return;
  // One pixel high, so that the rows keep the text's height.
  wxImage blank(w, 1);
  blank.InitAlpha();
  for (int x = 0; x < w; ++x) blank.SetAlpha(x, 0, wxIMAGE_ALPHA_TRANSPARENT);
  images = new wxImageList(w, 1, false, 1);
  images->Add(wxBitmap(blank));
  pList->AssignImageList(images, wxIMAGE_LIST_SMALL);
}

wxString ListGapHeading(const wxListCtrl* pList, const wxString& heading, UINT nDpi) {
  return wxString(' ', static_cast<std::size_t>(GetListLeadingGap(pList, nDpi).blanks)) + heading;
}

bool ApplyListColumnWidths(wxListCtrl* pList, const std::vector<int>& widths) {
  if (!pList) return false;
  bool changed = false;
  for (int c = 0; c < pList->GetColumnCount() && static_cast<std::size_t>(c) < widths.size(); ++c)
    if (pList->GetColumnWidth(c) != widths[static_cast<std::size_t>(c)]) {
      pList->SetColumnWidth(c, widths[static_cast<std::size_t>(c)]);
      changed = true;
    }
  return changed;
}
