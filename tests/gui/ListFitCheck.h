#pragma once
// Checks of a report list as the user sees it: no heading cut, no cell cut
// but the free column's, the columns ending at the list's right edge with no
// sideways scroll bar; and on the screen, the gap between the texts of two
// columns.
#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kvgui {

// The toolkit's list keeps 8 pixels of a column free beside a cell's text,
// and the image and 5 pixels more before the text of a cell with an image;
// a heading keeps 6 pixels on either side.
inline int ListCellRoom(wxListCtrl* list, long row, int column) {
  int room = list->GetColumnWidth(column) - 8;
  wxListItem item;
  item.SetId(row);
  item.SetColumn(column);
  item.SetMask(wxLIST_MASK_IMAGE);
  if (list->GetItem(item) && item.GetImage() >= 0) {
    int w = 0, h = 0;
    if (wxImageList* images = list->GetImageList(wxIMAGE_LIST_SMALL)) images->GetSize(item.GetImage(), w, h);
    room -= w + 5;
  }
  return room;
}

inline wxString ListHeading(wxListCtrl* list, int column) {
  wxListItem col;
  col.SetMask(wxLIST_MASK_TEXT);
  list->GetColumn(column, col);
  return col.GetText();
}

// cutColumn: the one column whose cells may end in an ellipsis (-1: none).
inline void ExpectListFillsItsWidth(wxListCtrl* list, int cutColumn, const std::string& what) {
  ASSERT_NE(list, nullptr) << what;
  int total = 0;
  for (int c = 0; c < list->GetColumnCount(); ++c) {
    const int width = list->GetColumnWidth(c);
    total += width;
    const wxString heading = ListHeading(list, c);
    EXPECT_GE(width, list->GetTextExtent(heading).x + 12) << what << ": heading \"" << heading << "\" is cut";
    if (c == cutColumn) continue;
    for (long row = 0; row < list->GetItemCount(); ++row) {
      const wxString text = list->GetItemText(row, c);
      EXPECT_LE(list->GetTextExtent(text).x, ListCellRoom(list, row, c))
          << what << ": row " << row << " column " << c << " \"" << text << "\" is cut";
    }
  }
  const int client = list->GetClientSize().x;
  EXPECT_LE(total, client) << what << ": the columns run past the list's right edge";
  EXPECT_GE(total, client - 2) << what << ": room is left right of the last column";
  EXPECT_LE(list->GetScrollRange(wxHORIZONTAL), list->GetScrollThumb(wxHORIZONTAL))
      << what << ": the list scrolls sideways";
}

// The list's heading row and the window that draws its rows.
inline wxWindow* ListHeadingRow(wxListCtrl* list) {
  for (wxWindow* child : list->GetChildren())
    if (child->GetName() == "wxlistctrlcolumntitles") return child;
  return nullptr;
}
inline wxWindow* ListRowsWindow(wxListCtrl* list) {
  for (wxWindow* child : list->GetChildren())
    if (child != ListHeadingRow(list)) return child;
  return nullptr;
}

// On the screen: the pixels between the last ink of column `left` and the
// first ink of the next column, in a band of `window` (a row or the heading
// row); -1 when either column shows no ink there. Ink is what differs from
// the band's background, taken 4 pixels left of the edge, right of a
// right-aligned text's end; a column's divider (2 pixels either side of its
// edge) is not ink.
inline int InkGapAfterColumn(const wxImage& shot, wxListCtrl* list, wxWindow* window, int top, int height, int left) {
  if (!shot.IsOk() || !window) return -1;
  int start = 0;
  for (int c = 0; c < left; ++c) start += list->GetColumnWidth(c);
  const int edge = start + list->GetColumnWidth(left);
  const int end = edge + list->GetColumnWidth(left + 1);
  const wxPoint origin = window->ClientToScreen(wxPoint(0, top));
  const int bx = origin.x + edge - 4, by = origin.y + height / 2;
  if (bx < 0 || by < 0 || bx >= shot.GetWidth() || by >= shot.GetHeight()) return -1;
  const int bgR = shot.GetRed(bx, by), bgG = shot.GetGreen(bx, by), bgB = shot.GetBlue(bx, by);
  auto ink = [&](int x) {
    if (std::abs(x - edge) <= 2 || std::abs(x - start) <= 2 || std::abs(x - end) <= 2) return false;
    // The middle half of the band: lines along its edges (a border, a focus
    // frame) are not text.
    for (int y = height / 4; y < height - height / 4; ++y) {
      const int sx = origin.x + x, sy = origin.y + y;
      if (sx < 0 || sy < 0 || sx >= shot.GetWidth() || sy >= shot.GetHeight()) continue;
      if (std::abs(shot.GetRed(sx, sy) - bgR) + std::abs(shot.GetGreen(sx, sy) - bgG) +
              std::abs(shot.GetBlue(sx, sy) - bgB) >
          120)
        return true;
    }
    return false;
  };
  int lastLeft = -1, firstRight = -1;
  for (int x = start; x < edge; ++x)
    if (ink(x)) lastLeft = x;
  for (int x = edge; x < end && firstRight < 0; ++x)
    if (ink(x)) firstRight = x;
  if (lastLeft < 0 || firstRight < 0) return -1;
  return firstRight - lastLeft - 1;
}

}  // namespace kvgui
