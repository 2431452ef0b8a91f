#pragma once
// Report lists whose columns use the list's width: every column is as wide as
// its heading and its widest cell, at least its design width, and one
// free-text column (a path) takes what the others leave, so that the columns
// end at the list's right edge and only that column's over-long texts are
// cut, and only when the room is gone.
#include <cstddef>
#include <vector>

#include "platform/mfc/AfxTypes.h"

class wxListCtrl;
class wxString;

// What a column needs, in pixels, margins included.
struct ListColumnNeed {
  int design = 0;   // the design's width at the list's DPI
  int heading = 0;  // the heading
  int cells = 0;    // the widest cell
};

// The widths for rows nRoom wide, nStretch the free-text column:
// 1. the others at their design width (or wider, to their texts) and the
//    free column the rest, when that holds its widest cell;
// 2. else the others give up what they have beyond their texts, as much as
//    the free column needs to be whole;
// 3. else the others at their texts and the free column the rest, which cuts
//    its long cells, but never narrower than its heading; only then do the
//    columns add up to more than nRoom and the list scrolls sideways.
// The free column's design width plays no part: it is the one that gives way.
std::vector<int> FitListColumns(int nRoom, const std::vector<ListColumnNeed>& needs, int nStretch);

// Measuring on the real list (its font, its margins and its DPI):
// the room its rows have across now, inside its border and beside a vertical
// scroll bar that takes room (an overlay scroll bar takes none). A scroll
// bar that comes or goes changes the list's size: fit again on wxEVT_SIZE.
int ListRowsWidth(const wxListCtrl* pList);
// A heading's and a cell's width with the margins the list draws around them.
int ListHeadingWidth(const wxListCtrl* pList, const wxString& text, UINT nDpi);
int ListCellWidth(const wxListCtrl* pList, const wxString& text, UINT nDpi);
// The widest of the texts as a cell (0 for none). Only the nMeasured longest
// by their characters are measured: they stand for the widest, and a list of
// thousands of rows is not measured row by row.
int WidestListCell(const wxListCtrl* pList, const std::vector<wxString>& texts, UINT nDpi, std::size_t nMeasured = 16);

// A left-aligned column right of a right-aligned one would start its text
// close to the other's end. Its heading then begins with blanks, and its
// cells are drawn after a blank image of the same width (image 0 of the
// list's small images, ListLeadingGapImage), so that heading and cells move
// right together by about 8 pixels at 96 DPI, scaled.
struct ListLeadingGap {
  int blanks = 1;  // before the heading
  int image = 1;   // the blank image's width
  int extra = 0;   // what a cell needs beyond ListCellWidth
};
ListLeadingGap GetListLeadingGap(const wxListCtrl* pList, UINT nDpi);
// Gives the list the blank image.
void SetListLeadingGap(wxListCtrl* pList, UINT nDpi);
inline constexpr int ListLeadingGapImage = 0;
wxString ListGapHeading(const wxListCtrl* pList, const wxString& heading, UINT nDpi);

// The widths applied; true when any changed.
bool ApplyListColumnWidths(wxListCtrl* pList, const std::vector<int>& widths);
